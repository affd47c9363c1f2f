// Title-click sorting of the data-aware grid. A click on a column title sorts
// the grid's data set by that column with the data set's own means: an ADO
// data set gets a Sort text, a BDE table gets index field names, a BDE query
// gets its SQL text rewritten with an ORDER BY clause and is reopened.
// Shift + click adds the column to the sort or flips its direction (a table
// moves it to the end of its index fields; tables sort ascending only). The
// same sort list, for a table its index fields, decides the marker each
// title shows. The grid owns one TKVDBGridSort and calls it from
// CheckTitleBtn, TitleBtnClick and its title drawing.
#pragma once

#include "DataSet.h"

#include <QString>

#include <functional>

// The marker a column title shows.
enum TSortMarker : int {
    smNone = 0,  // not sorted by this column
    smDown = 1,  // sorted descending
    smUp = 2     // sorted ascending
};

// The fields the data set is ordered by, separated by ";": a BDE table's
// index field names, else its index name or, for a stored index of that
// name, the index's fields; an ADO table's index field names, else its Sort
// text; a query's Sort text (ADO), else the
// fields its ORDER BY clause names (an ordinal names that field definition,
// an item naming no field gives an empty item); empty for any other data set.
QString GetDataSetOrderFields(TDataSet* dataSet);

// Looks a field up in a sort list ("NAME,QTY DESC", compared without regard to
// case). True when the list holds the field as an item of its own; Pos is then
// the 1-based position of the item's name in the list and Desc tells whether
// the item carries " desc". Pos is left alone when the field is not found.
bool FindSortField(const QString& sortFields, const QString& fieldName, int& pos, bool& desc);

// The sort state of one data-aware grid and the sorting a title click starts.
class TKVDBGridSort {
public:
    // The sort list last applied: field names separated by ",", each
    // optionally followed by " DESC" (ADO) or " desc" (queries); empty when
    // unsorted. The grid clears it when its data link becomes active.
    QString SortFields() const { return sortFields_; }
    void SetSortFields(const QString& v) { sortFields_ = v; }
    void ClearSortFields() { sortFields_.clear(); }

    bool FindSortField(const QString& fieldName, int& pos, bool& desc) const
    {
        return ::FindSortField(sortFields_, fieldName, pos, desc);
    }

    // The grid's selected column, kept across the reopen of a query.
    std::function<int()> GetSelectedIndex;
    std::function<void(int)> SetSelectedIndex;

    // Sorts the data set by the field; with add the field joins the sort (or
    // flips its direction there). Errors of the data set pass to the caller;
    // a query whose new text fails is reopened with its old text first.
    void SortByField(TDataSet* dataSet, const QString& fieldName, bool add);

    // What TitleBtnClick does when the grid has no OnTitleBtnClick handler:
    // sorts by the column's field (add: the Shift key is down) under the
    // hourglass, which goes away also when the sort raises.
    void TitleClick(TField* field, bool add);

    // Whether a title button may be pressed before OnCheckButton has its say
    // (CheckTitleBtn): only with AutoSort, for a column that has a field that
    // is not a blob; on a BDE table only when the table has a stored index
    // (IndexDefs) or its database is SQL-based, so the titles of a dBase
    // folder table are pressed only when OnCheckButton allows it.
    static bool TitleButtonEnabled(const TField* field, bool autoSort);

    // The marker of a column's title: shown only with title buttons, a field
    // and AutoSort. A BDE table's field shows ascending when it is one of the
    // table's index fields (GetDataSetOrderFields); any other data set's
    // shows descending or ascending as the sort list holds the field.
    TSortMarker TitleSortMarker(const TField* field, bool titleButtons, bool autoSort) const;

    // The field belongs to a BDE table and is one of its index fields.
    static bool IsIndexField(const TField* field);

private:
    void SortAdo(TDataSet* dataSet, const QString& fieldName, bool add);
    // A BDE table gets the field as its index field names (with add: the
    // field moved to their end); an index the table refuses gives way to the
    // previous one without a message. SortFields stays as it is.
    void SortTable(TDataSet* dataSet, const QString& fieldName, bool add);
    void SortQuery(TDataSet* dataSet, const QString& fieldName, bool add);
    // The Shift + click list: the field flipped or appended. False when the
    // click acts as a plain one (nothing sorted, or only this field).
    bool AddedSortList(const QString& fieldName, bool add, const QString& descText, QString& list) const;

    QString sortFields_;
};
