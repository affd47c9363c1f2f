/*
 * Resolves values for query parameters and macros from "/queryparam_NAME=[type][value]" and
 * "/querymacro_NAME=[value]" switches, from system values such as SYSTEM_DATE, or from a dialog.
 * ParamValueOfText turns the text into a typed QVariant by the current locale. AskQueryParams
 * walks the parameter tokens of a statement and, through TParamMemory, reuses values already
 * given, remembers new ones, and stops on names refused or cancelled across calls. The clock and
 * the dialog are process-wide function objects set by SetParamClock and SetParamDialog; while
 * unset, the system clock and the prompter are used.
 */
#include "Params.h"

#include "ADODB.h"
#include "KVSQLParser.h"
#include "Prompter.h"
#include "SharedRoutines.h"

#include <QLocale>

namespace {

// ListText is matched case-insensitively by ParamTypeIndexOfName; SwitchName is what the first
// brackets of a "/queryparam_" switch must hold, compared in lower case.
const TParamTypeInfo kTypes[] = {
    {"Boolean", "boolean", ftBoolean}, {"Currency", "currency", ftCurrency},
    {"Date", "date", ftDate},          {"DateTime", "datetime", ftDateTime},
    {"Float", "float", ftFloat},       {"Integer", "integer", ftInteger},
    {"SmallInt", "smallint", ftSmallint}, {"String", "string", ftString},
    {"Time", "time", ftTime},          {"Word", "word", ftWord},
};
constexpr int kTypeCount = int(sizeof kTypes / sizeof kTypes[0]);

// Seams the whole process shares: the clock of the system values and the
// dialog (tests set their own).
std::function<QDateTime()> g_clock;
TParamDialogFunc g_dialog;

// The locale's short date format with a four-digit year, so that a date
// written as text and read back never changes its century.
QString FullYear(QString format)
{
    // "dd.MM.yy" becomes "dd.MM.yyyy"; a format already holding "yyyy" is left as it is.
    if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}
QString DateFormat() { return FullYear(QLocale().dateFormat(QLocale::ShortFormat)); }
QString DateTimeFormat() { return FullYear(QLocale().dateTimeFormat(QLocale::ShortFormat)); }

// A two-digit year read by a short format (1900 + yy) moved into 1950..2049.
QDate NearCentury(QDate d, const QString& usedFormat)
{
    if (!d.isValid() || usedFormat.contains(QLatin1String("yyyy"))) return d;
    // A date read as 1905 from "05" becomes 2005, while 1973 from "73" stays; an invalid date, or
    // one read with "yyyy", passes through unchanged.
    const int yy = d.year() % 100;
    return QDate(yy < 50 ? 2000 + yy : 1900 + yy, d.month(), d.day());
}

// The system values: parameter name "<<X>>", macro name "X".
bool SystemValue(const QString& macroName, TFieldType& type, QString& value)
{
    // Macro names are compared case-sensitively; any other name answers false and leaves type and
    // value untouched.
    const QDateTime now = ParamClockNow();
    const QLocale locale = QLocale();
    if (macroName == QLatin1String("SYSTEM_DATE")) {
        type = ftDate;
        value = locale.toString(now.date(), DateFormat());
    } else if (macroName == QLatin1String("SYSTEM_DATETIME")) {
        type = ftDateTime;
        value = locale.toString(now, DateTimeFormat());
    } else if (macroName == QLatin1String("SYSTEM_TIME")) {
        type = ftDateTime;
        value = locale.toString(now.time(), QLocale::ShortFormat);
    } else if (macroName == QLatin1String("SYSTEM_YEAR")) {
        type = ftInteger;
        value = QString::number(now.date().year());
    } else if (macroName == QLatin1String("SYSTEM_MONTH")) {
        type = ftInteger;
        value = QString::number(now.date().month());
    } else if (macroName == QLatin1String("SYSTEM_DAY")) {
        type = ftInteger;
        value = QString::number(now.date().day());
    } else {
        return false;
    }
    return true;
}

// The value part of a switch "/<prefix><name>=<value part>", or a null string.
QString SwitchValuePart(const QString& argument, const QString& prefix, const QString& name)
{
    if (argument.size() < 2) return {};
    const QChar lead = argument.at(0);
    if (lead != QLatin1Char('-') && lead != QLatin1Char('/')) return {};
    // The prefix is compared against the lowercased argument, so it must be passed in lower case;
    // the name after it matches in any case.
    if (!argument.mid(1, prefix.size()).toLower().startsWith(prefix)) return {};
    const QString rest = argument.mid(1 + prefix.size());
    const QString head = name + QLatin1Char('=');
    if (!rest.startsWith(head, Qt::CaseInsensitive)) return {};
    QString v = rest.mid(head.size());
    // An empty value part comes back as an empty but non-null string, so "/querymacro_X=" stays
    // distinct from an argument that does not match.
    if (v.isNull()) v = QStringLiteral("");
    return v;
}

}  // namespace

const TParamTypeInfo* ParamTypes(int* count)
{
    if (count) *count = kTypeCount;
    return kTypes;
}

int ParamTypeIndexOfName(const QString& name)
{
    for (int i = 0; i < kTypeCount; ++i)
        if (name.compare(QLatin1String(kTypes[i].ListText), Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int ParamTypeIndexOfType(TFieldType type)
{
    for (int i = 0; i < kTypeCount; ++i)
        if (kTypes[i].Type == type) return i;
    return -1;
}

QDateTime ParamClockNow() { return g_clock ? g_clock() : QDateTime::currentDateTime(); }
void SetParamClock(std::function<QDateTime()> clock) { g_clock = std::move(clock); }

bool GetCmdLineParamValue(const QString& name, TFieldType& dataType, QString& value, const QStringList& arguments)
{
    for (const QString& arg : arguments) {
        const QString part = SwitchValuePart(arg, QStringLiteral("queryparam_"), name);
        if (part.isNull()) continue;
        // "[type][value]": the first "]" must stand after the fifth character.
        const qsizetype close = part.indexOf(QLatin1Char(']'));
        // A malformed switch or unknown type is skipped and the search goes on; the first
        // well-formed switch wins.
        if (close < 5 || !part.startsWith(QLatin1Char('['))) continue;
        const QString typeName = part.mid(1, close - 1).toLower();
        int typeIndex = -1;
        for (int i = 0; i < kTypeCount; ++i)
            if (typeName == QLatin1String(kTypes[i].SwitchName)) typeIndex = i;
        if (typeIndex < 0) continue;
        const QString rest = part.mid(close + 1);
        if (rest.size() < 2 || !rest.startsWith(QLatin1Char('[')) || !rest.endsWith(QLatin1Char(']')))
            continue;
        dataType = kTypes[typeIndex].Type;
        // Only the outer brackets are removed, so the value may itself hold "]", and "[string][]"
        // gives an empty value.
        value = rest.mid(1, rest.size() - 2);
        return true;
    }
    // With no matching switch, "<<SYSTEM_YEAR>>" is looked up as the system value SYSTEM_YEAR;
    // "<<>>" is too short to qualify.
    if (name.startsWith(QLatin1String("<<")) && name.endsWith(QLatin1String(">>")) && name.size() > 4)
        return SystemValue(name.mid(2, name.size() - 4), dataType, value);
    return false;
}

bool GetCmdLineMacroValue(const QString& name, QString& value, const QStringList& arguments)
{
    for (const QString& arg : arguments) {
        QString part = SwitchValuePart(arg, QStringLiteral("querymacro_"), name);
        if (part.isNull()) continue;
        // The part is trimmed before its brackets are checked; the text inside them is kept as
        // written.
        part = part.trimmed();
        if (part.size() > 1 && part.startsWith(QLatin1Char('[')) && part.endsWith(QLatin1Char(']'))) {
            value = part.mid(1, part.size() - 2);
            return true;
        }
    }
    // A macro needs no type, so the one SystemValue sets is discarded.
    TFieldType type;
    return SystemValue(name, type, value);
}

QVariant ParamValueOfText(TFieldType type, const QString& text)
{
    const QLocale locale = QLocale();
    bool ok = false;
    switch (type) {
    case ftBoolean: {
        const QString t = text.trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1")) return QVariant(true);
        if (t == QLatin1String("false") || t == QLatin1String("0")) return QVariant(false);
        // Text that does not parse comes back unchanged as a string, as in every branch below.
        return QVariant(text);
    }
    case ftInteger: case ftSmallint: case ftWord: {
        const qlonglong v = text.trimmed().toLongLong(&ok);
        return ok ? QVariant(v) : QVariant(text);
    }
    case ftFloat: case ftCurrency: {
        // The locale's number format is tried first, then the C format with a dot as decimal
        // point.
        double v = locale.toDouble(text.trimmed(), &ok);
        if (!ok) v = text.trimmed().toDouble(&ok);
        return ok ? QVariant(v) : QVariant(text);
    }
    case ftDate: {
        // Tried in turn: the short format with a four-digit year, the plain short format with its
        // two-digit year moved by NearCentury, then ISO 8601.
        QDate d = locale.toDate(text.trimmed(), DateFormat());
        if (!d.isValid()) {
            const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
            d = NearCentury(locale.toDate(text.trimmed(), shortFormat), shortFormat);
        }
        if (!d.isValid()) d = QDate::fromString(text.trimmed(), Qt::ISODate);
        return d.isValid() ? QVariant(d) : QVariant(text);
    }
    case ftDateTime: {
        QDateTime d = locale.toDateTime(text.trimmed(), DateTimeFormat());
        if (!d.isValid()) {
            const QString shortFormat = locale.dateTimeFormat(QLocale::ShortFormat);
            d = locale.toDateTime(text.trimmed(), shortFormat);
            if (d.isValid()) d.setDate(NearCentury(d.date(), shortFormat));
        }
        if (!d.isValid()) d = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        if (!d.isValid()) {
            // As a last resort a time alone is accepted and returned as a QTime rather than a
            // QDateTime.
            const QTime t = locale.toTime(text.trimmed(), QLocale::ShortFormat);
            if (t.isValid()) return QVariant(t);
        }
        return d.isValid() ? QVariant(d) : QVariant(text);
    }
    case ftTime: {
        QTime t = locale.toTime(text.trimmed(), QLocale::ShortFormat);
        if (!t.isValid()) t = QTime::fromString(text.trimmed(), Qt::ISODate);
        return t.isValid() ? QVariant(t) : QVariant(text);
    }
    default:
        return QVariant(text);
    }
}

bool FillADOParamFromCmdLine(TParameter& parameter, const QStringList& arguments)
{
    TFieldType type = ftUnknown;
    QString value;
    // Parameter names are looked up in upper case; the switch name matches in any case.
    if (!GetCmdLineParamValue(parameter.Name().toUpper(), type, value, arguments)) return false;
    parameter.SetDataType(type);
    // Only the exact text "NULL" gives a null value; "null" is converted like any other text.
    parameter.SetValue(value == QLatin1String("NULL") ? QVariant() : ParamValueOfText(type, value));
    return true;
}

void SetParamDialog(TParamDialogFunc dialog) { g_dialog = std::move(dialog); }

int ShowParamDialog(TParamDialogRequest& request)
{
    // A dialog set by SetParamDialog takes precedence and its answer is returned as given.
    if (g_dialog) return g_dialog(request);
    // Without a window: the prompter decides (a batch run without display
    // answers as closing the dialog).
    TPromptRequest prompt;
    prompt.Kind = pkDialog;
    prompt.Dialog = QStringLiteral("QueryParam");
    prompt.Caption = request.Caption;
    prompt.Text = QStringLiteral("Value of the query parameter ") + request.Name;
    prompt.Buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    return Prompt(prompt);
}

bool AskQueryParams(TADOQuery& query, TParamMemory& memory, const QString& driverName)
{
    return AskQueryParams(query.SQLText(), query.Parameters(), memory, driverName);
}

bool AskQueryParams(const QString& sql, TParameters& params, TParamMemory& memory, const QString& driverName)
{
    const QString text = sql.trimmed();
    // The parameters are read by the rules of the engine the statement runs on.
    const TSQLLexDialect dialect = SQLLexDialectOfDriver(driverName);
    const QString firstWord = ParseSQLText(text, dialect);
    QStringList tokens;
    SplitSQLTokens(text, dialect, toParam, tokens, false, false, false);
    const bool oracleBlock = driverName.toUpper().contains(QLatin1String("ORACLE")) &&
                             (firstWord == QLatin1String("declare") || firstWord == QLatin1String("begin"));
    qsizetype searchFrom = 0;
    int number = 0;
    // `number` counts every parameter token, including those skipped below, so captions and
    // offsets follow the token's place in the statement.
    for (const QString& token : tokens) {
        ++number;
        // Each search starts after the previous match, so a parameter named twice is found at its
        // second place for the second token.
        const qsizetype tokenPos = text.indexOf(token, searchFrom);
        if (tokenPos >= 0) searchFrom = tokenPos + token.size();
        // The token's first character is its marker and is dropped to give the name.
        const QString name = token.mid(1);
        if (name.trimmed().isEmpty()) continue;
        TParameter* param = params.FindParam(name);
        if (!param) continue;
        const QString key = name.toUpper();
        // Sources in order: a value remembered from an earlier call, then the command line
        // (remembered too), then the dialog; a name in Refused ends the whole call before any
        // dialog.
        if (auto it = memory.Values.constFind(key); it != memory.Values.constEnd()) {
            param->SetDataType(it->Type);
            param->SetValue(it->Value);
            continue;
        }
        if (FillADOParamFromCmdLine(*param, memory.Arguments)) {
            memory.Values.insert(key, {param->DataType(), param->Value()});
            continue;
        }
        // Inside an Oracle block starting with "declare" or "begin", names beginning with "=" are
        // never asked for.
        if (name.startsWith(QLatin1Char('=')) && oracleBlock) continue;
        if (memory.Refused.contains(key)) return false;

        TParamDialogRequest request;
        request.Number = number;
        request.Name = name;
        request.Caption = QStringLiteral("Query parameter (%1): %2").arg(number).arg(name);
        // Even-numbered parameters get an offset of 20, odd ones 0.
        request.Offset = number % 2 == 0 ? 20 : 0;
        // A comment "/* paramtype=Date */" right after the parameter presets its type.
        if (tokenPos >= 0) {
            QStringView after = QStringView(text).mid(tokenPos + token.size()).trimmed();
            if (after.startsWith(QLatin1String("/*"))) {
                QStringView body = after.mid(2).trimmed();
                if (body.startsWith(QLatin1String("paramtype="), Qt::CaseInsensitive)) {
                    const qsizetype end = body.indexOf(QLatin1String("*/"));
                    const QString typeName = body.mid(10, end < 0 ? -1 : end - 10).trimmed().toString();
                    request.TypeIndex = ParamTypeIndexOfName(typeName);
                }
            }
        }
        // A type from the comment is kept; only a TypeIndex still below zero is taken from the
        // parameter's data type, and a parameter that already holds a value shows it as preset
        // text, booleans as "True" or "False".
        if (!param->IsNull() || request.TypeIndex < 0) {
            if (request.TypeIndex < 0) request.TypeIndex = ParamTypeIndexOfType(param->DataType());
            if (!param->IsNull()) {
                request.Value = param->DataType() == ftBoolean
                                    ? (param->Value().toBool() ? QStringLiteral("True") : QStringLiteral("False"))
                                    : param->Value().toString();
            }
        }
        // Any answer other than mrOk cancels: the name goes into Cancelled and the remaining
        // parameters are not asked.
        if (ShowParamDialog(request) != mrOk) {
            memory.Cancelled.insert(key);
            return false;
        }
        // A type index outside the table falls back to ftString.
        const TFieldType type = request.TypeIndex >= 0 && request.TypeIndex < kTypeCount
                                    ? kTypes[request.TypeIndex].Type
                                    : ftString;
        param->SetDataType(type);
        param->SetValue(request.Null ? QVariant() : ParamValueOfText(type, request.Value));
        // The value is remembered under the upper-case name, so a later token of that name takes
        // it without a dialog.
        memory.Values.insert(key, {param->DataType(), param->Value()});
    }
    return true;
}
