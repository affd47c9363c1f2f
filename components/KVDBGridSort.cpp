// Title-click sorting: the branch is chosen by the data set's class name, so
// any data set of the ADO family sorts on the client by its Sort text, a BDE
// table by its index field names, and a query of another family (the BDE's
// TQuery) is reopened with a rewritten ORDER BY.
#include "KVDBGridSort.h"

#include "ADODB.h"
#include "BDE.h"
#include "KVSQLParser.h"
#include "KVTblUtils.h"
#include "WaitCursor.h"

#include <QFileInfo>

#include <exception>
#include <memory>

namespace {

bool SameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A query whose SQL text can be rewritten and reopened: the text and the
// parameters, whatever family the query belongs to.
struct TReopenableQuery {
    std::function<QString()> Text;
    std::function<void(const QString&)> SetText;
    TParameters* Params = nullptr;
};

bool ReopenableQuery(TDataSet* dataSet, TReopenableQuery& q)
{
    if (auto* bde = dynamic_cast<TQuery*>(dataSet)) {
        q.Text = [bde] { return bde->SQLText(); };
        q.SetText = [bde](const QString& text) { bde->SetSQLText(text); };
        q.Params = &bde->Params();
        return true;
    }
    if (auto* ado = dynamic_cast<TADOQuery*>(dataSet)) {
        q.Text = [ado] { return ado->SQLText(); };
        q.SetText = [ado](const QString& text) { ado->SetSQLText(text); };
        q.Params = &ado->Parameters();
        return true;
    }
    return false;
}

// Lower-cased class name of the data set: "tado..." is the ADO family; a name
// holding "query" or "table" after its first character is a query or table.
QString ClassKey(const TDataSet* dataSet) { return dataSet->ClassName().toLower(); }
bool IsAdoFamily(const QString& key) { return key.startsWith(QLatin1String("tado")); }
bool IsQueryClass(const QString& key) { return key.indexOf(QLatin1String("query"), 1) >= 1; }
bool IsTableClass(const QString& key) { return key.indexOf(QLatin1String("table"), 1) >= 1; }

// The select list holds a star, so the ORDER BY may name the field: the text
// after the first "select" begins with "*" and a blank, tab or line break, or
// holds a "*" after its start and before its first "from".
bool HasStar(const QString& sql)
{
    const QString s = sql.toLower();
    const qsizetype select = s.indexOf(QLatin1String("select"));
    if (select < 0) return false;
    const QString rest = s.mid(select + 6).trimmed();
    if (rest.size() >= 2 && rest[0] == u'*' && QStringView(u"\t\n\r ").contains(rest[1])) return true;
    const qsizetype star = rest.indexOf(u'*', 1);
    if (star < 1) return false;
    const qsizetype from = rest.indexOf(QLatin1String("from"));
    return from < 0 || star < from;
}

// A BDE table's index fields: IndexFieldNames, else the fields of the index
// named by IndexName (a Paradox table without one: its first index), else
// the index name itself. With refresh the index definitions are read again
// first; the title drawing leaves them as the grid last read them.
QString TableOrderFields(TTable& table, bool refresh)
{
    QString f = table.IndexFieldNames();
    if (!f.isEmpty()) return f;
    f = table.IndexName();
    TIndexDefs& defs = table.IndexDefs();
    if (refresh) defs.Update();
    if (f.isEmpty() && QFileInfo(table.TableName()).suffix().toLower() == QLatin1String("db") && defs.Count() > 0)
        return defs[0]->Fields();
    for (int i = 0; i < defs.Count(); ++i)
        if (defs[i]->Name() == f) return defs[i]->Fields();
    return f;
}

}  // namespace

// ---------------------------------------------------------------- free routines

bool FindSortField(const QString& sortFields, const QString& fieldName, int& pos, bool& desc)
{
    desc = false;
    // Items of the list, each the field name optionally followed by " desc";
    // a name matches only as a whole item, never inside another name.
    qsizetype start = 0;
    while (start <= sortFields.size()) {
        qsizetype end = sortFields.indexOf(u',', start);
        if (end < 0) end = sortFields.size();
        QString name = sortFields.mid(start, end - start);
        bool itemDesc = false;
        if (name.endsWith(QLatin1String(" desc"), Qt::CaseInsensitive)) {
            name.chop(5);
            itemDesc = true;
        }
        if (!fieldName.isEmpty() && SameText(name, fieldName)) {
            pos = int(start) + 1;
            desc = itemDesc;
            return true;
        }
        start = end + 1;
    }
    return false;
}

QString GetDataSetOrderFields(TDataSet* dataSet)
{
    if (!dataSet) return QString();
    if (auto* table = dynamic_cast<TTable*>(dataSet)) return TableOrderFields(*table, true);
    const QString key = ClassKey(dataSet);
    if (key.contains(QLatin1String("adotable"))) {
        auto* ado = dynamic_cast<TCustomADODataSet*>(dataSet);
        if (!ado) return QString();
        // The facade keeps no named indexes, so an index name gives no fields.
        const QString f = ado->IndexFieldNames();
        return f.isEmpty() ? ado->Sort() : f;
    }
    if (!IsQueryClass(key)) return QString();
    QString f;
    if (IsAdoFamily(key)) {
        if (auto* ado = dynamic_cast<TCustomADODataSet*>(dataSet)) f = ado->Sort();
    }
    if (f.isEmpty()) {
        TReopenableQuery q;
        if (ReopenableQuery(dataSet, q)) f = GetOrderByClause(q.Text(), dbkStandard).toUpper();
    }
    if (f.isEmpty()) return QString();
    QStringList defNames;
    for (int i = 0; i < dataSet->FieldDefs().Count(); ++i) defNames << dataSet->FieldDefs()[i]->Name();
    QStringList fieldNames;
    dataSet->GetFieldNames(fieldNames);
    return OrderFieldsFromClause(f, defNames, fieldNames);
}

// ---------------------------------------------------------------- TKVDBGridSort

bool TKVDBGridSort::TitleButtonEnabled(const TField* field, bool autoSort)
{
    if (!autoSort || !field || field->IsBlob()) return false;
    // A BDE table is sorted only when it has a stored index or lives in an
    // SQL database; a closed one is not asked for its database, which would
    // connect it.
    if (auto* table = dynamic_cast<TTable*>(field->DataSet())) {
        if (table->IndexDefs().Count() > 0) return true;
        if (!table->Active()) return false;
        try {
            return table->Database()->IsSQLBased();
        } catch (...) {
            return false;
        }
    }
    return true;
}

bool TKVDBGridSort::IsIndexField(const TField* field)
{
    auto* table = field ? dynamic_cast<TTable*>(field->DataSet()) : nullptr;
    if (!table) return false;
    const QStringList fields = TableOrderFields(*table, false).split(u';');
    for (const QString& f : fields)
        if (SameText(f.trimmed(), field->FieldName())) return true;
    return false;
}

TSortMarker TKVDBGridSort::TitleSortMarker(const TField* field, bool titleButtons, bool autoSort) const
{
    if (!titleButtons || !field || !autoSort) return smNone;
    if (dynamic_cast<const TTable*>(field->DataSet())) return IsIndexField(field) ? smUp : smNone;
    int pos = 0;
    bool desc = false;
    if (!FindSortField(field->FieldName(), pos, desc)) return smNone;
    return desc ? smDown : smUp;
}

void TKVDBGridSort::TitleClick(TField* field, bool add)
{
    if (!field || !field->DataSet()) return;
    TWaitCursor wait;
    SortByField(field->DataSet(), field->FieldName(), add);
}

void TKVDBGridSort::SortByField(TDataSet* dataSet, const QString& fieldName, bool add)
{
    if (!dataSet || fieldName.isEmpty()) return;
    const QString key = ClassKey(dataSet);
    if (IsAdoFamily(key))
        SortAdo(dataSet, fieldName, add);
    else if (IsTableClass(key))
        SortTable(dataSet, fieldName, add);
    else if (IsQueryClass(key))
        SortQuery(dataSet, fieldName, add);
}

bool TKVDBGridSort::AddedSortList(const QString& fieldName, bool add, const QString& descText,
                                  QString& list) const
{
    if (!add || sortFields_.isEmpty() || SameText(fieldName, sortFields_) ||
        SameText(fieldName + QLatin1String(" desc"), sortFields_))
        return false;
    list = sortFields_;
    int pos = 0;
    bool desc = false;
    if (::FindSortField(sortFields_, fieldName, pos, desc)) {
        const int after = pos - 1 + int(fieldName.size());
        if (desc)
            list.remove(after, 5);
        else
            list.insert(after, descText);
    } else {
        list += u',' + fieldName;
    }
    return true;
}

void TKVDBGridSort::SortAdo(TDataSet* dataSet, const QString& fieldName, bool add)
{
    auto* ado = dynamic_cast<TCustomADODataSet*>(dataSet);
    if (!ado) return;
    QString list;
    if (!AddedSortList(fieldName, add, QStringLiteral(" DESC"), list)) {
        list = fieldName;
        if (SameText(fieldName, sortFields_)) list += QLatin1String(" DESC");
    }
    // A Sort text the data set refuses would stay behind and fail every later
    // open; the previous one is put back before the error goes on.
    const QString previous = ado->Sort();
    try {
        ado->SetSort(list);
    } catch (...) {
        try {
            ado->SetSort(previous);
        } catch (...) {
        }
        throw;
    }
    sortFields_ = list;
}

void TKVDBGridSort::SortTable(TDataSet* dataSet, const QString& fieldName, bool add)
{
    QString list = GetDataSetOrderFields(dataSet);
    if (SameText(fieldName, list)) return;
    if (add) {
        // Shift + click moves the field to the end of the index fields; the
        // last one stays where it is. Items are whole names, so a field whose
        // name ends another's leaves that other alone.
        QStringList items = list.split(u';', Qt::SkipEmptyParts);
        if (items.size() > 1 && SameText(items.last().trimmed(), fieldName)) return;
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (SameText(items[i].trimmed(), fieldName)) {
                items.removeAt(i);
                break;
            }
        }
        items << fieldName;
        list = items.join(u';');
    } else {
        list = fieldName;
    }
    auto* table = dynamic_cast<TTable*>(dataSet);
    if (!table) return;
    const QString oldName = table->IndexName();
    const QString oldFields = table->IndexFieldNames();
    try {
        table->SetIndexFieldNames(list);
    } catch (...) {
        // The table keeps the order it had; the failure is not reported.
        try {
            if (!oldFields.isEmpty())
                table->SetIndexFieldNames(oldFields);
            else
                table->SetIndexName(oldName);
        } catch (...) {
        }
    }
}

void TKVDBGridSort::SortQuery(TDataSet* dataSet, const QString& fieldName, bool add)
{
    TReopenableQuery q;
    if (!ReopenableQuery(dataSet, q)) return;
    const QString oldText = q.Text();
    QString text = RemoveOrderByClause(oldText, dbkStandard).trimmed() + QLatin1String("\r\norder by ");
    QString list;
    if (AddedSortList(fieldName, add, QStringLiteral(" desc"), list)) {
        text += list;
    } else {
        list = fieldName;
        if (HasStar(text))
            text += fieldName;
        else
            text += QString::number(dataSet->FieldDefs().IndexOf(fieldName) + 1);
        if (SameText(fieldName, sortFields_)) {
            text += QLatin1String(" desc");
            list += QLatin1String(" desc");
        }
    }

    const int selected = GetSelectedIndex ? GetSelectedIndex() : -1;
    TParameters saved;
    saved.Assign(*q.Params);
    dataSet->DisableControls();
    auto reopen = [&](const QString& sql) {
        dataSet->Close();
        q.SetText(sql);
        q.Params->Assign(saved);
        dataSet->Open();
    };
    std::exception_ptr failure;
    try {
        reopen(text);
    } catch (...) {
        failure = std::current_exception();
    }
    if (dataSet->Active()) {
        sortFields_ = list;
    } else {
        // The new text did not open: back to the old one, and the first
        // error goes on to the caller.
        try {
            reopen(oldText);
        } catch (...) {
        }
        sortFields_.clear();
        if (!dataSet->Active() && dataSet->AfterClose) dataSet->AfterClose(dataSet);
    }
    // Controls come back whatever happened, so a grid is never left frozen.
    dataSet->EnableControls();
    if (dataSet->Active() && SetSelectedIndex) SetSelectedIndex(selected);
    if (failure) std::rethrow_exception(failure);
}
