// Column descriptions (TFieldDef, TFieldDefs) and the fields that read and
// write one column of a data set's current record, with the text they give
// for a value (DisplayText and the UTF-8 paths the writers take).
#pragma once

#include "FieldTypes.h"
#include "RowStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;
class TDataSet;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Description of one column: name, type, size (characters for strings, digits
// after the point for ftBCD), precision (total digits for ftBCD) and whether
// NULL is refused.
class TFieldDef {
public:
    TFieldDef() = default;
    TFieldDef(const QString& name, TFieldType dataType, int size = 0, bool required = false);

    QString Name() const { return name_; }
    void SetName(const QString& v) { name_ = v; }
    QString DisplayName() const { return name_; }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType v) { dataType_ = v; }
    int Size() const { return size_; }
    void SetSize(int v) { size_ = v; }
    int Precision() const { return precision_; }
    void SetPrecision(int v) { precision_ = v; }
    bool Required() const { return required_; }
    void SetRequired(bool v) { required_ = v; }
    // 1-based position in its collection.
    int FieldNo() const { return fieldNo_; }
    int Index() const { return fieldNo_ - 1; }

private:
    friend class TFieldDefs;
    QString name_;
    TFieldType dataType_ = ftUnknown;
    int size_ = 0;
    int precision_ = 0;
    bool required_ = false;
    int fieldNo_ = 0;
};

// The column descriptions of a data set, in column order.
class TFieldDefs {
public:
    explicit TFieldDefs(TDataSet* dataSet = nullptr) : dataSet_(dataSet) {}

    int Count() const { return int(items_.size()); }
    TFieldDef* Items(int index) const;  // throws EDatabaseError when out of range
    TFieldDef* operator[](int index) const { return Items(index); }
    // -1 when no definition has that name (compared without regard to case).
    int IndexOf(const QString& name) const;
    TFieldDef* Find(const QString& name) const;  // throws "Field 'x' not found"
    TFieldDef* AddFieldDef();
    void Add(const QString& name, TFieldType dataType, int size = 0, bool required = false);
    void Clear();
    void Assign(const TFieldDefs& other);
    // Refreshes the definitions from the data set (opens its description
    // without keeping rows when it is closed).
    void Update();
    TDataSet* DataSet() const { return dataSet_; }

private:
    void Renumber();
    TDataSet* dataSet_;
    std::vector<std::unique_ptr<TFieldDef>> items_;
};

// While one exists on a thread, the default locale is taken as fixed: the
// formats fields write numbers and dates in are read from it once instead of
// being checked for every cell (a writer walking a million records).
class TFixedLocaleScope {
public:
    TFixedLocaleScope();
    ~TFixedLocaleScope();
    TFixedLocaleScope(const TFixedLocaleScope&) = delete;
    TFixedLocaleScope& operator=(const TFixedLocaleScope&) = delete;
};

// One column of the current record. The classes below it exist so callers can
// test the kind of a field (dynamic_cast<TBlobField*>) and ask ClassName().
class TField {
public:
    TField(TDataSet* dataSet, const TFieldDef& def, int index);
    virtual ~TField() = default;
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    virtual QString ClassName() const { return QStringLiteral("TField"); }

    TDataSet* DataSet() const { return dataSet_; }
    QString FieldName() const { return fieldName_; }
    const QString& FieldNameRef() const { return fieldName_; }
    int FieldNo() const { return fieldNo_; }  // 1-based position in the field definitions
    int Index() const { return index_; }      // position in the data set's Fields
    TFieldType DataType() const { return dataType_; }
    int Size() const { return size_; }
    int Precision() const { return precision_; }
    bool Required() const { return required_; }
    virtual bool IsBlob() const { return false; }

    QString DisplayLabel() const { return displayLabel_.isEmpty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const QString& v);
    QString DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const { return displayWidth_; }
    void SetDisplayWidth(int v);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment v);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    bool CanModify() const;

    // Reading the current record.
    bool IsNull() const;
    // The engine's text of a value no field of the type holds, which the
    // field reads as NULL (see TRowStore::AddUnheld); nullptr otherwise.
    const TRowStore::TUnheld* Unheld() const;
    QString AsString() const;
    int AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;  // dates and times: the day count since 1899-12-30 with the time as fraction
    bool AsBoolean() const;
    QDateTime AsDateTime() const;
    QByteArray AsBytes() const;  // text as UTF-8, binary as it stands
    QVariant Value() const;      // a null QVariant for NULL
    // The text controls show: numbers and dates in the process's locale,
    // booleans "True"/"False", blobs a short placeholder such as "(MEMO)".
    // Binary fields (bytes, var bytes) show "0x" and their bytes in hex.
    QString DisplayText() const;
    // "0x" and the bytes in upper-case hex ("" for no bytes): how binary
    // values are written as text, never through a code page.
    QString BinaryText() const;
    // The same text put into out, reusing its storage where it can (a
    // writer asking for every cell of a million rows).
    void GetDisplayText(QString& out) const;
    // The same text as UTF-8 appended to out, for the values whose text is
    // made without Qt (whole numbers, floats, dates of the short format and
    // moments of whole seconds, well-formed text): false, with nothing
    // appended, for the rest, a moment with a fraction of a second among them
    // (a writer's text of it holds the fraction, the display text does not).
    bool AppendDisplayUtf8(std::string& out) const;
    // The same for store row `row` of the data set (its CurrentStoreRow, asked
    // once for a record's fields): text is set to the store's own bytes or to
    // scratch, which holds the text made for it. `withFraction` takes a
    // moment with a fraction of a second too, its text then holding the
    // fraction as a writer's own text of it does (DateTimeTextWithFraction).
    bool DisplayUtf8(int64_t row, std::string& scratch, std::string_view& text, bool withFraction = false) const;
    QString Text() const { return DisplayText(); }
    void SaveToStream(QIODevice& stream) const;

    // Writing the current record (the data set must be in dsEdit or dsInsert).
    void SetAsString(const QString& v);
    void SetAsInteger(int v);
    void SetAsLargeInt(qint64 v);
    void SetAsFloat(double v);
    void SetAsBoolean(bool v);
    void SetAsDateTime(const QDateTime& v);
    void SetAsBytes(const QByteArray& v);
    void SetValue(const QVariant& v);
    void SetText(const QString& v) { SetAsString(v); }
    void LoadFromStream(QIODevice& stream);
    void Clear();

protected:
    friend class TDataSet;  // sets the size once a pre-pass has found it
    TDataSet* dataSet_;
    QString fieldName_;
    TFieldType dataType_;
    int size_;
    int precision_;
    bool required_;
    int fieldNo_;
    int index_;
    QString displayLabel_;
    int displayWidth_ = 10;
    bool visible_ = true;
    TAlignment alignment_ = taLeftJustify;
    bool readOnly_ = false;

private:
    // Which values DisplayUtf8 makes, by the field's type (found once).
    enum : uint8_t { kUtf8Whole = 1, kUtf8Date = 2, kUtf8Float = 4, kUtf8Text = 8 };
    uint8_t Utf8Flags() const;
    mutable uint8_t utf8Flags_ = 0xFF;
};

class TStringField : public TField {
public:
    TStringField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TStringField"); }
};
class TWideStringField : public TStringField {
public:
    using TStringField::TStringField;
    QString ClassName() const override { return QStringLiteral("TWideStringField"); }
};
class TGuidField : public TStringField {
public:
    using TStringField::TStringField;
    QString ClassName() const override { return QStringLiteral("TGuidField"); }
};
class TNumericField : public TField {
public:
    TNumericField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TNumericField"); }
};
class TIntegerField : public TNumericField {
public:
    TIntegerField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TIntegerField"); }
};
class TSmallintField : public TIntegerField {
public:
    TSmallintField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TSmallintField"); }
};
class TWordField : public TIntegerField {
public:
    TWordField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TWordField"); }
};
class TAutoIncField : public TIntegerField {
public:
    using TIntegerField::TIntegerField;
    QString ClassName() const override { return QStringLiteral("TAutoIncField"); }
};
class TLargeintField : public TNumericField {
public:
    TLargeintField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TLargeintField"); }
};
class TFloatField : public TNumericField {
public:
    using TNumericField::TNumericField;
    QString ClassName() const override { return QStringLiteral("TFloatField"); }
};
class TCurrencyField : public TFloatField {
public:
    using TFloatField::TFloatField;
    QString ClassName() const override { return QStringLiteral("TCurrencyField"); }
};
class TBCDField : public TNumericField {
public:
    TBCDField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TBCDField"); }
};
class TBooleanField : public TField {
public:
    TBooleanField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TBooleanField"); }
};
class TDateTimeField : public TField {
public:
    TDateTimeField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TDateTimeField"); }
};
class TDateField : public TDateTimeField {
public:
    TDateField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TDateField"); }
};
class TTimeField : public TDateTimeField {
public:
    TTimeField(TDataSet* ds, const TFieldDef& def, int index);
    QString ClassName() const override { return QStringLiteral("TTimeField"); }
};
class TBytesField : public TField {
public:
    using TField::TField;
    QString ClassName() const override { return QStringLiteral("TBytesField"); }
};
class TVarBytesField : public TBytesField {
public:
    using TBytesField::TBytesField;
    QString ClassName() const override { return QStringLiteral("TVarBytesField"); }
};
class TBlobField : public TField {
public:
    using TField::TField;
    QString ClassName() const override { return QStringLiteral("TBlobField"); }
    bool IsBlob() const override { return true; }
};
class TMemoField : public TBlobField {
public:
    using TBlobField::TBlobField;
    QString ClassName() const override { return QStringLiteral("TMemoField"); }
};
class TGraphicField : public TBlobField {
public:
    using TBlobField::TBlobField;
    QString ClassName() const override { return QStringLiteral("TGraphicField"); }
};

// Makes the field object of the right class for a definition.
std::unique_ptr<TField> CreateField(TDataSet* dataSet, const TFieldDef& def, int index);

// The fields of a data set, in column order.
class TFields {
public:
    int Count() const { return int(items_.size()); }
    TField* Fields(int index) const;  // throws EDatabaseError when out of range
    TField* operator[](int index) const { return Fields(index); }
    int IndexOf(const TField* field) const;
    TField* FindField(const QString& name) const;  // nullptr when none

private:
    friend class TDataSet;
    std::vector<std::unique_ptr<TField>> items_;
};
