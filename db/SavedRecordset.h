// Recordsets saved in the ADO XML persistence format: an <xml> root holding a
// rowset schema (s:Schema with one s:ElementType whose s:AttributeType
// children describe the columns, each with an s:datatype) and the rows
// (rs:data with one z:row per record; a column's value is the row's attribute
// of that column's name, and a missing attribute is NULL). The namespace
// prefixes are free; the namespaces are matched by their URIs.
//
// Field types follow the declared dt:type (with rs:dbtype, dt:maxLength,
// rs:precision, rs:scale, rs:long and rs:fixedlength), e.g. "i4" ->
// ftInteger, "number" with rs:dbtype="currency" -> ftCurrency, "number" with
// rs:dbtype="numeric" -> ftBCD(precision, scale), "string" with rs:long ->
// ftMemo, "bin.hex" -> ftVarBytes (rs:long: ftBlob), "uuid" -> ftGuid. A
// column is Required when rs:maybenull or rs:nullable says "false".
#pragma once

#include "DataSet.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TSavedRecordset {
public:
    // Reads a saved recordset. Throws EDatabaseError with the reason (and the
    // line of the XML) when the text is not well-formed XML, is XML of another
    // form, or holds a value its column's type cannot take.
    static std::shared_ptr<const TSavedRecordset> FromXml(const QByteArray& xml);
    static std::shared_ptr<const TSavedRecordset> FromText(const QString& text);

    const TFieldDefs& FieldDefs() const { return defs_; }
    int64_t RowCount() const { return store_.RowCount(); }
    // Copies the definitions and every row into a data set's buffers.
    void Fill(TFieldDefs& defs, TRowStore& store) const;

private:
    TFieldDefs defs_;
    TRowStore store_;
    friend class TSavedRecordsetReader;
};
