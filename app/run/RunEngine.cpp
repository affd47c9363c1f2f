#include "RunEngine.h"

#include "RunDatabase.h"

#include "DbEngine.h"
#include "BDE.h"
#include "CmdLine.h"
#include "ExportGrid.h"
#include "IPUtils.h"
#include "KVSQLParser.h"
#include "KVStrUtils.h"
#include "KVTblUtils.h"
#include "Paths.h"
#include "Prompt.h"
#include "Prompter.h"
#include "SafeFile.h"
#include "SarnError.h"
#include "Shell.h"
#include "kvADOUtils.h"
#include "kvbdeutils.h"
#include "kvDBGridExport.h"
#include "kvDBGridExportDBF.h"
#include "kvDBGridExportHTML.h"
#include "kvDBGridExportRTF.h"
#include "kvDBGridExportXLS.h"
#include "kvDBGridExportXML.h"
#include "PathModel.h"
#include "SharedRoutines.h"
#include "WorkerCall.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The hidden grid every writer of a run reads: the run's query, its fields
// as columns, with DBNUM and DBNAME moved to the front in the one-file mode.
class TRunGrid : public TDataSetExportGrid {
public:
    using TDataSetExportGrid::TDataSetExportGrid;

    void RebuildColumns()
    {
        order_.clear();
        for (int i = 0; i < TDataSetExportGrid::ColumnCount(); ++i) order_.append(i);
    }
    void MoveFieldToFront(const QString& fieldName)
    {
        const int at = FieldColumnIndex(fieldName);
        if (at <= 0 || at >= order_.size()) return;
        order_.move(at, 0);
    }
    int ColumnCount() const override { return TDataSetExportGrid::ColumnCount(); }
    TExportColumn Column(int index) const override
    {
        TExportColumn c = TDataSetExportGrid::Column(Base(index));
        c.Index = index;
        return c;
    }
    int FieldColumnIndex(const QString& fieldName) const override
    {
        const int base = TDataSetExportGrid::FieldColumnIndex(fieldName);
        if (base < 0 || !OrderValid()) return base;
        return int(order_.indexOf(base));
    }

private:
    bool OrderValid() const { return order_.size() == TDataSetExportGrid::ColumnCount(); }
    int Base(int index) const { return OrderValid() ? order_[index] : index; }
    QList<int> order_;
};

namespace {

// File names of this platform differ by case ("/d/A.gdb" and "/d/a.gdb" are
// two files); a name without a folder is compared without regard to case.
Qt::CaseSensitivity FileNameCase(const QString& name)
{
    return name.contains(QLatin1Char('/')) ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

}  // namespace

namespace {

bool g_runInProgress = false;

const QString kCRLF = QStringLiteral("\r\n");

// The export in progress stopped by ESC (not a fault of the result).
class TEscStop : public ESarnError {
public:
    using ESarnError::ESarnError;
};

// Restores the busy cursor and the running state on every way out.
struct TRunGuard {
    TRunHost& host;
    bool& running;
    ~TRunGuard()
    {
        running = false;
        g_runInProgress = false;
        host.SetBusyCursor(false);
    }
};

// The statement's text with every character that could end a file name or
// climb folders replaced, for one-file-per-database names.
QString SafeFilePart(const QString& id)
{
    QString s = id;
    for (QChar& c : s) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 32)
            c = QLatin1Char('_');
    }
    if (s == QLatin1String(".") || s == QLatin1String("..")) s = QStringLiteral("_");
    return s;
}

// A number's text as its sign, its significant digits and the power of ten
// of the last one ("-0.0120" and "-1.2e-2" both give -, "12", -3); zero
// gives no digits. False for what is not a plain number.
bool SignificantDigits(std::string_view text, bool& negative, std::string& digits, int& exponent)
{
    negative = false;
    digits.clear();
    exponent = 0;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int point = -1, count = 0;
    bool any = false;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
        if (text[i] == '.') {
            if (point >= 0) return false;
            point = count;
            continue;
        }
        any = true;
        digits.push_back(text[i]);
        ++count;
    }
    if (!any) return false;
    int e = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const auto [end, ec] = std::from_chars(text.data() + i + 1 + (i + 1 < text.size() && text[i + 1] == '+'),
                                               text.data() + text.size(), e);
        if (ec != std::errc()) return false;
        i = size_t(end - text.data());
    }
    if (i != text.size()) return false;
    exponent = e - (point >= 0 ? count - point : 0);
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        digits.clear();
        exponent = 0;
        return true;
    }
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return true;
}

// The double a decimal's digits are exactly, when the double's shortest
// text is the same number (1.2345, 1.50 as 1.5); false when a double would
// change it (0.1000000000000000055, 30 digits).
bool DecimalAsDouble(const QByteArray& text, double* out)
{
    const QByteArray t = text.trimmed();
    const std::string_view view(t.constData(), size_t(t.size()));
    bool negative = false;
    std::string digits;
    int exponent = 0;
    if (!SignificantDigits(view, negative, digits, exponent) || digits.size() > 17) return false;
    double d = 0;
    const char* begin = t.constData() + (t.startsWith('+') ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, t.constData() + t.size(), d);
    if (ec != std::errc() || end != t.constData() + t.size() || !std::isfinite(d)) return false;
    if (digits.empty()) {
        *out = 0.0;  // a decimal has no negative zero
        return true;
    }
    char buf[64];
    // Scientific: the fixed shortest text of a large whole double spells out
    // its exact digits, which are not the digits it reads back from.
    const char* last = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
    bool n2 = false;
    std::string d2;
    int e2 = 0;
    if (!SignificantDigits(std::string_view(buf, size_t(last - buf)), n2, d2, e2)) return false;
    if (n2 != negative || d2 != digits || e2 != exponent) return false;
    *out = d;
    return true;
}

// The decimals a decimal's text has, trailing zeros not counted ("1.2300"
// has 2); 0 for text in another form.
int DecimalPlaces(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    const qsizetype point = t.indexOf('.');
    if (point < 0 || t.contains('e') || t.contains('E')) return 0;
    qsizetype end = t.size();
    while (end > point + 1 && t[end - 1] == '0') --end;
    return int(end - point - 1);
}

// A value of a result as the temporary table of an SQLite database takes it
// (InsertTempRow): whole numbers, doubles and bytes as themselves, decimals
// as the double they are exactly or else as their digits, booleans as 1 and
// 0 (as SQLite keeps them), dates and times as their ISO text with the
// fraction of a second they have, NaN (which SQLite keeps as NULL) as
// "NaN", everything else as its text.
QVariant TempValueAsGiven(const TDataSet& q, int i)
{
    const TField* f = q.Fields().Fields(i);
    if (f->IsNull()) return QVariant();
    const TFieldType type = f->DataType();
    const TRowStore::TKind kind = q.Store().Kind(f->Index());
    const bool binary = type == ftBytes || type == ftVarBytes || type == ftBlob || type == ftGraphic ||
                        type == ftTypedBinary || type == ftParadoxOle || type == ftDBaseOle || type == ftOraBlob;
    if (binary) return QVariant(f->AsBytes());
    if (type == ftBoolean) return QVariant(qlonglong(f->AsBoolean() ? 1 : 0));
    const bool date = type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
    if (date && kind != TRowStore::kBytes) {
        const QDateTime v = f->AsDateTime();
        const QString time = v.time().msec() != 0 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss");
        if (type == ftDate) return QVariant(v.date().toString(QStringLiteral("yyyy-MM-dd")));
        if (type == ftTime) return QVariant(v.time().toString(time));
        return QVariant(v.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + v.time().toString(time));
    }
    if (kind == TRowStore::kInt) return QVariant(qlonglong(f->AsLargeInt()));
    if (kind == TRowStore::kReal) {
        const double v = f->AsFloat();
        if (std::isnan(v)) return QVariant(QStringLiteral("NaN"));
        return QVariant(v);
    }
    if (type == ftBCD || type == ftFMTBcd || type == ftCurrency) {
        const QByteArray digits = f->AsBytes();
        double d = 0;
        if (DecimalAsDouble(digits, &d)) return QVariant(d);
        return QVariant(QString::fromLatin1(digits.trimmed()));
    }
    return QVariant(f->AsString());
}

}  // namespace

TRunHost::~TRunHost() = default;

QString DBCaption(const QString& number, const QString& name)
{
    // Made for every statement of every database: built in one piece.
    const QStringView num = number.isEmpty() ? QStringView(u"?") : QStringView(number);
    const QStringView nam = name.isEmpty() ? QStringView(u"name unknown") : QStringView(name);
    QString caption;
    caption.reserve(num.size() + nam.size() + 7);
    caption.append(QStringView(u"db #")).append(num).append(QStringView(u" (")).append(nam).append(QChar(u')'));
    return caption;
}

void ReadPathRecord(const TDataSet& paths, const TDBInfo& info, TDBRecord& r)
{
    r = TDBRecord{};
    auto read = [&](const QString& fieldName) -> QString {
        if (fieldName.isEmpty()) return {};
        TField* f = paths.FieldByName(fieldName);  // a missing column raises "Field 'x' not found"
        return f->AsString();
    };
    auto binary = [&](const QString& fieldName) {
        if (fieldName.isEmpty()) return false;
        switch (paths.FieldByName(fieldName)->DataType()) {
        case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: return true;
        default: return false;
        }
    };
    r.Number = read(info.DBNumFieldName());
    r.Name = read(info.DBNameFieldName());
    r.NumberIsBinary = binary(info.DBNumFieldName());
    r.NameIsBinary = binary(info.DBNameFieldName());
    r.Address = read(info.DBIPAddressFieldName());
    r.Folder = read(info.DBDirNameFieldName());
    r.File = read(info.DBFileNameFieldName());
    r.Alias = read(info.DBBDEAliasFieldName());
    r.DataSource = read(info.DBODBCDSNFieldName());
    r.ConString = read(info.DBADOConStringFieldName());
    r.User = read(info.DBUserNameFieldName());
    r.Password = read(info.DBPasswordFieldName());
    r.Driver = read(info.DBDriverFieldName());
    if (!r.Number.trimmed().isEmpty())
        r.DBID = r.Number;
    else if (!r.Name.trimmed().isEmpty())
        r.DBID = r.Name;
    // A file that does not exist by its own name is looked for in the folder.
    if (!r.File.isEmpty() && !QFileInfo::exists(paths::NormalizePath(r.File)) && !r.Folder.isEmpty() &&
        !paths::IsAbsolutePath(r.File))
        r.File = paths::JoinPath(r.Folder, r.File);
}

QString FormatExtension(TOutputFormat format, const QString& name)
{
    switch (format) {
    case ofHTML: {
        const QString lower = name.toLower();
        if (lower.endsWith(QLatin1String(".html"))) return QStringLiteral(".html");
        return QStringLiteral(".htm");
    }
    case ofRTF: return QStringLiteral(".rtf");
    case ofDBF: return QStringLiteral(".dbf");
    case ofTXT: return QStringLiteral(".txt");
    case ofCSV: return QStringLiteral(".csv");
    case ofXML: return QStringLiteral(".xml");
    default: return QStringLiteral(".xls");
    }
}

QString OutputFileName(const QString& name, const QString& dir, TOutputFormat format)
{
    QString out = paths::NormalizePath(name.trimmed());
    if (!paths::IsAbsolutePath(out)) out = paths::JoinPath(dir, out);
    return NameWithFormatExtension(out, format);
}

QStringList FilesOfConString(const QString& conStr)
{
    QStringList files;
    if (conStr.trimmed().isEmpty()) return files;
    for (const char* key : {"DATABASE=", "DBQ=", "DATA SOURCE=", "FILE NAME=", "FILEDSN=", "SAVEFILE="}) {
        const QString value = GetConStrParam(conStr, QLatin1String(key)).trimmed();
        if (value.isEmpty()) continue;
        const QString name = paths::NormalizePath(value);
        // A server's database ("host:path", a bare name) is no file here.
        if (QFileInfo(name).isFile()) files << name;
    }
    return files;
}

bool SameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty()) return false;
    const QFileInfo fa(paths::NormalizePath(a)), fb(paths::NormalizePath(b));
    struct stat sa {}, sb {};
    const bool ea = ::stat(QFile::encodeName(fa.absoluteFilePath()).constData(), &sa) == 0;
    const bool eb = ::stat(QFile::encodeName(fb.absoluteFilePath()).constData(), &sb) == 0;
    if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ea != eb) return false;
    const QString da = QFileInfo(fa.absolutePath()).canonicalFilePath();
    const QString db = QFileInfo(fb.absolutePath()).canonicalFilePath();
    return !da.isEmpty() && da == db && fa.fileName() == fb.fileName();
}

std::unique_ptr<TKVExport> CreateExporter(const TRunInput& input)
{
    std::unique_ptr<TKVExport> writer;
    switch (input.Format) {
    case ofHTML: {
        auto html = std::make_unique<TKVExport2HTML>();
        html->SetHTMLEncoding(input.HTMLEncoding);
        html->SetIncludeImages(true);
        writer = std::move(html);
        break;
    }
    case ofTXT: writer = std::make_unique<TKVExport2Text>(); break;
    case ofCSV: writer = std::make_unique<TKVExport2CSV>(); break;
    case ofXML: {
        auto xml = std::make_unique<TKVExport2XML>();
        xml->SetXMLEncoding(input.XMLEncoding);
        writer = std::move(xml);
        break;
    }
    case ofDBF: {
        auto dbf = std::make_unique<TKVExport2DBF>();
        dbf->SetVersion(dBaseV);
        // dBase's own default block size: readers that assume it (dbfread)
        // find every memo.
        dbf->SetMemoBlockSize(512);
        // After the version, which resets the language byte.
        dbf->SetLanguageID(LanguageDriverToLDID(input.DBFCodePage));
        writer = std::move(dbf);
        break;
    }
    case ofRTF: {
        auto rtf = std::make_unique<TKVExport2RTF>();
        rtf->SetIncludeImages(true);
        writer = std::move(rtf);
        break;
    }
    default: writer = std::make_unique<TKVExport2XLS>(); break;
    }
    writer->SetNeedTitle(true);
    writer->SetIncludeMemo(true);
    // The run's grid knows only the declared sizes (a text column of unknown
    // size would be pages wide): the widths follow the data.
    writer->SetFitColumnsToData(true);
    return writer;
}

QString WithLineBreaks(const QString& text, const QString& lineBreak)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            if (i + 1 < n && text[i + 1] == u'\n') ++i;
            out += lineBreak;
        } else if (c == u'\n') {
            out += lineBreak;
        } else {
            out += c;
        }
    }
    return out;
}

QString LineBreakOf(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') return QStringLiteral("\n");
        if (text[i] == u'\r')
            return i + 1 < text.size() && text[i + 1] == u'\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
    }
    return QStringLiteral("\n");
}

// Whether the session of an open PostgreSQL database reads backslashes in
// '' as escapes (standard_conforming_strings off), as the server tells psql
// when it connects. What the connection says on its first result (why it
// goes through a driver) joins *notes, since this is that first result.
static bool SessionReadsBackslashes(TRunDatabase& db, QStringList* notes)
{
    bool off = false;
    // The program's own client knows it without asking: the server reports
    // it on connecting and on every change.
    QString reported;
    if (db.ReportedSetting(QStringLiteral("standard_conforming_strings"), &reported))
        return reported.trimmed().compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
    try {
        db.SetStatement(QStringLiteral("show standard_conforming_strings"), false);
        if (db.OpenOrExecute()) {
            TDataSet* q = db.Query();
            *notes += q->FetchNotes();
            off = !q->Eof() && q->Fields().Count() > 0 &&
                  q->Fields().Fields(0)->AsString().trimmed().compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
        }
    } catch (const std::exception&) {
        // A server that cannot say has it on, as every one since 9.1.
    }
    db.Query()->Close();
    return off;
}

// What a MariaDB or MySQL session says when it connects about how the
// mariadb client reads a script: its sql_mode (NO_BACKSLASH_ESCAPES,
// ANSI_QUOTES), the one DEFAULT sets and the server's version.
static TSQLSession MySqlSession(TRunDatabase& db, QStringList* notes)
{
    TSQLSession session;
    try {
        db.SetStatement(QStringLiteral("select @@session.sql_mode, @@global.sql_mode, version()"), false);
        if (db.OpenOrExecute()) {
            TDataSet* q = db.Query();
            *notes += q->FetchNotes();
            if (!q->Eof() && q->Fields().Count() >= 3) {
                session.mySqlMode = q->Fields().Fields(0)->AsString();
                session.myGlobalSqlMode = q->Fields().Fields(1)->AsString();
                session.myServerVersion = MySQLVersionNumber(q->Fields().Fields(2)->AsString());
            }
        }
    } catch (const std::exception&) {
        // A server that cannot say is read with the defaults of its client.
    }
    db.Query()->Close();
    return session;
}

QStringList SplitStatements(const QString& script, const QString& terminator, TSQLLexDialect dialect)
{
    return SplitSQLStatements(script, terminator, dialect);
}

QString SQLStringLiteral(const QString& value, TSQLLexDialect dialect)
{
    QString v = value;
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    if (dialect == sldMySQL) {
        // Its default mode reads a backslash as an escape; so does PostgreSQL
        // in an E'' literal, whatever standard_conforming_strings says.
        v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        v.replace(QChar(0), QStringLiteral("\\0"));
    } else if (dialect == sldPostgreSQL && v.contains(QLatin1Char('\\'))) {
        v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        return QStringLiteral("E'") + v + QLatin1Char('\'');
    }
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

QString SQLBinaryLiteral(const QByteArray& bytes, TSQLLexDialect dialect)
{
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    switch (dialect) {
    case sldSQLite:
    case sldMySQL:
    case sldInterBase: return QStringLiteral("X'") + hex + QLatin1Char('\'');
    case sldSQLServer: return QStringLiteral("0x") + hex;
    case sldPostgreSQL: return QStringLiteral("decode('") + hex + QStringLiteral("', 'hex')");
    case sldOracle: return QStringLiteral("hextoraw('") + hex + QStringLiteral("')");
    default: return QStringLiteral("'0x") + hex + QLatin1Char('\'');
    }
}

QString SQLColumnAlias(const QString& name, TSQLLexDialect dialect)
{
    switch (dialect) {
    case sldMySQL: return QLatin1Char('`') + QString(name).replace(QLatin1Char('`'), QStringLiteral("``")) + QLatin1Char('`');
    case sldSQLServer: return QLatin1Char('[') + QString(name).replace(QLatin1Char(']'), QStringLiteral("]]")) + QLatin1Char(']');
    case sldSQLite:
    case sldPostgreSQL:
    case sldInterBase:
    case sldOracle: return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    default: return name;
    }
}

qsizetype SelectListFrom(const QString& statement, TSQLLexDialect dialect)
{
    TKVSQLParser parser(statement);
    parser.SetDialect(dialect);
    int depth = 0;
    bool inSelect = false;
    try {
        for (int t = parser.NextToken(); t != toEOF; t = parser.NextToken()) {
            if (t == u'(') {
                ++depth;
            } else if (t == u')') {
                --depth;
            } else if (t == toSymbol && depth == 0) {
                const QStringView word = parser.TokenView();
                if (!inSelect)
                    inSelect = word.compare(u"select", Qt::CaseInsensitive) == 0;
                else if (word.compare(u"from", Qt::CaseInsensitive) == 0)
                    return parser.TokenPos();
            }
        }
    } catch (const std::exception&) {
    }
    return -1;
}

bool ShouldReturnRows(const QString& statement, const QString& firstWord, TSQLLexDialect dialect)
{
    static const QStringList words = {QStringLiteral("values"), QStringLiteral("table"), QStringLiteral("show"),
                                      QStringLiteral("explain"), QStringLiteral("describe"), QStringLiteral("desc")};
    if (firstWord == QLatin1String("select") || words.contains(firstWord)) {
        // SELECT ... INTO makes a table or fills variables instead.
        QStringList names;
        SplitSQLTokens(statement, dialect, toSymbol, names, false, false, true);
        return !names.contains(QStringLiteral("into"), Qt::CaseInsensitive);
    }
    // RETURNING of the statement itself: not one of a data-modifying WITH
    // part or a subquery (inside brackets), nor one of the action of a rule
    // that CREATE RULE makes.
    static const QStringList writing = {QStringLiteral("insert"), QStringLiteral("update"), QStringLiteral("delete"),
                                        QStringLiteral("merge"), QStringLiteral("with")};
    if (!writing.contains(firstWord)) return false;
    QStringList tokens;
    SplitSQLTokens(statement, dialect, 0, tokens, false, false, false);
    int depth = 0;
    for (const QString& t : tokens) {
        if (t == QLatin1String("(")) ++depth;
        else if (t == QLatin1String(")")) --depth;
        else if (depth == 0 && t.compare(QLatin1String("returning"), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

bool MayReturnRows(const QString& firstWord)
{
    static const QStringList words = {QStringLiteral("select"), QStringLiteral("with"),    QStringLiteral("values"),
                                      QStringLiteral("table"),  QStringLiteral("show"),    QStringLiteral("pragma"),
                                      QStringLiteral("explain"), QStringLiteral("describe"), QStringLiteral("desc")};
    return firstWord.startsWith(QLatin1String("select")) || words.contains(firstWord);
}

// ---------------------------------------------------------------------------

// A statement of the script as each database of a dialect runs it: trimmed
// (without comments for SQLite) and its first word.
struct TRunEngine::TCutStatement {
    QString text;
    QString firstWord;
    // A line for the engine's client itself (psql's "\...", sqlite3's "."), not SQL.
    bool clientCommand = false;
    // A comment of the statement holds a ";": comments are left out of the
    // text sent to SQLite's ODBC driver, which takes that ";" for a second
    // statement (the parameter step reads the text with them; the program's
    // own SQLite engine gets the text as it stands).
    bool dropComments = false;
    // What the preparation found in the text as it stands, kept for the
    // databases whose preparation leaves the text as it is: where the select
    // list ends (SelectListFrom), and whether the text holds a parameter to
    // look for.
    bool selectFromKnown = false;
    qsizetype selectFrom = -1;
    bool paramCheckKnown = false;
    bool paramCheck = false;
    // MySQL: a SET of sql_mode, and how the splitter read the statements
    // after it (MySQLReadingFlags).
    bool setsSqlMode = false;
    int myFlagsAfter = 0;
};

struct TRunEngine::TRun {
    TRunInput in;
    QString firstWord;
    QString ext;
    bool addDBNum = false;
    bool addDBName = false;
    // The engine the listed databases are reached through, with the run's
    // query and the temporary table.
    std::unique_ptr<TRunDatabase> db;
    std::unique_ptr<TRunGrid> grid;
    std::unique_ptr<TKVExport> writer;
    std::unique_ptr<TOutputFile> outFile;
    // Why the run's one output file could not be written; nothing more is
    // exported once it is set.
    QString outputFailed;
    bool outNameMissingReported = false;
    TDBRecord rec;
    int ordinal = 0;
    bool isFolder = false;
    QString fileExt;
    // The script cut by each dialect met so far (statements that hold only
    // comments left out): the same for every database of the dialect (for
    // PostgreSQL, of the same standard_conforming_strings; for MariaDB and
    // MySQL, of the same sql_mode and version).
    QHash<QString, std::shared_ptr<std::vector<TCutStatement>>> statements;
    TSQLLexDialect dialect = sldStandard;
    // The driver name the dialect was last worked out from.
    QString dialectDriver;
    bool dialectKnown = false;
    // The caption of the database being run ("db #1 (name)").
    QString caption;
    TParamMemory params;
    bool canAddColumns = false;
    // Temporary-table mode.
    bool tempObjectsMade = false;

    // The query of the run.
    TDataSet* Q() const { return db->Query(); }
    bool tempReady = false;
    // One file per database: which walk position wrote which file.
    QHash<QString, int> separateOwner;
};

TRunEngine::TRunEngine(TRunHost& host) : host_(host) {}
TRunEngine::~TRunEngine() = default;

bool TRunEngine::RunInProgress() { return g_runInProgress; }

void TRunEngine::Status(int panel, const QString& text)
{
    host_.SetStatusText(panel, text);
    host_.ProcessMessages();
}

void TRunEngine::AddError(const QString& heading, const QString& message)
{
    errors_ += heading + QStringLiteral(":\r\n") + message + kCRLF;
}

void TRunEngine::NoteLosses(const QString& heading, TKVExport* writer)
{
    if (!writer || !writer->HasLosses()) return;
    losses_ += heading + QStringLiteral(":\r\n") + writer->TakeLosses().join(kCRLF) + kCRLF;
}

bool TRunEngine::RunOnAllDatabases(const TRunInput& input)
{
    // A second run is refused before anything of the one in progress is touched.
    if (g_runInProgress) {
        ShowPrompt(pbError, QStringLiteral("A run is already in progress."));
        if (!running_) refused_ = true;
        return false;
    }
    refused_ = aborted_ = lastFailed_ = exported_ = logFailed_ = escaped_ = false;
    passed_ = 0;
    errors_.clear();
    losses_.clear();
    notes_.clear();
    summary_.clear();
    fatal_.clear();
    outName_.clear();
    separateFiles_.clear();
    outputsWritten_.clear();
    outputsFailed_.clear();

    TRun run;
    run.in = input;
    run.params.Arguments = input.Arguments;
    const QString sql = input.SQL.trimmed();
    if (sql.isEmpty()) {
        refused_ = true;
        // The window beeps; a command line says why in its log.
        if (host_.BatchMode())
            ShowPrompt(pbError, QStringLiteral("The script holds no statement: there is nothing to run."));
        else
            Beeper().Beep();
        return false;
    }
    run.firstWord = ParseSQLText(sql, dbkStandard);
    const QString outName = host_.OutputName().trimmed();
    if (MayReturnRows(run.firstWord) && outName.isEmpty()) {
        refused_ = true;
        host_.FocusOutputName();
        ShowPrompt(pbError, QStringLiteral("Output file name required!"));
        return false;
    }
    TDBInfo* info = host_.PathInfo();
    TDataSet* paths = host_.PathDataSet();
    if (!info || !paths) {
        refused_ = true;
        ShowPrompt(pbError, QStringLiteral("Path Database was not loaded."));
        return false;
    }

    // Output folder and name.
    QString dir = host_.OutputDir().trimmed();
    host_.SetOutputDir(dir);
    if (host_.BatchMode()) {
        const QString folder = QFileInfo(paths::NormalizePath(outName)).path();
        if (!outName.isEmpty() && paths::IsAbsolutePath(paths::NormalizePath(outName)) && QDir(folder).exists())
            dir = folder;
    }
    if (dir.isEmpty() || !QDir(paths::NormalizePath(dir)).exists()) dir = host_.ProgramFolder();
    if (!host_.BatchMode() && MayReturnRows(run.firstWord)) {
        if (QStringList* recent = host_.RecentOutputNames()) {
            for (qsizetype i = recent->size() - 1; i >= 0; --i)
                if (recent->at(i).compare(outName, Qt::CaseInsensitive) == 0) recent->removeAt(i);
            recent->prepend(outName);
            while (recent->size() > 30) recent->removeLast();
        }
    }
    if (!outName.isEmpty()) outName_ = OutputFileName(outName, paths::NormalizePath(dir), input.Format);
    run.ext = FormatExtension(input.Format, outName_);

    // From here the run counts as under way: looking through the path table
    // for files the output would replace may let the window handle input
    // (ESC, a second run), as the walk over it does.
    stopReason_.clear();
    running_ = true;
    g_runInProgress = true;
    struct TStartGuard {
        bool& running;
        bool armed = true;
        ~TStartGuard()
        {
            if (!armed) return;
            running = false;
            g_runInProgress = false;
        }
    } start{running_};

    // One run at a time per output name, across processes.
    TOutputLock outputLock;
    if (!outName_.isEmpty()) {
        // A name ending in a separator would otherwise become a hidden
        // ".csv" inside that folder.
        const QString placed = paths::JoinPath(paths::NormalizePath(dir), paths::NormalizePath(outName));
        if (QFileInfo(outName_).isDir() || OutputNameIsFolder(placed)) {
            refused_ = true;
            ShowPrompt(pbError, QStringLiteral("The output file name \"%1\" is that of a folder.")
                                    .arg(QFileInfo(outName_).isDir() ? outName_ : placed));
            return false;
        }
        // The run never replaces what it reads: refused before a byte is written.
        const QString clash = InputClash(input, outName_);
        if (!clash.isEmpty()) {
            refused_ = true;
            ShowPrompt(pbError, clash);
            return false;
        }
        if (safefile::OutputTakesLock(outName_) && outputLock.Acquire(outName_) == TOutputLock::lrBusy) {
            refused_ = true;
            ShowPrompt(pbError, QStringLiteral("The output file \"%1\" is being written by another run. Try again when "
                                         "that run has finished.")
                              .arg(outName_));
            return false;
        }
    }
    WriteStartLog(input);
    // Waits on a server happen on a worker thread: the window stays alive and
    // ESC (or a stop signal) cancels the wait.
    // One thread for the run's waits: a connection and a statement for each
    // of many databases start no thread of their own.
    TWorkerThread waitThread;
    waitThread_ = &waitThread;
    struct TWaitThreadGuard {
        TWorkerThread*& member;
        ~TWaitThreadGuard() { member = nullptr; }
    } waitThreadGuard{waitThread_};
    dbengine::TWaitRunnerScope waitRunner(
        [this](const std::function<void()>& call, const dbengine::TWaitCancel& cancel, int timeoutSeconds) {
            WaitFor(call, cancel, timeoutSeconds);
        });

    // Preparation.
    run.addDBNum = input.AddDBNum && !info->DBNumFieldName().isEmpty();
    run.addDBName = input.AddDBName && !info->DBNameFieldName().isEmpty();
    // The listed databases go through the engine the path entry names; without
    // a BDE everything goes through ADO.
    const bool useADO = info->AllDBBaseType() == dbtADO || !BDEVersionAtLeast(5);
    run.db = useADO ? MakeADORunDatabase() : MakeBDERunDatabase(input.BDELangDriver);
    run.grid = std::make_unique<TRunGrid>(run.Q());
    host_.SetBusyCursor(true);
    // An ESC seen since the start holds.
    start.armed = false;
    TRunGuard guard{host_, running_};

    try {
        Walk(run);
        Status(2, QString());
        running_ = false;
        FinishRun(run);
    } catch (const std::exception& e) {
        // A failure outside the per-database handlers ends the run, but what
        // was exported is finished and the summary still reports it.
        running_ = false;
        fatal_ = ExceptionMessage(e);
        try {
            if (run.writer && run.writer->Active() && run.outFile && stopReason_.isEmpty()) {
                run.writer->FinishExport(run.outFile->Device());
                NoteLosses(QStringLiteral("Output file"), run.writer.get());
                run.writer.reset();
                run.outFile->Commit();
                NoteOutputWritten(outName_);
                exported_ = true;
            }
        } catch (const std::exception& e) {
            OutputFailed(run, ExceptionMessage(e));
        }
    }
    FreeRun(run);
    ShowRunSummary(run);
    if (fatal_.isEmpty() && !input.Separate && exported_ && input.OpenDest && QFileInfo::exists(outName_) &&
        !ShellOpener().Open(outName_))
        ShowPrompt(pbError, QStringLiteral("The created file could not be opened: the desktop has no program that "
                                           "opens it.\r\n%1")
                                .arg(QDir::toNativeSeparators(outName_)));
    return !aborted_ && fatal_.isEmpty();
}

QString TRunEngine::InputClash(const TRunInput& input, const QString& outName)
{
    auto refusal = [&](const QString& what, const QString& name) {
        return QStringLiteral("The output file \"%1\" is %2 (\"%3\"), which a run never replaces; give "
                              "another output name.")
            .arg(outName, what, name);
    };
    // Kept for the names of one file per database, made as the run goes.
    kept_.clear();
    if (!input.LogFile.isEmpty()) kept_.append({QStringLiteral("the log file"), input.LogFile});
    for (const QString& name : input.ReadFiles) kept_.append({QStringLiteral("a file the run reads"), name});
    if (SameFile(outName, input.LogFile)) return refusal(QStringLiteral("the log file"), input.LogFile);
    for (const QString& name : input.ReadFiles)
        if (SameFile(outName, name)) return refusal(QStringLiteral("a file the run reads"), name);
    // The listed databases' files too.
    TDataSet* paths = host_.PathDataSet();
    TDBInfo* info = host_.PathInfo();
    if (paths && info && paths->Active()) {
        // Left where it stood.
        const TBookmark here = paths->Bookmark();
        QString clash;
        TDBRecord r;
        try {
            for (paths->First(); !paths->Eof() && clash.isEmpty(); paths->Next()) {
                ReadPathRecord(*paths, *info, r);
                QStringList files = FilesOfConString(r.ConString);
                if (!r.File.isEmpty()) files << r.File;
                for (const QString& name : files)
                    kept_.append({QStringLiteral("the database of %1").arg(DBCaption(r.Number, r.Name)), name});
                for (const QString& name : files)
                    if (clash.isEmpty() && SameFile(outName, name))
                        clash = refusal(QStringLiteral("the database of %1").arg(DBCaption(r.Number, r.Name)), name);
            }
        } catch (const std::exception&) {
            // A row that cannot be read is reported by the run itself.
        }
        try {
            if (!here.isEmpty() && paths->BookmarkValid(here)) paths->GotoBookmark(here);
        } catch (const std::exception&) {
        }
        if (!clash.isEmpty()) return clash;
    }
    return {};
}

void TRunEngine::Walk(TRun& run)
{
    TDataSet& paths = *host_.PathDataSet();
    const TDBInfo& info = *host_.PathInfo();
    auto visit = [&](int ordinal) -> bool {
        ReadPathRecord(paths, info, run.rec);
        run.ordinal = ordinal;
        if (run.rec.DBID.isEmpty()) run.rec.DBID = QString::number(ordinal);
        if (host_.PingBefore() && !run.rec.Address.isEmpty()) {
            bool ok = false;
            const int timeout = host_.PingTimeOut().trimmed().toInt(&ok);
            if (!ok) throw ESarnError(QStringLiteral("'%1' is not a valid integer value").arg(host_.PingTimeOut()));
            QString why;
            const TPingResult answer = CheckHost(run.rec.Address, timeout, &why);
            if (answer == TPingResult::Unchecked) {
                // Never skip a database only because ping could not be asked.
                notes_ += run.rec.DBID + QStringLiteral(":\r\nThe host ") + run.rec.Address +
                          QStringLiteral(" could not be checked by ping (") + why +
                          QStringLiteral("); the database was connected to all the same.") + kCRLF;
            } else if (answer != TPingResult::Reply) {
                AddError(DBCaption(run.rec.Number, run.rec.Name), QStringLiteral("Host is unreachable."));
                return true;
            }
        }
        try {
            QueryDatabase(run, ordinal);
        } catch (const std::exception& e) {
            // Under the database's caption, as every other failure of it is:
            // its number alone would read as part of the message.
            AddError(DBCaption(run.rec.Number, run.rec.Name), ExceptionMessage(e));
            lastFailed_ = true;
        }
        if (!running_) {
            aborted_ = true;
            return false;
        }
        return true;
    };
    if (host_.SelectedOnly()) {
        const QList<TBookmark> rows = host_.SelectedPathRows();
        for (int i = 0; i < rows.size(); ++i) {
            if (!paths.BookmarkValid(rows[i])) continue;
            paths.GotoBookmark(rows[i]);
            if (!visit(i + 1)) break;
        }
    } else {
        paths.First();
        int ordinal = 0;
        while (!paths.Eof()) {
            if (!visit(++ordinal)) break;
            paths.Next();
        }
    }
}

void TRunEngine::QueryDatabase(TRun& run, int ordinal)
{
    (void)ordinal;
    waitCancelled_ = false;
    if (!Connect(run)) {
        Status(2, QString());
        return;
    }
    try {
        if (run.in.UseTempTable && !run.in.Separate && !run.tempObjectsMade) CreateTempObjects(run);
        RunStatements(run);
    } catch (...) {
        run.db->Close();
        ++passed_;
        host_.ProcessMessages();
        throw;
    }
    run.db->Close();
    ++passed_;
    host_.ProcessMessages();
}

bool TRunEngine::Connect(TRun& run)
{
    TDBRecord& r = run.rec;
    run.caption = DBCaption(r.Number, r.Name);
    const QString& caption = run.caption;
    const QString uncFolder = QStringLiteral("//") + r.Address + QLatin1Char('/') + r.Folder;
    const bool folderExists = !r.Folder.isEmpty() && QDir(paths::NormalizePath(r.Folder)).exists();
    const bool uncExists = !r.Address.isEmpty() && !r.Folder.isEmpty() && QDir(uncFolder).exists();
    run.isFolder = (folderExists || uncExists) && r.File.isEmpty();
    run.fileExt = QFileInfo(r.File).suffix().toLower();
    if (!run.fileExt.isEmpty()) run.fileExt.prepend(QLatin1Char('.'));

    TConnectRefusal refusal;
    if (!run.db->Prepare(r, {run.isFolder, uncExists, run.fileExt}, refusal)) {
        AddError(refusal.Heading, refusal.Message);
        if (refusal.Failed) lastFailed_ = true;
        return false;
    }
    return OpenWithLogin(
        run, caption, [&] { run.db->Open(); },
        [&](const QString& user, const QString& password) { run.db->SetLogin(user, password); });
}

bool TRunEngine::OpenWithLogin(TRun& run, const QString& caption, const std::function<void()>& open,
                               const std::function<void(const QString&, const QString&)>& setLogin)
{
    Status(2, QStringLiteral("Connecting..."));
    try {
        open();
        return true;
    } catch (const std::exception& e) {
        const QString firstError = ExceptionMessage(e);
        // A wait the user cancelled asks for no login.
        if (!run.in.LoginPrompt || run.isFolder || waitCancelled_) {
            AddError(caption, firstError);
            lastFailed_ = true;
            return false;
        }
        TLoginRequest request;
        request.DBCaption = caption;
        request.UserName = run.rec.User;
        request.LoginMessage = firstError;
        int result = mrCancel;
        while (true) {
            result = OnLogin ? OnLogin(request) : [&] {
                TPromptRequest prompt;
                prompt.Kind = pkDialog;
                prompt.Dialog = QStringLiteral("Login");
                prompt.Caption = QStringLiteral("Database Login");
                prompt.Text = caption + kCRLF + request.LoginMessage;
                prompt.Buttons = {QStringLiteral("OK"), QStringLiteral("Skip this database"),
                                  QStringLiteral("Terminate process")};
                return Prompt(prompt);
            }();
            if (result != mrOk) break;
            if (!request.UserName.isEmpty() || !request.Password.isEmpty())
                setLogin(request.UserName, request.Password);
            try {
                open();
                return true;
            } catch (const std::exception& again) {
                request.LoginMessage = ExceptionMessage(again);
            }
        }
        run.db->Close();
        if (result == mrAbort) {
            running_ = false;
        } else {
            AddError(caption, QStringLiteral("Connection cancelled by user.\r\nFirst error: ") + firstError);
            lastFailed_ = true;
        }
        return false;
    }
}

QStringList& AddedBDEAliases()
{
    static QStringList aliases;
    return aliases;
}

QString GetBDEAliasForFile(const QString& fileName, const QString& bdeLangDriver)
{
    TSession& session = Session();
    const bool access = QFileInfo(fileName).suffix().toLower() == QLatin1String("mdb");
    const QString key = access ? QStringLiteral("DATABASE NAME") : QStringLiteral("SERVER NAME");
    for (const QString& alias : AddedBDEAliases()) {
        QStringList params;
        try {
            session.GetAliasParams(alias, params);
        } catch (const std::exception&) {
            continue;
        }
        for (const QString& p : params)
            if (p.section(QLatin1Char('='), 0, 0).compare(key, Qt::CaseInsensitive) == 0 &&
                p.section(QLatin1Char('='), 1).compare(fileName, FileNameCase(fileName)) == 0)
                return alias;
    }
    const QString name = UniqueAliasName(access ? QStringLiteral("MSAccessDatabase") : QStringLiteral("InterBaseDatabase"));
    QStringList params;
    if (access) {
        params << QStringLiteral("DATABASE NAME=") + fileName;
    } else {
        // The language driver's description from its short name, as the list shows it.
        QString langDriver;
        if (!bdeLangDriver.isEmpty()) {
            QStringList drivers;
            try {
                GetBDEDriverList(drivers);
            } catch (const std::exception&) {
            }
            for (const QString& d : drivers) {
                const qsizetype open = d.indexOf(QStringLiteral(" ("));
                if (open >= 0 && d.endsWith(QLatin1Char(')')) && d.mid(open + 2, d.size() - open - 3) == bdeLangDriver) {
                    langDriver = d.left(open);
                    break;
                }
            }
        }
        params << QStringLiteral("SERVER NAME=") + fileName << QStringLiteral("USER NAME=SYSDBA")
               << QStringLiteral("LANGDRIVER=") + langDriver;
    }
    session.AddAlias(name, access ? QStringLiteral("MSACCESS") : QStringLiteral("INTRBASE"), params);
    AddedBDEAliases().append(name);
    return name;
}

void DeleteAddedBDEAliases()
{
    for (const QString& alias : AddedBDEAliases()) {
        try {
            Session().DeleteAlias(alias);
        } catch (const std::exception&) {
        }
    }
    AddedBDEAliases().clear();
}

void TRunEngine::CreateTempObjects(TRun& run)
{
    // Made for good only when every part of them is; a failure leaves none,
    // so the next database tries again.
    try {
        run.db->MakeTemp(run.rec, [&](const std::function<void()>& open,
                                      const std::function<void(const QString&, const QString&)>& setLogin) {
            OpenTempWithLogin(run, open, setLogin);
        });
    } catch (...) {
        run.db->ResetTemp();
        throw;
    }
    run.tempObjectsMade = true;
}

void TRunEngine::RunStatements(TRun& run)
{
    run.params.NextDatabase();
    if (passed_ == 0) {
        host_.ProcessMessages();
        if (!running_) {
            aborted_ = true;
            return;
        }
    }
    const QString& caption = run.caption;
    // The script is cut and read by the rules of this database's engine
    // (worked out again only when the driver's name changes).
    const QString driverName = run.db->DriverName();
    if (!run.dialectKnown || driverName != run.dialectDriver) {
        run.dialect = SQLLexDialectOfDriver(driverName);
        run.dialectDriver = driverName;
        run.dialectKnown = true;
    }
    // psql reads backslashes in '' by the session's standard_conforming_strings,
    // the mariadb client by its sql_mode.
    QStringList sessionNotes;
    TSQLSession session;
    if (run.dialect == sldPostgreSQL) session.pgBackslashQuotes = SessionReadsBackslashes(*run.db, &sessionNotes);
    else if (run.dialect == sldMySQL) session = MySqlSession(*run.db, &sessionNotes);
    for (const QString& note : sessionNotes) AddError(caption, note);
    const QString cutKey = QStringLiteral("%1|%2|%3|%4|%5")
                               .arg(int(run.dialect))
                               .arg(session.pgBackslashQuotes ? 1 : 0)
                               .arg(session.mySqlMode, session.myGlobalSqlMode)
                               .arg(session.myServerVersion);
    auto cut = run.statements.find(cutKey);
    if (cut == run.statements.end()) {
        auto cutStatements = std::make_shared<std::vector<TCutStatement>>();
        // Cut as the engine's own client cuts the script, each statement
        // with the script's own line breaks.
        const QString script = WithLineBreaks(run.in.SQL, run.in.LineBreak);
        for (const TSQLScriptStatement& piece :
             SplitSQLScript(script, host_.SQLTerm(), run.dialect, session)) {
            TCutStatement one;
            QString statement = piece.text.trimmed();
            if (piece.clientCommand) {
                one.text = std::move(statement);
                one.clientCommand = true;
                cutStatements->push_back(std::move(one));
                continue;
            }
            // A statement that holds only comments is skipped like an empty
            // one (it does not clear the failure of the statement before it).
            if (JoinSQLTokens(statement, run.dialect).trimmed().isEmpty()) continue;
            if (run.dialect == sldSQLite) {
                ForEachSQLConstruct(statement, run.dialect, [&](qsizetype a, qsizetype b, TSQLSpanKind k) {
                    if (k == skComment && QStringView(statement).mid(a, b - a).contains(u';')) one.dropComments = true;
                });
            }
            if (run.dialect == sldMySQL) {
                static const QRegularExpression setsMode(
                    QStringLiteral("^\\s*(?:/\\*M?!\\d*\\s*)?set\\s+(?!statement\\b)[\\s\\S]*\\bsql_mode\\b"),
                    QRegularExpression::CaseInsensitiveOption);
                one.setsSqlMode = setsMode.match(statement).hasMatch();
                one.myFlagsAfter = piece.myFlagsAfter;
            }
            one.firstWord = ParseSQLText(statement, run.dialect);
            one.text = std::move(statement);
            cutStatements->push_back(std::move(one));
        }
        cut = run.statements.insert(cutKey, std::move(cutStatements));
    }
    const std::shared_ptr<std::vector<TCutStatement>> statements = *cut;
    for (TCutStatement& cutStatement : *statements) {
        QString statement = cutStatement.text;
        // A wait cancelled by the user ends this database's statements.
        if (waitCancelled_) break;
        lastFailed_ = false;
        if (cutStatement.clientCommand) {
            // psql's \restrict and \unrestrict (in every pg_dump file) only
            // guard psql itself, and isql's settings of what it shows, of
            // when it commits DDL (each statement here is committed on its
            // own) and of the dialect every statement here is sent in (3)
            // change nothing of what runs; any other command of the clients
            // is said.
            static const QRegularExpression guard(QStringLiteral("^\\\\(un)?restrict(\\s|$)"));
            static const QRegularExpression isqlShows(
                QStringLiteral("^set\\s+(?:sql\\s+dialect\\s+3|(?:autoddl|auto|echo|heading|stats|count|time|"
                               "warnings|wng|plan|explain|list|blobdisplay|blob|per_table_stats|per_tab|"
                               "exec_path_display|sqlda_display)(?:\\s+\\S+)?)$"),
                QRegularExpression::CaseInsensitiveOption);
            if (guard.match(statement).hasMatch()) continue;
            if (run.dialect == sldInterBase && isqlShows.match(statement).hasMatch()) continue;
            AddError(caption, QStringLiteral("This line is a command of the engine's own client (psql, sqlite3, "
                                             "isql), not SQL, so it was not run:\r\n") +
                                  statement);
            lastFailed_ = true;
            continue;
        }
        const QString& firstWord = cutStatement.firstWord;
        if (firstWord.isEmpty()) {
            AddError(caption, QStringLiteral("The first word of this statement cannot be read:\r\n") + statement);
            lastFailed_ = true;
            continue;
        }
        try {
            if (!PrepareStatement(run, statement, cutStatement)) continue;
            Status(2, QStringLiteral("Executing query... (press ESC to cancel)"));
            // The engine's answer decides what is exported: every statement
            // that returns a result set (a SELECT, WITH, VALUES, SHOW, PRAGMA,
            // EXPLAIN, a RETURNING clause, ...), whatever its first word.
            bool rows = false;
            try {
                // A result that goes straight to the writer is read block by
                // block, so memory stays flat whatever its size.
                run.Q()->SetUnidirectional(!(run.in.UseTempTable && !run.in.Separate));
                rows = run.db->OpenOrExecute();
            } catch (const std::exception& e) {
                // A macro left without a value is named: the engine's own
                // message only points at its "<<".
                QString why = ExceptionMessage(e);
                if (statement.contains(QLatin1String("<<"))) {
                    QStringList left;
                    SplitSQLTokens(statement, run.dialect, toMacro, left, false, false, true);
                    for (const QString& token : left)
                        if (token.size() > 4)
                            why += QStringLiteral("\r\nThe macro %1 has no value: a run from the command line "
                                                  "gives it as /querymacro_%2=[value].")
                                       .arg(token, token.mid(2, token.size() - 4));
                }
                AddError(caption, why);
                lastFailed_ = true;
            }
            // A result without columns ("select from t") has nothing to
            // export; the engine answered, so it is no hidden result either.
            const bool noColumns = rows && run.Q()->FieldCount() == 0;
            if (noColumns) rows = false;
            if (!rows && !noColumns && !lastFailed_ && ShouldReturnRows(statement, firstWord, run.dialect)) {
                // Some drivers answer by the first word they know; rows the
                // engine made but the driver hid are not lost without a word.
                AddError(caption, QStringLiteral("The driver gave no result set for this statement, so its rows "
                                                 "were not exported:\r\n") + statement);
                lastFailed_ = true;
            }
            if (rows) {
                // Values the engine could not hand over as held are said
                // under the database, never dropped without a word.
                const QStringList notes = run.Q()->FetchNotes();
                for (const QString& note : notes) AddError(caption, note);
                if (!notes.isEmpty()) lastFailed_ = true;
                if (run.in.UseTempTable && !run.in.Separate) {
                    AppendToTempTable(run);
                } else {
                    ExportResult(run);
                    // A result read block by block while it was written
                    // has notes on its later rows too.
                    const QStringList later = run.Q()->FetchNotes();
                    for (qsizetype i = notes.size(); i < later.size(); ++i) AddError(caption, later[i]);
                    if (later.size() > notes.size()) lastFailed_ = true;
                }
            }
        } catch (...) {
            host_.SetStatusText(2, QString());
            run.Q()->Close();
            throw;
        }
        Status(2, QString());
        run.Q()->Close();
        if (cutStatement.setsSqlMode) CheckSqlModeFollowed(run, cutStatement, statement);
    }
}

void TRunEngine::CheckSqlModeFollowed(TRun& run, const TCutStatement& cut, const QString& statement)
{
    // The splitter follows a SET of sql_mode by its text; a value it cannot
    // work out there (a subquery, a variable set by a SELECT) is checked
    // with the session, which the mariadb client reads after every
    // statement.
    QStringList notes;
    const TSQLSession session = MySqlSession(*run.db, &notes);
    if (session.myServerVersion == 0) return;  // the session did not say
    const int flags = MySQLReadingFlags(session.mySqlMode);
    if (flags == cut.myFlagsAfter) return;
    auto reading = [](int f) {
        if (f == 0) return QStringLiteral("a backslash escapes in '...' and \"...\"");
        if (f & 1) return QStringLiteral("a backslash is an ordinary character in '...' and \"...\"");
        return QStringLiteral("a backslash is an ordinary character in \"...\" and escapes in '...'");
    };
    AddError(run.caption,
             QStringLiteral("After this statement the session's sql_mode is \"%1\", under which %2; the statements "
                            "after it were cut as if %3, so they may not be the ones the mariadb client sends:\r\n")
                     .arg(session.mySqlMode, reading(flags), reading(cut.myFlagsAfter)) +
                 statement);
    lastFailed_ = true;
}

namespace {

// The path table's number or name as a literal: bytes (a binary column's
// text, one character a byte) as the dialect writes bytes.
QString RecordLiteral(const QString& value, bool binary, TSQLLexDialect dialect)
{
    return binary ? SQLBinaryLiteral(value.toLatin1(), dialect) : SQLStringLiteral(value, dialect);
}

}  // namespace

bool TRunEngine::PrepareStatement(TRun& run, QString& statement, TCutStatement& cut)
{
    const QString& firstWord = cut.firstWord;
    const TDBRecord& r = run.rec;
    const QString& caption = run.caption;
    // The number and the name go in as literals of the engine's dialect, so
    // no value of the path table can change the statement's structure.
    if (statement.contains(QLatin1Char('%'))) {
        if (statement.contains(QLatin1String(":%DBNUM%"), Qt::CaseInsensitive))
            statement = ReplaceAll(statement, QStringLiteral(":%DBNUM%"), RecordLiteral(r.Number, r.NumberIsBinary, run.dialect), true);
        if (statement.contains(QLatin1String(":%DBNAME%"), Qt::CaseInsensitive))
            statement = ReplaceAll(statement, QStringLiteral(":%DBNAME%"), RecordLiteral(r.Name, r.NameIsBinary, run.dialect), true);
    }

    QStringList macros;
    if (statement.contains(QLatin1String("<<")))  // a macro is <<name>>
        SplitSQLTokens(statement, run.dialect, toMacro, macros, false, false, true);
    for (const QString& token : macros) {
        if (token.size() <= 4) continue;
        const QString name = token.mid(2, token.size() - 4);
        QString value;
        if (GetCmdLineMacroValue(name, value, run.in.Arguments))
            statement = ReplaceAll(statement, QStringLiteral("<<") + name + QStringLiteral(">>"), value, true);
    }

    run.canAddColumns = false;
    if ((firstWord == QLatin1String("select") || firstWord == QLatin1String("with")) && !run.in.Separate &&
        !run.in.UseTempTable && (run.addDBNum || run.addDBName)) {
        // The FROM of the select list (of a WITH query's final SELECT), found
        // among the scanner's tokens of the text as it now stands.
        qsizetype p;
        if (statement == cut.text && cut.selectFromKnown) {
            p = cut.selectFrom;
        } else {
            p = SelectListFrom(statement, run.dialect);
            if (statement == cut.text) {
                cut.selectFrom = p;
                cut.selectFromKnown = true;
            }
        }
        if (p >= 0) {
            const QString list = QStringView(statement).left(p).toString().trimmed();
            const bool bareStar = list.size() > 1 && list.endsWith(QLatin1Char('*')) &&
                                  list.at(list.size() - 2) != QLatin1Char('.');
            run.canAddColumns = !bareStar;
        }
        if (run.canAddColumns) {
            QString columns;
            if (run.addDBNum)
                columns += QStringLiteral(", ") + RecordLiteral(r.Number, r.NumberIsBinary, run.dialect) + QStringLiteral(" as ") +
                           SQLColumnAlias(QStringLiteral("DBNUM"), run.dialect) + QLatin1Char(' ');
            if (run.addDBName)
                columns += QStringLiteral(", ") + RecordLiteral(r.Name, r.NameIsBinary, run.dialect) + QStringLiteral(" as ") +
                           SQLColumnAlias(QStringLiteral("DBNAME"), run.dialect) + QLatin1Char(' ');
            statement.insert(p, columns);
        }
    }

    // Parameters are looked for only where the dialect's scanner finds one, so
    // a colon in a dollar-quoted body, an escaped string or an array slice
    // never asks for a value.
    const bool asCut = statement == cut.text;
    bool paramCheck;
    if (asCut && cut.paramCheckKnown) {
        paramCheck = cut.paramCheck;
    } else {
        QStringList params;
        SplitSQLTokens(statement, run.dialect, toParam, params, false, false, true);
        paramCheck = firstWord != QLatin1String("create") && firstWord != QLatin1String("alter") &&
                     std::any_of(params.begin(), params.end(), [](const QString& t) { return t.size() > 1; });
        if (asCut) {
            cut.paramCheck = paramCheck;
            cut.paramCheckKnown = true;
        }
    }
    run.db->SetStatement(statement, paramCheck);
    if (paramCheck && run.db->Parameters().Count() > 0) {
        if (!AskQueryParams(run.db->StatementText(), run.db->Parameters(), run.params, run.db->DriverName())) {
            AddError(caption, QStringLiteral("Parameters were not filled."));
            lastFailed_ = true;
            return false;
        }
    }
    // The values found stay with the parameters' names.
    if (cut.dropComments && run.db->ThroughOdbcDriver())
        run.db->SetStatement(JoinSQLTokens(statement, run.dialect).trimmed(), paramCheck);
    return true;
}

QString TRunEngine::SeparateFileName(TRun& run)
{
    QString name = outName_.left(outName_.size() - run.ext.size()) + SafeFilePart(run.rec.DBID) + run.ext;
    // Two databases with the same identifier never overwrite each other.
    const QString key = name.toLower();
    auto owner = run.separateOwner.constFind(key);
    if (owner != run.separateOwner.constEnd() && *owner != run.ordinal) {
        const QString first = name;
        for (int n = 2;; ++n) {
            name = outName_.left(outName_.size() - run.ext.size()) + SafeFilePart(run.rec.DBID) +
                   QStringLiteral("_%1").arg(n) + run.ext;
            auto o = run.separateOwner.constFind(name.toLower());
            if (o == run.separateOwner.constEnd() || *o == run.ordinal) break;
        }
        notes_ += run.rec.DBID + QStringLiteral(":\r\n") + QStringLiteral("Written to ") + name +
                  QStringLiteral(", because ") + first + QStringLiteral(" holds the rows of another database.\r\n");
    }
    run.separateOwner.insert(name.toLower(), run.ordinal);
    return name;
}

void TRunEngine::ExportResult(TRun& run)
{
    if (outName_.isEmpty()) {
        // Nothing to write into: said once, never a file named ".xls".
        if (!run.outNameMissingReported) {
            AddError(DBCaption(run.rec.Number, run.rec.Name), QStringLiteral("Output file name required!"));
            run.outNameMissingReported = true;
        }
        lastFailed_ = true;
        return;
    }
    struct TClearPanels {
        TRunEngine* self;
        TRun& run;
        ~TClearPanels()
        {
            self->host_.SetStatusText(1, QString());
            self->host_.SetStatusText(2, QString());
            if (run.in.Separate) run.writer.reset();
        }
    } clear{this, run};

    // The one output file failed: said once, and nothing more goes in.
    if (!run.in.Separate && !run.outputFailed.isEmpty()) return;
    if (!run.writer) {
        run.writer = CreateExporter(run.in);
        if (!run.in.Separate) {
            run.writer->SetFileName(outName_);
            auto file = std::make_unique<TOutputFile>(outName_);
            try {
                file->Open();
            } catch (...) {
                run.writer.reset();
                NoteOutputFailed(outName_);
                throw;
            }
            run.outFile = std::move(file);
        }
    }
    // Text whose size follows its values gets it before a writer lays its
    // columns out by the fields.
    if (run.writer->SizesColumnsByFields()) {
        try {
            run.Q()->SizeFieldsFromData();
        } catch (const std::exception& e) {
            // Nothing of the result is written yet: say how much was read.
            const int64_t read = run.Q()->RowsReadBeforeFailure();
            throw ESarnError(ExceptionMessage(e) + kCRLF +
                             (read >= 0 ? QStringLiteral("The result stopped after %1 row(s) were read; they were "
                                                         "dropped, so the output file holds none of this result's "
                                                         "rows.")
                                              .arg(read)
                                        : QStringLiteral("The result stopped while it was read to size its fields; "
                                                         "the output file holds none of its rows.")));
        }
    }
    run.grid->SetDataSet(run.Q());
    if (!run.in.Separate) {
        run.grid->RebuildColumns();
        if (run.canAddColumns) {
            run.grid->MoveFieldToFront(QStringLiteral("DBNAME"));
            run.grid->MoveFieldToFront(QStringLiteral("DBNUM"));
        }
    }
    if (run.in.Separate || !run.writer->Active()) {
        run.writer->OnAfterWriteRow = [this](TKVExport* w) { AfterWriteRow(w); };
        run.writer->SetGrid(run.grid.get());
        run.writer->BuildDefaultMappings();
    } else {
        // The one file's columns are those of its first result: a later
        // result's columns beyond them are not written, and the summary says
        // which.
        QStringList unwritten;
        const QList<TExportMapping>& maps = run.writer->Mappings();
        for (int i = 0; i < run.Q()->FieldCount(); ++i) {
            const QString name = run.Q()->Fields()[i]->FieldName();
            const bool mapped = std::any_of(maps.cbegin(), maps.cend(), [&](const TExportMapping& m) {
                return m.FieldName.compare(name, Qt::CaseInsensitive) == 0;
            });
            if (!mapped) unwritten << name;
        }
        if (!unwritten.isEmpty())
            losses_ += run.caption + QStringLiteral(":\r\n") +
                       QStringLiteral("%1 column(s) not written, as the output file's columns are those of the first "
                                      "result: %2.")
                           .arg(unwritten.size())
                           .arg(unwritten.join(QStringLiteral(", "))) +
                       kCRLF;
    }
    host_.SetStatusText(2, QStringLiteral("Exporting..."));
    if (run.in.Separate) {
        const QString name = SeparateFileName(run);
        for (const auto& [what, kept] : kept_)
            if (SameFile(name, kept))
                throw ESarnError(QStringLiteral("The output file \"%1\" is %2 (\"%3\"), which a run never "
                                                "replaces; this database's rows were not written.")
                                     .arg(name, what, kept));
        struct TLossNote {
            TRunEngine* self;
            TRun& run;
            ~TLossNote() { self->NoteLosses(run.caption, run.writer.get()); }
        } note{this, run};
        resultFirstRow_ = 0;
        resultInOneFile_ = false;
        try {
            run.writer->SaveToFile(name);
        } catch (const EDatabaseError&) {
            // The database failed (a dropped connection): its file was not
            // put in place, but nothing is wrong with the output itself.
            throw;
        } catch (...) {
            NoteOutputFailed(name);
            throw;
        }
        if (!separateFiles_.contains(name))
            separateFiles_.append(name);
        else
            // One file per database: a later result of the same database
            // takes the place of the earlier one, which is said.
            losses_ += run.caption + QStringLiteral(":\r\n") +
                       QStringLiteral("The result of an earlier statement in %1 was replaced by a later one's.").arg(name) +
                       kCRLF;
        NoteOutputWritten(name);
        exported_ = true;
    } else {
        try {
            if (!run.writer->Active()) {
                run.writer->BeginExport();
                run.writer->StartExport(run.outFile->Device());
            }
            struct TLossNote {
                TRunEngine* self;
                TRun& run;
                ~TLossNote() { self->NoteLosses(run.caption, run.writer.get()); }
            } note{this, run};
            // The file holds whole results only: rows that stop in the
            // middle (a lost connection, a row the engine refuses, a damaged
            // table) are taken back, and the rows before stay. ESC is no
            // fault: what it stops keeps the rows written, said with their
            // number.
            run.writer->Mark();
            resultFirstRow_ = run.writer->RowsWritten();
            resultInOneFile_ = true;
            try {
                run.writer->ExportRows(run.outFile->Device());
            } catch (const std::exception& e) {
                if (run.outFile->Failed()) throw;
                const int read = run.writer->RowsSinceMark();
                // ESC is the user's own choice to stop, not a fault of the
                // result: the rows written so far stay (the help promises
                // them), and the summary says how many this result has there.
                if (escaped_ && stopReason_.isEmpty()) {
                    if (dynamic_cast<const TEscStop*>(&e)) throw;
                    throw ESarnError(ExceptionMessage(e) + kCRLF + EscStopText(read));
                }
                if (!run.writer->Rewind()) {
                    OutputFailed(run, ExceptionMessage(e) + kCRLF +
                                          QStringLiteral("The %1 row(s) of this result read before it stopped could "
                                                         "not be taken back from the output.")
                                              .arg(read));
                    return;
                }
                throw ESarnError(ExceptionMessage(e) + kCRLF +
                                 QStringLiteral("The result stopped after %1 row(s) were read; they were dropped, "
                                                "so the output file holds none of this result's rows.")
                                     .arg(read));
            }
        } catch (const std::exception& e) {
            // A write that failed (a full disk): the file can never be whole.
            if (run.outFile && run.outFile->Failed()) {
                OutputFailed(run, ExceptionMessage(e));
                return;
            }
            throw;
        }
    }
}

void TRunEngine::AfterWriteRow(TKVExport* w)
{
    if (w->RowsWritten() % 100 == 0) {
        host_.SetStatusText(1, QStringLiteral("Records done: ") + QString::number(w->RowsWritten()));
        host_.ProcessMessages();
    }
    // A run stopped from outside does not finish the export in progress, and
    // no file of it is put in place as if it were whole.
    if (!stopReason_.isEmpty())
        throw ESarnError(QStringLiteral("The export was not finished: the run was stopped by %1.").arg(stopReason_));
    // ESC stops the export in progress too, not only the databases after it:
    // a result of millions of rows would otherwise run to its end.
    if (escaped_) {
        const int written = w->RowsWritten() - resultFirstRow_;
        // In a file of its own the result is not put in place at all.
        throw TEscStop(resultInOneFile_ ? EscStopText(written)
                                        : QStringLiteral("The export was stopped by ESC after %1 row(s) of this "
                                                         "result; its file was not written.")
                                              .arg(written));
    }
}

QString TRunEngine::EscStopText(int written) const
{
    // Whether the result had rows beyond them is not known: the next one was
    // never read.
    return QStringLiteral("The export was stopped by ESC after %1 row(s) of this result; those rows are in the "
                          "output file, and the rows after them, if any, were not read.")
        .arg(written);
}

void TRunEngine::NoteOutputWritten(const QString& name)
{
    outputsFailed_.removeAll(name);
    if (!outputsWritten_.contains(name)) outputsWritten_.append(name);
}

void TRunEngine::NoteOutputFailed(const QString& name)
{
    if (name.isEmpty() || outputsWritten_.contains(name) || outputsFailed_.contains(name)) return;
    outputsFailed_.append(name);
}

void TRunEngine::OutputFailed(TRun& run, const QString& why)
{
    if (run.writer) {
        try {
            run.writer->EndExport();
        } catch (const std::exception&) {
        }
        run.writer.reset();
    }
    if (run.outFile) {
        run.outFile->Discard();
        run.outFile.reset();
    }
    lastFailed_ = true;
    NoteOutputFailed(outName_);
    if (!run.outputFailed.isEmpty()) return;
    run.outputFailed = why;
    AddError(outName_, QStringLiteral("The output file could not be written, so it was not put in place; the "
                                      "previous file (if any) is left as it was.\r\n") +
                           why);
}

void TRunEngine::WaitFor(const std::function<void()>& call, const dbengine::TWaitCancel& cancel, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // A wait begun while the run's thread is busy (from a call on it, or
    // from an event handled while waiting) gets a thread of its own.
    std::optional<TWorkerCall> own;
    TWorkerThread* shared = waitThread_ && !waitThread_->Busy() ? waitThread_ : nullptr;
    if (shared)
        shared->Start(call);
    else
        own.emplace(call);
    auto ended = [&](std::chrono::milliseconds slice) { return shared ? shared->WaitFor(slice) : own->WaitFor(slice); };
    auto abandon = [&] {
        if (shared)
            shared->Abandon();
        else
            own->Abandon();
    };
    // Left by an exception while the call still runs: it ends first, as a
    // thread of its own would be joined (the call uses the caller's frame).
    struct TEndFirst {
        TWorkerThread* thread;
        ~TEndFirst()
        {
            if (!thread || !thread->Busy()) return;
            while (!thread->WaitFor(std::chrono::milliseconds(100))) {
            }
            try {
                thread->Finish();
            } catch (...) {
            }
        }
    } endFirst{shared};
    bool cancelled = false;
    // A wait that ends by itself just after ESC is not cancelled: a local
    // database that connects at once keeps its rows.
    std::optional<std::chrono::steady_clock::time_point> stopSeen;
    while (true) {
        if (ended(std::chrono::milliseconds(25))) break;
        host_.ProcessMessages();
        if (timeoutSeconds > 0 && !cancelled && std::chrono::steady_clock::now() >= deadline) {
            cancelled = true;
            if (!cancel()) {
                abandon();
                throw EDatabaseError(
                    QStringLiteral("The server did not answer within %1 seconds (login time-out).").arg(timeoutSeconds - 1));
            }
        }
        if (!running_ && !stopSeen) stopSeen = std::chrono::steady_clock::now();
        if (stopSeen && !cancelled && std::chrono::steady_clock::now() - *stopSeen >= std::chrono::milliseconds(250)) {
            cancelled = true;
            waitCancelled_ = true;
            if (!cancel()) {
                // A connection attempt cannot be ended: it is left to finish
                // by itself, and the run goes on.
                abandon();
                throw EDatabaseError(QStringLiteral("Cancelled while waiting for the server to answer."));
            }
        }
    }
    if (shared)
        shared->Finish();
    else
        own->Finish();
}

void TRunEngine::Stop(const QString& reason)
{
    if (stopReason_.isEmpty()) stopReason_ = reason;
    running_ = false;
}

void TRunEngine::WriteStartLog(const TRunInput& input)
{
    logHead_.clear();
    if (input.LogFile.isEmpty()) return;
    logHead_ = QStringLiteral("Run started: ") +
               QLocale::system().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + kCRLF;
    if (!input.Command.isEmpty()) logHead_ += QStringLiteral("Command: ") + input.Command + kCRLF;
    logHead_ += kCRLF;
    try {
        safefile::WriteWhole(input.LogFile,
                             (logHead_ + QStringLiteral("The run has not finished: it is still running, or it was "
                                                        "stopped before its end.\r\n"))
                                 .toUtf8());
    } catch (const std::exception&) {
        // Said at the end, when the summary cannot be written either.
    }
}

void TRunEngine::OpenTempWithLogin(TRun& run, const std::function<void()>& open,
                                   const std::function<void(const QString&, const QString&)>& setLogin)
{
    try {
        open();
    } catch (const std::exception& e) {
        // Once more with the login dialog, when login prompts are on.
        if (!run.in.LoginPrompt) throw;
        TLoginRequest request;
        request.DBCaption = DBCaption(run.rec.Number, run.rec.Name);
        request.UserName = run.rec.User;
        request.LoginMessage = ExceptionMessage(e);
        const int result = OnLogin ? OnLogin(request) : int(mrCancel);
        if (result != mrOk) throw;
        setLogin(request.UserName, request.Password);
        open();
    }
}

void TRunEngine::AppendToTempTable(TRun& run)
{
    if (!run.db->TempTable()) throw ESarnError(QStringLiteral("The temporary table could not be created."));
    TDataSet& q = *run.Q();
    TDataSet& t = *run.db->TempTable();
    auto sizeOf = [&](const QString& fieldName) {
        const TFieldDefs& pd = host_.PathDataSet()->FieldDefs();
        const int i = pd.IndexOf(fieldName);
        const int size = i >= 0 ? pd.Items(i)->Size() : 0;
        return size < 1 ? 30 : size;
    };
    if (!run.tempReady) {
        TTempColumns columns;
        columns.AddDBNum = run.addDBNum;
        columns.AddDBName = run.addDBName;
        columns.DBNumSize = sizeOf(host_.PathInfo()->DBNumFieldName());
        columns.DBNameSize = sizeOf(host_.PathInfo()->DBNameFieldName());
        columns.DBFCodePage = run.in.DBFCodePage;
        columns.RowTexts = {run.rec.Number, run.rec.Name};
        run.db->CreateTemp(q, columns);
        t.Open();
        run.tempReady = true;
    } else if (!t.Active()) {
        t.Open();
    }
    const int k = (run.addDBNum ? 1 : 0) + (run.addDBName ? 1 : 0);
    // The table's columns that take the rows' values.
    const int width = t.FieldCount() - run.db->TempOrderColumns();
    const QString number = run.rec.Number.isEmpty() ? QStringLiteral("?") : run.rec.Number;
    const QString name = run.rec.Name.isEmpty() ? QStringLiteral("?") : run.rec.Name;
    if (q.IsEmpty()) {
        if (host_.AutoComplete() && run.addDBNum) {
            t.Append();
            t.Fields().Fields(0)->SetAsString(number);
            t.Post();
        }
        return;
    }
    // Every row of the result is read before the first goes in, so a result
    // whose rows stop in the middle leaves none of them in the table.
    int read = 0;
    try {
        for (q.First(); !q.Eof(); q.Next()) {
            if (++read % 1000 == 0) {
                host_.ProcessMessages();
                if (!running_) throw ESarnError(QStringLiteral("The reading of the result was stopped."));
            }
        }
    } catch (const std::exception& e) {
        throw ESarnError(ExceptionMessage(e) + kCRLF +
                         QStringLiteral("The result stopped after %1 row(s) were read; they were dropped, so the "
                                        "temporary table holds none of this result's rows.")
                             .arg(read));
    }
    int dropped = 0;
    int copied = 0;
    QString firstWhy;
    const bool takesValuesAsGiven = run.db->TempTakesValuesAsGiven();
    // The table has the first database's columns: a later result's columns
    // beyond them are not stored, and the summary says which.
    if (q.FieldCount() > width - k) {
        QStringList unstored;
        for (int i = std::max(0, width - k); i < q.FieldCount(); ++i) unstored << q.Fields().Fields(i)->FieldName();
        losses_ += run.caption + QStringLiteral(":\r\n") +
                   QStringLiteral("%1 column(s) not written, as the temporary table's columns are those of the first "
                                  "result: %2.")
                       .arg(unstored.size())
                       .arg(unstored.join(QStringLiteral(", "))) +
                   kCRLF;
    }
    int nonFinite = 0;
    int rounded = 0, roundedScale = 0;
    const bool scaled = run.db->TempDecimalsHaveAScale();
    auto isNonFinite = [&](int i) {
        const TField* f = q.Fields().Fields(i);
        return f->DataType() == ftFloat && !f->IsNull() && !std::isfinite(f->AsFloat());
    };
    auto hasNonFinite = [&] {
        for (int i = 0; i < q.FieldCount(); ++i)
            if (isNonFinite(i)) return true;
        return false;
    };
    auto fill = [&](bool leaveNonFiniteEmpty) {
        // Counted once the row is in.
        int rowRounded = 0, rowNonFinite = 0;
        t.Append();
        if (run.addDBNum) t.Fields().Fields(0)->SetAsString(number);
        if (run.addDBName) t.Fields().Fields(k - 1)->SetAsString(name);
        for (int i = 0; i < q.FieldCount() && k + i < width; ++i) {
            TField* from = q.Fields().Fields(i);
            TField* to = t.Fields().Fields(k + i);
            if (leaveNonFiniteEmpty && isNonFinite(i)) {
                ++rowNonFinite;
                continue;
            }
            // A decimal goes over as its digits, never through a double.
            if ((from->DataType() == ftBCD || from->DataType() == ftFMTBcd) && !from->IsNull()) {
                const QByteArray digits = from->AsBytes();
                // The table's column rounds decimals past its scale (a later
                // database's 1.23456 in a NUMERIC(18,4) of the first one's).
                if (scaled && (to->DataType() == ftBCD || to->DataType() == ftFMTBcd) && to->Precision() > 0 &&
                    DecimalPlaces(digits) > std::max(0, to->Size())) {
                    ++rowRounded;
                    roundedScale = std::max(0, to->Size());
                }
                to->SetAsString(QString::fromLatin1(digits));
            } else {
                to->SetValue(from->Value());
            }
        }
        t.Post();
        rounded += rowRounded;
        nonFinite += rowNonFinite;
    };
    // Values no field of their type holds (the table's columns are the
    // result's): left empty in the table, and said, one line a column.
    struct TLeft {
        int64_t first = 0, last = 0, count = 0;
        QString text;
    };
    std::vector<TLeft> left(size_t(q.FieldCount()));
    auto noteUnheld = [&] {
        for (int i = 0; i < q.FieldCount(); ++i) {
            if (const TRowStore::TUnheld* u = q.Fields().Fields(i)->Unheld()) {
                TLeft& l = left[size_t(i)];
                if (l.count++ == 0) {
                    l.first = u->resultRow;
                    l.text = QString::fromUtf8(u->text.data(), qsizetype(u->text.size()));
                }
                l.last = u->resultRow;
            }
        }
    };
    for (q.First(); !q.Eof(); q.Next()) {
        // A stop (ESC, a signal) ends the filling within moments, not when
        // the last row is in.
        if (++copied % 100 == 0) {
            host_.ProcessMessages();
            if (!running_) throw ESarnError(QStringLiteral("The filling of the temporary table was stopped."));
        }
        try {
            noteUnheld();
            if (takesValuesAsGiven) {
                QList<QVariant> values;
                if (run.addDBNum) values << number;
                if (run.addDBName) values << name;
                for (int i = 0; i < q.FieldCount() && k + i < width; ++i) values << TempValueAsGiven(q, i);
                while (values.size() < width) values << QVariant();
                run.db->InsertTempRow(values);
                continue;
            }
            fill(false);
        } catch (const std::exception& e) {
            if (t.State() != dsBrowse) t.Cancel();
            // A double the table's column cannot hold (NaN or an infinity
            // in a MariaDB double) costs that value, not the row.
            bool stored = false;
            if (hasNonFinite()) {
                try {
                    fill(true);
                    stored = true;
                } catch (const std::exception&) {
                    if (t.State() != dsBrowse) t.Cancel();
                }
            }
            if (!stored && dropped++ == 0) firstWhy = ExceptionMessage(e);
        }
    }
    if (rounded > 0)
        losses_ += run.caption + QStringLiteral(":\r\n") +
                   QStringLiteral("%1 decimal(s) had more decimals than the temporary table's column holds and were "
                                  "rounded to %2 decimal(s).")
                       .arg(rounded)
                       .arg(roundedScale) +
                   kCRLF;
    if (nonFinite > 0)
        losses_ += run.caption + QStringLiteral(":\r\n") +
                   QStringLiteral("%1 infinite or not-a-number value(s) the temporary table's column could not hold "
                                  "were left empty.")
                       .arg(nonFinite) +
                   kCRLF;
    for (int i = 0; i < q.FieldCount(); ++i) {
        const TLeft& l = left[size_t(i)];
        if (l.count == 0) continue;
        QString line = QStringLiteral("Row %1, column %2: the database gave \"%3\", which no field of the column's type "
                                      "holds (the value was left empty in the temporary table)")
                           .arg(l.first)
                           .arg(q.Fields().Fields(i)->FieldName(), l.text);
        if (l.count == 2)
            line += QStringLiteral("; so was 1 more value of this column, in row %1").arg(l.last);
        else if (l.count > 2)
            line += QStringLiteral("; so were %1 more values of this column, the last in row %2").arg(l.count - 1).arg(l.last);
        AddError(DBCaption(run.rec.Number, run.rec.Name), line);
        lastFailed_ = true;
    }
    if (dropped > 0)
        AddError(DBCaption(run.rec.Number, run.rec.Name),
                 QStringLiteral("%1 row(s) could not be stored in the temporary table: ").arg(dropped) + firstWhy);
}

void TRunEngine::FinishRun(TRun& run)
{
    if (run.in.Separate) return;
    run.Q()->Close();
    if (run.db->TempTable()) {
        ExportTempTable(run);
    } else if (run.writer && run.writer->Active() && run.outFile) {
        if (!stopReason_.isEmpty()) {
            // Stopped from outside (a signal): the previous file stays.
            OutputFailed(run, QStringLiteral("The run was stopped (%1) before its end.").arg(stopReason_));
            return;
        }
        try {
            run.writer->FinishExport(run.outFile->Device());
            NoteLosses(QStringLiteral("Output file"), run.writer.get());
            run.writer.reset();
            run.outFile->Commit();
            run.outFile.reset();
            NoteOutputWritten(outName_);
            exported_ = true;
        } catch (const std::exception& e) {
            OutputFailed(run, ExceptionMessage(e));
        }
    }
}

void TRunEngine::ExportTempTable(TRun& run)
{
    run.db->TempTable()->Close();
    if (!run.db->TempExists()) return;
    if (outName_.isEmpty()) {
        AddError(QStringLiteral("Temporary table"), QStringLiteral("Output file name required!"));
        return;
    }
    run.db->QueryTemp();
    TDataSet& q = *run.Q();
    run.db->SetStatement(run.db->TempSelectStatement(), false);
    try {
        q.Open();
    } catch (const std::exception& e) {
        const QString first = ExceptionMessage(e);
        if (!first.toLower().contains(QLatin1String("not exist"))) {
            AddError(QStringLiteral("Temporary table"), first);
            return;
        }
        run.db->SetStatement(QStringLiteral("select * from \"") + run.db->TempSqlName() + QLatin1Char('"'), false);
        q.Open();
    }
    if (!q.Active()) return;
    struct TClear {
        TRunHost& host;
        ~TClear()
        {
            host.SetStatusText(1, QString());
            host.SetStatusText(2, QString());
        }
    } clear{host_};
    run.writer = CreateExporter(run.in);
    run.writer->OnAfterWriteRow = [this](TKVExport* w) { AfterWriteRow(w); };
    run.grid->SetDataSet(&q);
    run.grid->RebuildColumns();
    run.writer->SetGrid(run.grid.get());
    run.writer->BuildDefaultMappings();
    exported_ = true;
    host_.SetStatusText(2, QStringLiteral("Exporting..."));
    resultFirstRow_ = 0;
    resultInOneFile_ = false;
    try {
        run.writer->SaveToFile(outName_);
    } catch (...) {
        NoteLosses(QStringLiteral("Temporary table"), run.writer.get());
        NoteOutputFailed(outName_);
        throw;
    }
    NoteOutputWritten(outName_);
    NoteLosses(QStringLiteral("Temporary table"), run.writer.get());
    run.writer.reset();
}

void TRunEngine::FreeRun(TRun& run)
{
    host_.SetBusyCursor(false);
    run.writer.reset();
    run.outFile.reset();
    if (!run.db) return;
    run.db->Query()->Close();
    if (run.tempObjectsMade) {
        try {
            if (run.db->TempTable()) run.db->TempTable()->Close();
            if (run.db->TempExists()) run.db->DropTemp();
        } catch (const std::exception& e) {
            notes_ += QStringLiteral("The temporary table ") + run.db->TempTableName() +
                      QStringLiteral(" could not be dropped: ") + ExceptionMessage(e) + kCRLF;
        }
        run.db->FreeTemp();
    }
    run.db.reset();
}

namespace {

// A time format without its time zone: each run of "t" left out with the
// ASCII white space before it.
QString WithoutTimeZone(const QString& format)
{
    const auto space = [](QChar ch) {
        return ch == QLatin1Char(' ') || (ch >= QLatin1Char('\t') && ch <= QLatin1Char('\r'));
    };
    QString out;
    for (qsizetype i = 0; i < format.size();) {
        qsizetype j = i;
        while (j < format.size() && space(format.at(j))) ++j;
        if (j < format.size() && format.at(j) == QLatin1Char('t')) {
            while (j < format.size() && format.at(j) == QLatin1Char('t')) ++j;
        } else if (j == i) {
            out += format.at(j++);
        } else {
            out += format.mid(i, j - i);
        }
        i = j;
    }
    return out;
}

}  // namespace

void TRunEngine::ShowRunSummary(TRun& run)
{
    // A stop asked while the last write waited (a pipe whose reader stalled)
    // ended that write; the summary names it too.
    host_.ProcessMessages();
    Beeper().Beep();
    // The time of day in the system's format, without a time zone.
    QString timeFormat = QLocale::system().timeFormat(QLocale::LongFormat);
    timeFormat = WithoutTimeZone(timeFormat);
    QString text = QStringLiteral("Process has been finished: ") +
                   QLocale::system().toString(QTime::currentTime(), timeFormat.trimmed());
    if (aborted_) text += QStringLiteral(" (Aborted)");
    if (!stopReason_.isEmpty()) text += QStringLiteral("\r\nThe run was stopped by ") + stopReason_ + QLatin1Char('.');
    text += QStringLiteral("\r\nDatabases have been passed: ") + QString::number(passed_);
    if (!errors_.isEmpty())
        text += QStringLiteral("\r\n\r\nThere were errors during query execution:\r\n\r\n") + errors_;
    if (!losses_.isEmpty())
        text += QStringLiteral("\r\n\r\nValues the output format could not hold:\r\n\r\n") + losses_;
    if (!notes_.isEmpty()) text += QStringLiteral("\r\n\r\nNotes:\r\n\r\n") + notes_;
    if (!fatal_.isEmpty()) text += QStringLiteral("\r\n\r\nThe run was stopped by an error:\r\n\r\n") + fatal_ + kCRLF;
    // Where the rows went, and which output could not be opened or written,
    // in a paragraph of its own at the end (the summary's line-end habit kept).
    QStringList outputs;
    if (outputsWritten_.size() == 1)
        outputs << QStringLiteral("Output file: ") + outputsWritten_.first();
    else if (outputsWritten_.size() > 1)
        outputs << QStringLiteral("Output files (%1):").arg(outputsWritten_.size()) << outputsWritten_;
    for (const QString& name : outputsFailed_)
        outputs << QStringLiteral("The output file could not be opened or written: ") + name;
    if (!outputs.isEmpty()) {
        const bool endsLine = text.endsWith(kCRLF);
        text += (endsLine ? kCRLF : kCRLF + kCRLF) + outputs.join(kCRLF) + (endsLine ? kCRLF : QString());
    }
    summary_ = text;
    const bool quiet = run.in.CloseWhenDone && !lastFailed_ && fatal_.isEmpty() && losses_.isEmpty();
    if (!quiet) ShowPromptCaption(pbInformation, text, ApplicationTitle());
    if (!run.in.LogFile.isEmpty()) {
        try {
            // As the outputs are: the previous log stays unless the new one is whole.
            safefile::WriteWhole(run.in.LogFile, (logHead_ + text).toUtf8());
        } catch (const std::exception& e) {
            logFailed_ = true;
            ShowPrompt(pbError, QStringLiteral("The log file cannot be written: ") + ExceptionMessage(e));
        }
    }
}
