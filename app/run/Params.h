// Query parameters and macros: values from "queryparam_" and "querymacro_"
// switches of a command-line run, the "<<SYSTEM_...>>" values, and the query
// parameter dialog for everything else. The dialog itself is a seam: the
// window shows its form, a batch run without display answers as closing it,
// and tests answer from a script.
#pragma once

#include "FieldTypes.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class TADOQuery;
class TParameter;
class TParameters;

// The data types the dialog and the switches know, in list order.
struct TParamTypeInfo {
    const char* ListText;    // "Boolean", ...
    const char* SwitchName;  // "boolean", ...
    TFieldType Type;
};
const TParamTypeInfo* ParamTypes(int* count);
// Index in the type list of a name (list text or switch name, any case), -1 when none.
int ParamTypeIndexOfName(const QString& name);
// Index in the type list of a field type, -1 when none.
int ParamTypeIndexOfType(TFieldType type);


// The clock of the system values (tests set their own; empty restores it).
QDateTime ParamClockNow();
void SetParamClock(std::function<QDateTime()> clock);

// The switches are those of the command line a run was started with (a run
// of the window's button has none), handed in by the run: no process-wide
// state says which command line is running.
//
// Type and value of a parameter from a "queryparam_" switch of `arguments`,
// else from the system values "<<SYSTEM_DATE>>" ... ; false when neither has it.
bool GetCmdLineParamValue(const QString& name, TFieldType& dataType, QString& value,
                          const QStringList& arguments);
// Value of a macro from a "querymacro_" switch of `arguments`, else the
// system value of "SYSTEM_DATE" ... ; false when neither has it.
bool GetCmdLineMacroValue(const QString& name, QString& value, const QStringList& arguments);

// Sets an ADO parameter from the switches (its name upper-cased); a value
// "NULL" gives Null. True when found.
bool FillADOParamFromCmdLine(TParameter& parameter, const QStringList& arguments);

// Converts a value text of a type into the value handed to the data layer.
QVariant ParamValueOfText(TFieldType type, const QString& text);

// What the query parameter dialog shows and returns.
struct TParamDialogRequest {
    int Number = 1;          // 1-based position of the parameter token
    QString Name;            // without the ":"
    QString Caption;         // "Query parameter (n): name"
    int TypeIndex = -1;      // selected entry of the type list, -1 none
    QString Value;           // the value text shown / entered
    bool Null = false;       // "Null Value" ticked
    int Offset = 0;          // pixels right and down of the usual place
};
// Shows the dialog; the modal result (mrOk to accept).
using TParamDialogFunc = std::function<int(TParamDialogRequest&)>;
void SetParamDialog(TParamDialogFunc dialog);
int ShowParamDialog(TParamDialogRequest& request);

// Values settled during one run, remembered by parameter name (upper-cased),
// so each name is asked once and serves every later statement and database.
struct TParamMemory {
    // The switches of the command line the run was started with (empty for
    // a run of the window's button): "queryparam_" values come from them.
    QStringList Arguments;
    struct TEntry {
        TFieldType Type = ftUnknown;
        QVariant Value;
    };
    QHash<QString, TEntry> Values;
    // Parameters whose dialog was cancelled on this database (a later
    // statement of it asks again) and on an earlier one: a parameter is
    // asked for once a run, so a cancel holds for the databases after it.
    QSet<QString> Cancelled;
    QSet<QString> Refused;
    // A database starts: what was cancelled on the one before holds.
    void NextDatabase()
    {
        Refused.unite(Cancelled);
        Cancelled.clear();
    }
};

// Fills every parameter of the query: from memory, the command line, the
// system values or the dialog. The driver description tells Oracle apart
// (":=" assignments in "declare"/"begin" blocks are not parameters there).
// False when a dialog is cancelled.
bool AskQueryParams(TADOQuery& query, TParamMemory& memory, const QString& driverName = QString());
// The same for the statement text and parameter list of any query (the BDE's too).
bool AskQueryParams(const QString& sql, TParameters& params, TParamMemory& memory,
                    const QString& driverName = QString());
