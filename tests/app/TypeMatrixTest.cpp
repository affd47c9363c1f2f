// The values of every kind of column arrive in the program's output exactly
// as the engine holds them: one type matrix on SQLite (through its ODBC
// driver), the private PostgreSQL and the private MariaDB server, run by the
// program in batch mode into CSV, XML and DBF and compared value for value
// with what the engine's own client (sqlite3, psql, mariadb) prints for the
// same query; the XML is read back with Python's XML parser, the DBF with
// dbfread. What a DBF cannot hold (letters beyond its code page, NULL in a
// character field, empty text in a memo field, the time of a date-and-time)
// is said in the run's summary.
#include "ADODB.h"
#include "SqlFixtures.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

const auto SqliteConn = testenv::SqliteConnection;
const auto Exec = testenv::ExecSQL;

using TResult = testenv::TProgramResult;

TResult RunSarn(const QStringList& arguments, const QString& home)
{
    return testenv::RunProgram(arguments, home, {QStringLiteral("LC_ALL=C")});
}

// A cell of either side: null, or its text.
struct TCell {
    bool null = false;
    QString text;
};
using TRows = QList<QList<TCell>>;

// RFC 4180 rows of the program's CSV (the first row is the titles).
TRows ParseCsv(const QString& s)
{
    TRows rows;
    QList<TCell> row;
    TCell cell;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < s.size() && s[i + 1] == QLatin1Char('"')) {
                    cell.text += c;
                    ++i;
                } else
                    quoted = false;
            } else
                cell.text += c;
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = any = true;
        } else if (c == QLatin1Char(',')) {
            cell.null = !any && cell.text.isEmpty();
            row << cell;
            cell = TCell();
            any = false;
        } else if (c == QLatin1Char('\r')) {
        } else if (c == QLatin1Char('\n')) {
            cell.null = !any && cell.text.isEmpty();
            row << cell;
            rows << row;
            row.clear();
            cell = TCell();
            any = false;
        } else {
            cell.text += c;
            any = true;
        }
    }
    return rows;
}

// sqlite3 in quote mode: 'text' with '' doubled, X'hex', NULL, numbers.
TRows ParseSqliteQuote(const QString& s)
{
    TRows rows;
    for (const QString& line : s.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QList<TCell> row;
        qsizetype i = 0;
        while (i <= line.size()) {
            TCell cell;
            if (i < line.size() && line[i] == QLatin1Char('\'')) {
                ++i;
                while (i < line.size()) {
                    if (line[i] == QLatin1Char('\'')) {
                        if (i + 1 < line.size() && line[i + 1] == QLatin1Char('\'')) {
                            cell.text += QLatin1Char('\'');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    cell.text += line[i++];
                }
            } else if (i + 1 < line.size() && line[i] == QLatin1Char('X') && line[i + 1] == QLatin1Char('\'')) {
                const qsizetype end = line.indexOf(QLatin1Char('\''), i + 2);
                cell.text = QStringLiteral("0x") + line.mid(i + 2, end - i - 2).toUpper();
                i = end + 1;
            } else {
                qsizetype end = line.indexOf(QLatin1Char(','), i);
                if (end < 0) end = line.size();
                cell.text = line.mid(i, end - i);
                cell.null = cell.text == QLatin1String("NULL");
                i = end;
            }
            row << cell;
            ++i;  // the comma
        }
        rows << row;
    }
    return rows;
}

// Tab- (mariadb -B) or unit-separator- (psql -A) separated rows; `nullText`
// marks NULL; mariadb's backslash escapes undone when `escapes`.
TRows ParseSeparated(const QString& s, QChar separator, const QString& nullText, bool escapes)
{
    TRows rows;
    for (const QString& line : s.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QList<TCell> row;
        for (const QString& raw : line.split(separator)) {
            TCell cell;
            cell.null = raw == nullText;
            if (!cell.null) {
                if (escapes) {
                    for (qsizetype i = 0; i < raw.size(); ++i) {
                        if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
                            const QChar n = raw[++i];
                            cell.text += n == QLatin1Char('t') ? QChar('\t') : n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('0') ? QChar(0) : n;
                        } else
                            cell.text += raw[i];
                    }
                } else
                    cell.text = raw;
            }
            row << cell;
        }
        rows << row;
    }
    return rows;
}

// How a column's two texts are compared.
enum TKind { kText, kExactNumber, kDouble, kBool, kDate, kTimestamp, kBinary };

QString Trimmed(QString s)
{
    // A decimal without the zeros that end its fraction.
    if (s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
        while (s.endsWith(QLatin1Char('0'))) s.chop(1);
        if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    }
    if (s == QLatin1String("-0")) s = QStringLiteral("0");
    return s;
}

// The output format a program's cell comes from.
enum TFormat { fCsv, fXml, fDbf };

// A text as a DBF in code page 866 holds it: every letter the page lacks
// (anything beyond ASCII but Cyrillic) as "?".
QString InCodePage866(const QString& text)
{
    QString out;
    for (char32_t c : text.toUcs4()) {
        const bool held = c < 0x80 || (c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451;
        out += held ? QString::fromUcs4(&c, 1) : QStringLiteral("?");
    }
    return out;
}

::testing::AssertionResult Same(TKind kind, const TCell& program, const TCell& client, TFormat format = fCsv)
{
    auto fail = [&](const char* why) {
        return ::testing::AssertionFailure() << why << ": program [" << program.text.left(80).toStdString() << "]"
                                             << (program.null ? " (null)" : "") << " client ["
                                             << client.text.left(80).toStdString() << "]" << (client.null ? " (null)" : "");
    };
    // mariadb --binary-as-hex prints a NULL BIT as "0x".
    const bool clientNull = client.null || (kind == kBool && client.text == QLatin1String("0x"));
    // A DBF has no NULL text and no empty memo: both read back as empty or
    // as nothing (the summary says so).
    if (format == fDbf && kind == kText && (clientNull || client.text.isEmpty()))
        return program.null || program.text.isEmpty() ? ::testing::AssertionSuccess() : fail("empty text");
    // The CSV writer quotes every text, NULL included: a null text is "".
    // XML and DBF have NULLs of their own.
    if (clientNull)
        return (format == fCsv ? program.text.isEmpty() : program.null) ? ::testing::AssertionSuccess() : fail("null");
    // mariadb --binary-as-hex prints NULL and empty bytes alike, as "0x".
    if (kind == kBinary && client.text == QLatin1String("0x"))
        return program.null || program.text.isEmpty() || program.text == QLatin1String("0x") ? ::testing::AssertionSuccess()
                                                                                              : fail("empty bytes");
    if (program.null) return fail("null");
    if (format == fDbf) {
        switch (kind) {
        case kText:
            return program.text == InCodePage866(client.text) ? ::testing::AssertionSuccess() : fail("text in code page 866");
        case kDate:
            return program.text == client.text ? ::testing::AssertionSuccess() : fail("date");
        case kTimestamp:  // the date; the summary says the time was left out
            return program.text == client.text.left(10) ? ::testing::AssertionSuccess() : fail("date of a timestamp");
        default:
            break;
        }
    }
    switch (kind) {
    case kText:
        return program.text == client.text ? ::testing::AssertionSuccess() : fail("text");
    case kExactNumber:
        return Trimmed(program.text) == Trimmed(client.text) ? ::testing::AssertionSuccess() : fail("number");
    case kDouble: {
        bool ok1 = false, ok2 = false;
        const double a = program.text.toDouble(&ok1), b = client.text.toDouble(&ok2);
        if (!ok1 || !ok2 || std::memcmp(&a, &b, sizeof a) != 0) return fail("double");
        // The program's text is the shortest one that reads back as the value.
        const QString shortest = QLocale::c().toString(a, 'g', QLocale::FloatingPointShortest);
        bool ok3 = false;
        const double c = shortest.toDouble(&ok3);
        if (!ok3 || c != a) return fail("shortest");
        return ::testing::AssertionSuccess();
    }
    case kBool: {
        const bool t = client.text == QLatin1String("t") || client.text == QLatin1String("1") || client.text == QLatin1String("0x01");
        return program.text == (t ? QLatin1String("True") : QLatin1String("False")) ? ::testing::AssertionSuccess() : fail("boolean");
    }
    case kDate: {
        const QDate d = QLocale::c().toDate(program.text, QLocale::c().dateFormat(QLocale::ShortFormat));
        return d.isValid() && d == QDate::fromString(client.text, Qt::ISODate) ? ::testing::AssertionSuccess() : fail("date");
    }
    case kTimestamp: {
        const QLocale c = QLocale::c();
        QString fmt = c.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + c.timeFormat(QLocale::LongFormat);
        fmt.remove(QLatin1Char('t'));
        QDateTime a = c.toDateTime(program.text, fmt.trimmed());
        if (!a.isValid()) a = QDateTime(c.toDate(program.text, c.dateFormat(QLocale::ShortFormat)), QTime(0, 0));
        const QDateTime b = QDateTime::fromString(client.text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return a.isValid() && a == b ? ::testing::AssertionSuccess() : fail("timestamp");
    }
    case kBinary: {
        QString want = client.text;
        if (want.startsWith(QLatin1String("\\x"))) want = QStringLiteral("0x") + want.mid(2);
        if (want == QLatin1String("0x")) want.clear();
        return program.text.compare(want, Qt::CaseInsensitive) == 0 ? ::testing::AssertionSuccess() : fail("binary");
    }
    }
    return fail("kind");
}

class TypeMatrix : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
    }

    // Runs `select` over the one database through the program into CSV (or
    // XML, or DBF in code page 866); the rows as read back.
    TRows RunProgram(const QString& conStr, const QString& select, TResult* result = nullptr, TFormat format = fCsv)
    {
        const QString paths = dir.filePath(QStringLiteral("paths.db"));
        QFile::remove(paths);
        Exec(SqliteConn(paths), {QStringLiteral("create table dbs (num varchar(5), name varchar(30), constr varchar(250))"),
                                 QStringLiteral("insert into dbs values ('1', 'one', '%1')").arg(QString(conStr).replace(QLatin1Char('\''), QStringLiteral("''")))});
        const QString sqlFile = dir.filePath(QStringLiteral("q.sql"));
        testenv::WriteFile(sqlFile, select.toUtf8());
        const QString ext = format == fCsv ? QStringLiteral("csv") : format == fXml ? QStringLiteral("xml") : QStringLiteral("dbf");
        const QString out = dir.filePath(QStringLiteral("out.") + ext);
        QFile::remove(out);
        const TResult r = RunSarn({QStringLiteral("/pathdbconstring=") + SqliteConn(paths), QStringLiteral("/pathdbtable=dbs"),
                                   QStringLiteral("/pathdbadoconstringfieldname=constr"), QStringLiteral("/sqlfile=") + sqlFile,
                                   QStringLiteral("/destformat=") + ext, QStringLiteral("/dbfcodepage=DBASE RUS CP866"),
                                   QStringLiteral("/destfilename=") + out,
                                   QStringLiteral("/logfilename=") + dir.filePath(QStringLiteral("run.log"))},
                                  dir.path());
        if (result) *result = r;
        else EXPECT_EQ(r.status, 0) << r.output.toStdString() << testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))).toStdString();
        if (format == fCsv) {
            TRows rows = ParseCsv(QString::fromUtf8(testenv::ReadFile(out)));
            if (!rows.isEmpty()) rows.removeFirst();  // titles
            return rows;
        }
        // Every row as a JSON list: null, or the value's text (binary values
        // as 0x and hex, numbers of a DBF as their text, dates ISO).
        const QString script = format == fXml
            ? QStringLiteral("import sys, json, xml.etree.ElementTree as E\n"
                             "d = E.parse(sys.argv[1]).getroot()\n"
                             "names = [f.get('attrname') for f in d.iter('FIELD')]\n"
                             "for r in d.iter('ROW'): print(json.dumps([r.get(n) for n in names]))\n")
            // dbfread takes a dBase IV memo's length for that of its data
            // and ends it at the first byte 0x1F: memos are read here by
            // the format itself (block number, FF FF 08 00, length of data
            // and header, data; a text ends in a zero byte).
            : QStringLiteral("import sys, os, json, struct, dbfread\n"
                             "name = sys.argv[1][:-4] + '.dbt'\n"
                             "dbt = open(name, 'rb').read() if os.path.exists(name) else b''\n"
                             "class P(dbfread.FieldParser):\n"
                             " def parseN(self, field, data):\n"
                             "  t = data.strip(b' \\x00').decode()\n"
                             "  return None if t == '' else t\n"
                             " def memo(self, data):\n"
                             "  t = data.strip(b' \\x00')\n"
                             "  if not t: return None\n"
                             "  at = int(t) * 512\n"
                             "  assert dbt[at:at + 4] == b'\\xff\\xff\\x08\\x00'\n"
                             "  n = struct.unpack('<I', dbt[at + 4:at + 8])[0] - 8\n"
                             "  return dbt[at + 8:at + 8 + n]\n"
                             " def parseB(self, field, data):\n"
                             "  return self.memo(data)\n"
                             " def parseM(self, field, data):\n"
                             "  m = self.memo(data)\n"
                             "  if m is None: return None\n"
                             "  if m.endswith(b'\\x00'): m = m[:-1]\n"
                             "  return self.decode_text(m)\n"
                             "def text(v):\n"
                             " if v is None: return None\n"
                             " if isinstance(v, bytes): return '0x' + v.hex().upper() if v else ''\n"
                             " if hasattr(v, 'isoformat'): return v.isoformat()\n"
                             " return str(v)\n"
                             "for r in dbfread.DBF(sys.argv[1], parserclass=P): print(json.dumps([text(v) for v in r.values()]))\n");
        const QString scriptFile = dir.filePath(QStringLiteral("read.py"));
        testenv::WriteFile(scriptFile, script.toUtf8());
        QString printed;
        EXPECT_EQ(testenv::RunCommand(QStringLiteral("/usr/bin/python3 '%1' '%2'").arg(scriptFile, out), &printed), 0)
            << printed.left(2000).toStdString();
        TRows rows;
        for (const QString& line : printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QList<TCell> row;
            for (const QJsonValue v : QJsonDocument::fromJson(line.toUtf8()).array()) row << TCell{v.isNull(), v.toString()};
            rows << row;
        }
        return rows;
    }

    QString Log() { return QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log")))); }

    // The same select into XML and DBF: every value as the client shows it,
    // and in the summary what the DBF could not hold.
    void CompareXmlAndDbf(const QString& conStr, const QString& select, const TRows& client, const QList<TKind>& kinds,
                          const QStringList& dbfNotes)
    {
        for (const TFormat format : {fXml, fDbf}) {
            SCOPED_TRACE(format == fXml ? "XML" : "DBF");
            TResult r;
            const TRows program = RunProgram(conStr, select, &r, format);
            Compare(program, client, kinds, format);
            const QString log = Log();
            // What a format could not hold ends the run with status 1.
            EXPECT_EQ(r.status, format == fDbf && !dbfNotes.isEmpty() ? 1 : 0) << r.output.toStdString();
            for (const QString& note : format == fDbf ? dbfNotes : QStringList())
                EXPECT_TRUE(log.contains(note)) << note.toStdString() << "\n" << log.toStdString();
            if (format == fXml) { EXPECT_FALSE(log.contains(QStringLiteral("errors"))) << log.toStdString(); }
        }
    }

    void Compare(const TRows& program, const TRows& client, const QList<TKind>& kinds, TFormat format = fCsv)
    {
        ASSERT_EQ(program.size(), client.size());
        for (int r = 0; r < program.size(); ++r) {
            ASSERT_EQ(program[r].size(), kinds.size()) << "row " << r;
            ASSERT_EQ(client[r].size(), kinds.size()) << "row " << r;
            for (int c = 0; c < kinds.size(); ++c)
                EXPECT_TRUE(Same(kinds[c], program[r][c], client[r][c], format)) << "row " << r << " column " << c;
        }
    }

    QString Client(const QString& command)
    {
        QString output;
        EXPECT_EQ(testenv::RunCommand(command, &output), 0) << output.left(2000).toStdString();
        return output;
    }

    // Text of every kind: Cyrillic, CJK, an emoji, and about a megabyte.
    static QString Mixed() { return QStringLiteral("Привет, 你好 😀 \"q\" 'a'"); }
    static QString Long() { return QString(350000, QChar(0x0436)) + QStringLiteral("世界😀end"); }
    static QString AllBytesHex()
    {
        QByteArray b;
        for (int i = 0; i < 256; ++i) b.append(char(i));
        return QString::fromLatin1(b.toHex());
    }
    QTemporaryDir dir;
};

// The sqlite3 shell in quote mode gives reals with 20 significant digits,
// which read back as the stored double.
TEST_F(TypeMatrix, SqliteFilesEqualTheSqlite3Shell)
{
    const QString db = dir.filePath(QStringLiteral("m.db"));
    Exec(SqliteConn(db),
         {QStringLiteral("create table tm (id integer, i8 bigint, d double, n numeric(30,10), bo boolean, s varchar(10), "
                         "dt date, tx text, big text, bin blob, bin16 blob(16), e text)"),
          QStringLiteral("insert into tm values (1, 9223372036854775807, 3.141592653589793, 12345678901234567890.0123456789, 1, 'a', "
                         "'9999-12-31', '%1', '%2', x'%3', x'00ff80', '')")
              .arg(Mixed().replace(QLatin1Char('\''), QStringLiteral("''")), Long(), AllBytesHex()),
          QStringLiteral("insert into tm values (2, -9223372036854775808, -0.0, -0.0000000001, 0, 'b', '0001-01-01', 'x', '', x'', x'', null)"),
          QStringLiteral("insert into tm values (3, 0, 0.30000000000000004, 0, 0, 'c', '1900-01-01', null, null, null, null, null)")});
    const QString select = QStringLiteral("select id, i8, d, n, bo, s, dt, tx, big, bin, bin16, e from tm order by id");
    const TRows program = RunProgram(SqliteConn(db), select);
    const TRows client = ParseSqliteQuote(Client(QStringLiteral("sqlite3 -batch -cmd '.mode quote' '%1' '%2'").arg(db, select)));
    const QList<TKind> kinds{kExactNumber, kExactNumber, kDouble, kDouble, kExactNumber, kText, kText, kText, kText, kBinary, kBinary, kText};
    Compare(program, client, kinds);
    CompareXmlAndDbf(SqliteConn(db), select, client, kinds,
                     {QStringLiteral("character(s) outside the file's code page were written as \"?\"."),
                      QStringLiteral("NULL text(s) were written as empty text: a character field holds no NULL."),
                      QStringLiteral("empty text(s) were written as NULL: a memo field holds no empty text.")});
}

// A SQLite file named by the SQLite3 ODBC driver's string is read by the
// program's own SQLite engine as SQLite stores it; with an option only the
// driver has, the same string goes through the driver. Every format is
// written from the type matrix as stored: the text formats hold each real
// with all its digits, text as stored and blobs in hex, and a run says
// nothing but what a format could not hold.
TEST_F(TypeMatrix, SqliteFilesWriteEveryFormatAsStored)
{
    const QString db = dir.filePath(QStringLiteral("same.db"));
    const QStringList declared = {"integer", "int", "bigint", "smallint", "tinyint", "int unsigned", "numeric",
                                  "numeric(10,2)", "decimal(8,3)", "real", "double", "float", "boolean", "bit",
                                  "date", "datetime", "timestamp", "time", "text", "text(100)", "varchar(10)",
                                  "char(5)", "varchar(300)", "varchar", "clob", "blob", "varbinary(8)", "guid", ""};
    QStringList cols, rows;
    for (int i = 0; i < declared.size(); ++i) cols << QStringLiteral("c%1 %2").arg(i).arg(declared[i]);
    const QStringList values = {"1", "-5", "9223372036854775807", "2.5", "0.30000000000000004", "'abc'", "''",
                                "'2024-02-29'", "'2024-02-29 13:45:12.345'", "'13:45:12'", "'true'", "x'00ff41'",
                                "null", "'Zürich € 😀 \"q\" <&>'", "'a' || char(13, 10) || 'b'", "'1.9'"};
    QStringList statements = {QStringLiteral("create table m (%1)").arg(cols.join(QStringLiteral(", ")))};
    for (const QString& v : values) {
        QStringList row;
        for (int i = 0; i < declared.size(); ++i) row << v;
        statements << QStringLiteral("insert into m values (%1)").arg(row.join(QStringLiteral(", ")));
    }
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        for (const QString& st : statements) ASSERT_EQ(sqlite3_exec(h, st.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << st.toStdString();
        sqlite3_close(h);
    }
    const QString direct = SqliteConn(db);
    const QString driver = SqliteConn(db) + QStringLiteral(";SyncPragma=NORMAL");
    ASSERT_EQ(RouteConnectionString(direct).kind, TADORoute::rkSqlite);
    ASSERT_EQ(RouteConnectionString(driver).kind, TADORoute::rkOdbc);
    const QString select = QStringLiteral("select *, c0 + 1 as plus, c18 || 'x' as joined from m");
    auto run = [&](const QString& conStr, const QString& format, const QString& name, QString* log) {
        const QString paths = dir.filePath(QStringLiteral("paths-%1.db").arg(name));
        QFile::remove(paths);
        Exec(SqliteConn(paths), {QStringLiteral("create table dbs (num varchar(5), name varchar(30), constr varchar(250))"),
                                 QStringLiteral("insert into dbs values ('1', 'one', '%1')").arg(conStr)});
        testenv::WriteFile(dir.filePath(QStringLiteral("q.sql")), select.toUtf8());
        QDir(dir.path()).mkpath(name + QLatin1Char('-') + format);
        const QString out = dir.filePath(name + QLatin1Char('-') + format + QStringLiteral("/out.") + format);
        const QString logFile = dir.filePath(name + QLatin1Char('-') + format + QStringLiteral(".log"));
        const TResult r = RunSarn({QStringLiteral("/pathdbconstring=") + SqliteConn(paths), QStringLiteral("/pathdbtable=dbs"),
                                   QStringLiteral("/pathdbadoconstringfieldname=constr"),
                                   QStringLiteral("/sqlfile=") + dir.filePath(QStringLiteral("q.sql")),
                                   QStringLiteral("/destformat=") + format, QStringLiteral("/destfilename=") + out,
                                   QStringLiteral("/logfilename=") + logFile},
                                  dir.path());
        *log = QString::fromUtf8(testenv::ReadFile(logFile));
        if (name != QLatin1String("direct")) return testenv::ReadFile(out);
        // Status 1: the blob with a NUL joined to "x" (row 12) is text whose
        // bytes are not UTF-8, which is said; nothing else is but what the
        // format could not hold.
        EXPECT_EQ(r.status, 1) << format.toStdString();
        const QString said = QStringLiteral("There were errors during query execution:\r\n\r\ndb #? (name unknown):\r\n"
                                            "Row 12, column joined: bytes of the text '\\x00\uFFFDAx' that are not "
                                            "UTF-8 were written as U+FFFD\r\n\r\n");
        EXPECT_EQ(log->count(said), 1) << format.toStdString() << "\n" << log->toStdString();
        EXPECT_EQ(log->count(QLatin1String("There were errors")), 1) << format.toStdString() << "\n" << log->toStdString();
        return testenv::ReadFile(out);
    };
    for (const char* f : {"csv", "txt", "dbf", "xml", "html", "rtf", "xls"}) {
        const QString format = QString::fromLatin1(f);
        QString log;
        const QByteArray a = run(direct, format, QStringLiteral("direct"), &log);
        EXPECT_GT(a.size(), 100) << format.toStdString();
        if (format == QLatin1String("csv") || format == QLatin1String("txt") || format == QLatin1String("xml") ||
            format == QLatin1String("html")) {
            for (const char* held : {"0.30000000000000004", "0x00FF41", "2024-02-29 13:45:12.345", "Z\xc3\xbcrich \xe2\x82\xac",
                                     "9223372036854775807"})
                EXPECT_TRUE(a.contains(held)) << format.toStdString() << ": " << held;
        }
        // The driver's route still runs the same statement.
        QString driverLog;
        EXPECT_GT(run(driver, format, QStringLiteral("driver"), &driverLog).size(), 100) << format.toStdString();
    }
}

// A data source of the SQLite3 driver reads as its file does: through the
// program's SQLite engine, unless the data source sets an option only the
// driver has (which then goes through the driver).
TEST_F(TypeMatrix, SqliteDataSourcesOfTheDriverReadAsTheirFiles)
{
    const QString db = dir.filePath(QStringLiteral("dsn.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table t (i integer, r real, d date, s varchar(4), x text, b blob)"),
                          QStringLiteral("insert into t values (1, 2.5, '2024-02-29', 'abcd', 'long text here', x'0102'), "
                                         "(null, 0.1, 'nodate', '', 'Zürich', null)")});
    testenv::WriteFile(dir.filePath(QStringLiteral(".odbc.ini")),
                       QStringLiteral("[sarn_sq]\nDriver=SQLite3\nDatabase=%1\n\n"
                                      "[sarn_sq_driver]\nDriver=SQLite3\nDatabase=%1\nSyncPragma=NORMAL\n")
                           .arg(db)
                           .toUtf8());
    // The user's data sources come from this file (the program inherits it).
    const bool hadIni = qEnvironmentVariableIsSet("ODBCINI");
    const QByteArray ini = qgetenv("ODBCINI");
    qputenv("ODBCINI", dir.filePath(QStringLiteral(".odbc.ini")).toUtf8());
    struct TRestore {
        bool had;
        QByteArray value;
        ~TRestore() { had ? qputenv("ODBCINI", value) : qunsetenv("ODBCINI"); }
    } restore{hadIni, ini};
    const TADORoute direct = RouteConnectionString(QStringLiteral("DSN=sarn_sq"));
    const TADORoute driver = RouteConnectionString(QStringLiteral("DSN=sarn_sq_driver"));
    EXPECT_EQ(direct.kind, TADORoute::rkSqlite);
    EXPECT_EQ(direct.sqlite.fileName, db);
    EXPECT_EQ(direct.sqlite.driverDescription, QStringLiteral("SQLite3"));
    EXPECT_EQ(driver.kind, TADORoute::rkOdbc);

    auto run = [&](const QString& dsn, const QString& conStr) {
        const QString paths = dir.filePath(QStringLiteral("paths-%1.db").arg(dsn));
        Exec(SqliteConn(paths), {QStringLiteral("create table dbs (num varchar(5), name varchar(30), constr varchar(250))"),
                                 QStringLiteral("insert into dbs values ('1', 'one', '%1')").arg(conStr)});
        QDir(dir.path()).mkpath(dsn);
        const QString out = dir.filePath(dsn + QStringLiteral("/out.xml"));
        const TResult r = RunSarn({QStringLiteral("/pathdbconstring=") + SqliteConn(paths), QStringLiteral("/pathdbtable=dbs"),
                                   QStringLiteral("/pathdbadoconstringfieldname=constr"), QStringLiteral("/sql=select * from t"),
                                   QStringLiteral("/destformat=xml"), QStringLiteral("/destfilename=") + out,
                                   QStringLiteral("/logfilename=") + dir.filePath(dsn + QStringLiteral(".log"))},
                                  dir.path());
        EXPECT_EQ(r.status, 0) << r.output.toStdString();
        return testenv::ReadFile(out);
    };
    const QByteArray a = run(QStringLiteral("sarn_sq"), QStringLiteral("DSN=sarn_sq"));
    const QByteArray file = run(QStringLiteral("file"), SqliteConn(db));
    EXPECT_TRUE(a.contains("Zürich")) << a.toStdString();
    EXPECT_TRUE(a.contains("nodate")) << a.toStdString();
    EXPECT_EQ(a, file);
    // The data source that asks for the driver still reads the table.
    EXPECT_TRUE(run(QStringLiteral("sarn_sq_driver"), QStringLiteral("DSN=sarn_sq_driver")).contains("Zürich"));
}

TEST_F(TypeMatrix, PostgreSqlEqualsPsql)
{
    SARN_REQUIRE_PG(pg);
    Exec(pg, {QStringLiteral("drop table if exists tm"),
              QStringLiteral("create table tm (id integer, i2 smallint, i4 integer, i8 bigint, n numeric(30,10), d float8, "
                             "bo boolean, s varchar(10), iv interval, dt date, ts timestamp, tx text, big text, bin bytea, e text)"),
              QStringLiteral("insert into tm values (1, 32767, 2147483647, 9223372036854775807, 12345678901234567890.0123456789, "
                             "3.141592653589793, true, 'a', '25 hours', '9999-12-31', '2024-02-29 13:45:10', '%1', '%2', '\\x%3', '')")
                  .arg(Mixed().replace(QLatin1Char('\''), QStringLiteral("''")), Long(), AllBytesHex()),
              QStringLiteral("insert into tm values (2, -32768, -2147483648, -9223372036854775808, -0.0000000001, '-0', false, 'b', "
                             "'-838:59:59', '0001-01-01', '1900-01-01 00:00:00', 'x', '', '', null)"),
              QStringLiteral("insert into tm values (3, 0, 0, 0, 0, 0.30000000000000004, null, 'c', null, '1900-01-01', null, null, null, null, null)")});
    const QString select =
        QStringLiteral("select id, i2, i4, i8, n, d, bo, s, iv, dt, ts, tx, big, bin, e from tm order by id");
    const TRows program = RunProgram(pg, select);
    const TRows client = ParseSeparated(
        Client(QStringLiteral("psql 'host=127.0.0.1 port=%1 user=sarn password=sarn dbname=sarn' -X -q -A -t -F \"$(printf '\\037')\" -P null='<NULL>' -c '%2'")
                   .arg(QString::fromUtf8(qgetenv("SARN_PG_PORT")), select)),
        QChar(0x1f), QStringLiteral("<NULL>"), false);
    const QList<TKind> kinds{kExactNumber, kExactNumber, kExactNumber, kExactNumber, kExactNumber, kDouble, kBool, kText,
                             kText, kDate, kTimestamp, kText, kText, kBinary, kText};
    Compare(program, client, kinds);
    CompareXmlAndDbf(pg, select, client, kinds,
                     {QStringLiteral("character(s) outside the file's code page were written as \"?\"."),
                      QStringLiteral("NULL text(s) were written as empty text: a character field holds no NULL."),
                      QStringLiteral("empty text(s) were written as NULL: a memo field holds no empty text."),
                      QStringLiteral("1 time(s) of day were left out of date-and-time values: the field holds dates only.")});
    Exec(pg, {QStringLiteral("drop table tm")});
}

// Values no field of the program holds, through the program into CSV: each
// written as psql's text of it, with nothing to say (status 0); the others,
// timestamptz under the session's zone with its offset and uuid as psql
// writes it, equal psql too.
TEST_F(TypeMatrix, PostgreSqlValuesNoFieldHoldsAreWrittenAsPsqlShowsThem)
{
    SARN_REQUIRE_PG(pg);
    const QString select = QStringLiteral(
        "select i, d, ts, tz, u, m from (values "
        "(1, 'infinity'::date, '-infinity'::timestamp, '2024-01-01 10:00:00+00'::timestamptz, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid, '$1,234.50'::money), "
        "(2, '0044-03-15 BC', '10000-01-01 00:00:00', 'infinity', null, '-0.01'), "
        "(3, '2024-02-29', '2024-02-29 13:45:10', '1999-12-31 23:59:59.5+05:30', '00000000-0000-0000-0000-000000000000', null)) "
        "x(i, d, ts, tz, u, m) order by i");
    TResult r;
    const TRows program = RunProgram(QString(pg) + QStringLiteral(";ConnSettings={set timezone to 'Asia/Kolkata'}"), select, &r);
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    const TRows client = ParseSeparated(
        Client(QStringLiteral("PGTZ=Asia/Kolkata psql 'host=127.0.0.1 port=%1 user=sarn password=sarn dbname=sarn' -X -q -A -t -F \"$(printf '\\037')\" -P null='<NULL>' -c \"%2\"")
                   .arg(QString::fromUtf8(qgetenv("SARN_PG_PORT")), QString(select).replace(QLatin1String("$"), QLatin1String("\\$")))),
        QChar(0x1f), QStringLiteral("<NULL>"), false);
    ASSERT_EQ(program.size(), 3);
    ASSERT_EQ(client.size(), 3);
    // The values no field holds: psql's text of them, in the text CSV takes.
    for (int row = 0; row < 2; ++row)
        for (int c : {1, 2}) EXPECT_EQ(program[row][c].text, client[row][c].text) << row << " " << c;
    EXPECT_FALSE(Log().contains(QStringLiteral("could not hold"))) << Log().toStdString();
    Compare({program[2].mid(1, 2)}, {client[2].mid(1, 2)}, {kDate, kTimestamp});
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(program[row][3].text, client[row][3].text) << row;
        EXPECT_TRUE(Same(kText, program[row][4], client[row][4])) << row;
    }
    EXPECT_EQ(program[0][3].text, QStringLiteral("2024-01-01 15:30:00+05:30"));
    EXPECT_EQ(program[0][5].text, QStringLiteral("1234.5"));
    EXPECT_EQ(program[1][5].text, QStringLiteral("-0.01"));
}

// A string with a key only the ODBC driver knows still reads through the
// driver; the log says why once, however many statements the script has.
TEST_F(TypeMatrix, PostgreSqlThroughTheDriverSaysWhyOnce)
{
    SARN_REQUIRE_PG(pg);
    TResult r;
    const TRows program = RunProgram(QString(pg) + QStringLiteral(";ReadOnly=1"),
                                     QStringLiteral("select 1 as v ^\nselect 2 as v ^\nselect 3 as v"), &r);
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    ASSERT_EQ(program.size(), 3);
    EXPECT_EQ(program[2][0].text, QStringLiteral("3"));
    const QString log = Log();
    EXPECT_EQ(log.count(QStringLiteral("ReadOnly=1")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ODBC driver \"PostgreSQL Unicode\""))) << log.toStdString();
}

// Statements without a result of their own are no errors: a SELECT without
// columns, a rule whose action returns rows, a WITH whose deleting part
// returns rows to the INSERT; the results of the others are all exported.
TEST_F(TypeMatrix, PostgreSqlStatementsWithoutResultsAreNoErrors)
{
    SARN_REQUIRE_PG(pg);
    Exec(pg, {QStringLiteral("drop table if exists zc"), QStringLiteral("create table zc (a int)"),
              QStringLiteral("insert into zc values (1), (2)")});
    TResult r;
    const TRows program = RunProgram(
        pg, QStringLiteral("select 1 as a ^\nselect from zc ^\n"
                           "create rule zr as on update to zc do instead insert into zc values (new.a) returning a ^\n"
                           "with m as (delete from zc where a = 1 returning a) insert into zc select a + 10 from m ^\n"
                           "insert into zc values (5) returning a ^\nselect 2 as a"),
        &r);
    EXPECT_EQ(r.status, 0) << r.output.toStdString() << Log().toStdString();
    QStringList got;
    for (const auto& row : program) got << row[0].text;
    EXPECT_EQ(got, (QStringList{QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("2")}));
    const QString rows = Client(QStringLiteral("psql 'host=127.0.0.1 port=%1 user=sarn password=sarn dbname=sarn' -XAtq -c 'select a from zc order by a'")
                                    .arg(QString::fromUtf8(qgetenv("SARN_PG_PORT"))));
    EXPECT_EQ(rows, QStringLiteral("2\n5\n11\n"));
    Exec(pg, {QStringLiteral("drop table zc")});
}

TEST_F(TypeMatrix, MariaDbEqualsItsClient)
{
    SARN_REQUIRE_MY(my);
    Exec(my, {QStringLiteral("drop table if exists tm"),
              QStringLiteral("create table tm (id int, ti tinyint, tu tinyint unsigned, si smallint, su smallint unsigned, "
                             "mi mediumint, mu mediumint unsigned, i4 int, iu int unsigned, i8 bigint, u8 bigint unsigned, "
                             "n decimal(30,10), d double, b bit(1), s varchar(10), dt date, ts datetime, tx text, big mediumtext, "
                             "bin blob, vb varbinary(300), e text) character set utf8mb4"),
              QStringLiteral("insert into tm values (1, 127, 255, 32767, 65535, 8388607, 16777215, 2147483647, 4294967295, "
                             "9223372036854775807, 18446744073709551615, 12345678901234567890.0123456789, 3.141592653589793, "
                             "b'1', 'a', '9999-12-31', '2024-02-29 13:45:10', '%1', '%2', x'%3', x'%3', '')")
                  .arg(Mixed().replace(QLatin1Char('\''), QStringLiteral("''")), Long(), AllBytesHex()),
              QStringLiteral("insert into tm values (2, -128, 0, -32768, 0, -8388608, 0, -2147483648, 0, -9223372036854775808, 0, "
                             "-0.0000000001, 0.30000000000000004, b'0', 'b', '0001-01-01', '1900-01-01 00:00:00', 'x', '', x'', x'', null)"),
              QStringLiteral("insert into tm (id) values (3)")});
    const QString select = QStringLiteral("select id, ti, tu, si, su, mi, mu, i4, iu, i8, u8, n, d, b, s, dt, ts, tx, big, bin, vb, e "
                                          "from tm order by id");
    const TRows program = RunProgram(my, select);
    const TRows client = ParseSeparated(
        Client(QStringLiteral("mariadb --no-defaults --default-character-set=utf8mb4 -N -B --binary-as-hex -h127.0.0.1 -P%1 -usarn -psarn sarn -e '%2'")
                   .arg(testenv::MyPort(), select)),
        QLatin1Char('\t'), QStringLiteral("NULL"), true);
    const QList<TKind> kinds{kExactNumber, kExactNumber, kExactNumber, kExactNumber, kExactNumber, kExactNumber, kExactNumber,
                             kExactNumber, kExactNumber, kExactNumber, kExactNumber, kExactNumber, kDouble, kBool, kText, kDate,
                             kTimestamp, kText, kText, kBinary, kBinary, kText};
    Compare(program, client, kinds);
    CompareXmlAndDbf(my, select, client, kinds,
                     {QStringLiteral("character(s) outside the file's code page were written as \"?\"."),
                      QStringLiteral("NULL text(s) were written as empty text: a character field holds no NULL."),
                      QStringLiteral("empty text(s) were written as NULL: a memo field holds no empty text."),
                      QStringLiteral("1 time(s) of day were left out of date-and-time values: the field holds dates only.")});
    Exec(my, {QStringLiteral("drop table tm")});
}

// Values the MariaDB ODBC driver changed arrive as the server holds them,
// as the mariadb client shows them: a negative TIME and one past a day, a
// TIME with a fraction, a NUL, tab and line break inside text, zero dates
// (a session without NO_ZERO_DATE), FLOAT as the server's shortest text,
// DECIMAL(65,30) to its last digit, YEAR 0000, ENUM, SET, JSON, BIT(12),
// text beyond the Basic Multilingual Plane, blobs. A date or time column
// that holds one no field of its type holds is the server's text, and the
// summary names it.
TEST_F(TypeMatrix, MariaDbValuesTheDriverChangedEqualItsClient)
{
    SARN_REQUIRE_MY(my);
    Exec(my, {QStringLiteral("set sql_mode = ''"), QStringLiteral("drop table if exists tz"),
              QStringLiteral("create table tz (id int, t time, tf time(3), nul varchar(20), zd date, zdt datetime, f float, "
                             "dec65 decimal(65,30), y year, e enum('a','b c'), st set('x','y'), j json, bits bit(12), "
                             "u varchar(20), bl blob, d double) character set utf8mb4"),
              QStringLiteral("insert into tz values (1, '-12:00:00', '12:00:00.500', concat('a', char(0), 'b'), '0000-00-00', "
                             "'0000-00-00 00:00:00', 0.1, '12345678901234567890123456789012345.123456789012345678901234567891', "
                             "0, 'b c', 'x,y', '{\"k\": [1, 2.5, \"\u00e9\"]}', b'101010101010', '\U0001F600 \u0416', x'00ff', 1e308)"),
              QStringLiteral("insert into tz values (2, '838:59:59', '-00:00:00.001', 'tab\\there\\nnl\\\\', '2024-00-15', "
                             "'2024-02-29 23:59:59', 1e38, '-0.000000000000000000000000000001', 2024, 'a', '', '[]', b'0', "
                             "'x', '', -2.2250738585072014e-308)"),
              QStringLiteral("insert into tz values (3, '12:34:56', null, '', '2024-02-29', null, -3.5, 0, 1901, null, null, null, "
                             "null, null, null, 0.30000000000000004)"),
              QStringLiteral("insert into tz (id) values (4)")});
    const QString select = QStringLiteral("select t, tf, nul, zd, zdt, f, dec65, y, e, st, j, bits, u, bl, d from tz order by id");
    TResult r;
    const TRows program = RunProgram(my, select, &r);
    const TRows client = ParseSeparated(
        Client(QStringLiteral("mariadb --no-defaults --default-character-set=utf8mb4 -N -B --binary-as-hex -h127.0.0.1 -P%1 -usarn -psarn sarn -e '%2'")
                   .arg(testenv::MyPort(), select)),
        QLatin1Char('\t'), QStringLiteral("NULL"), true);
    const QList<TKind> kinds{kText, kText, kText, kText, kText, kDouble, kExactNumber, kText,
                             kText, kText, kText, kBinary, kText, kBinary, kDouble};
    Compare(program, client, kinds);
    ASSERT_EQ(program.size(), 4);
    EXPECT_EQ(program[0][0].text, QStringLiteral("-12:00:00"));
    EXPECT_EQ(program[0][2].text, QString::fromUtf8("a\0b", 3));
    EXPECT_EQ(program[0][3].text, QStringLiteral("0000-00-00"));
    EXPECT_EQ(program[1][3].text, QStringLiteral("2024-00-15"));
    EXPECT_EQ(program[0][5].text, QStringLiteral("0.1"));
    EXPECT_EQ(program[0][6].text, QStringLiteral("12345678901234567890123456789012345.123456789012345678901234567891"));
    EXPECT_EQ(program[0][7].text, QStringLiteral("0000"));
    // Nothing changed without a word: the run says which columns hold text.
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    const QString log = Log();
    for (const char* note : {"Column t: the server gave \"-12:00:00\" in row 1", "Column tf: the server gave \"-00:00:00.001\" in row 2",
                             "Column zd: the server gave \"0000-00-00\" in row 1", "Column zdt: the server gave \"0000-00-00 00:00:00\" in row 1"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(note))) << note << "\n" << log.toStdString();
    Exec(my, {QStringLiteral("drop table tz")});
}

// Seeded rows of every kind of value, compared with the mariadb client
// value for value: whole numbers to the ends of their ranges, decimals,
// doubles and floats of any bits, dates, times of day, text of any
// characters (NUL, quotes, backslashes, line breaks, emoji) and bytes.
TEST_F(TypeMatrix, MariaDbSeededRowsEqualItsClient)
{
    SARN_REQUIRE_MY(my);
    std::mt19937_64 rng(0x5A12'2026'1213ULL);
    auto pick = [&](uint64_t n) { return rng() % n; };
    auto hex = [](const QByteArray& b) { return QStringLiteral("X'%1'").arg(QString::fromLatin1(b.toHex())); };
    const char32_t alphabet[] = {0, '\'', '"', '\\', '\t', '\n', '\r', ',', ' ', 'a', 'Z', '0', 0xE9, 0x416, 0x4E16, 0x1F600};
    QStringList rows;
    for (int i = 1; i <= 600; ++i) {
        QStringList v{QString::number(i)};
        auto nullOr = [&](const QString& x) { return pick(10) == 0 ? QStringLiteral("null") : x; };
        v << nullOr(QString::number(qint64(rng())));
        v << nullOr(QString::number(quint64(rng())));
        QString dec = pick(2) ? QStringLiteral("-") : QString();
        for (int k = int(pick(20)) + 1; k > 0; --k) dec += QChar('0' + int(pick(10)));
        dec += QLatin1Char('.');
        for (int k = 0; k < 10; ++k) dec += QChar('0' + int(pick(10)));
        v << nullOr(dec);
        double d;
        do {
            const uint64_t bits = rng();
            std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        v << nullOr(QString::number(d, 'g', 17));
        float f;
        do {
            const uint32_t bits = uint32_t(rng());
            std::memcpy(&f, &bits, sizeof f);
        } while (!std::isfinite(f) || (f != 0 && std::fabs(f) < 1e-37f));
        v << nullOr(QString::number(double(f), 'g', 9));
        const QDate day = QDate(1000, 1, 1).addDays(qint64(pick(3'000'000)));
        v << nullOr(QStringLiteral("'%1'").arg(day.toString(Qt::ISODate)));
        v << nullOr(QStringLiteral("'%1 %2:%3:%4'").arg(day.toString(Qt::ISODate)).arg(pick(24), 2, 10, QLatin1Char('0'))
                        .arg(pick(60), 2, 10, QLatin1Char('0')).arg(pick(60), 2, 10, QLatin1Char('0')));
        v << nullOr(QStringLiteral("'%1:%2:%3'").arg(pick(24), 2, 10, QLatin1Char('0')).arg(pick(60), 2, 10, QLatin1Char('0'))
                        .arg(pick(60), 2, 10, QLatin1Char('0')));
        std::u32string text;
        for (int k = int(pick(30)); k > 0; --k) text += alphabet[pick(std::size(alphabet))];
        v << nullOr(QStringLiteral("_utf8mb4 ") + hex(QString::fromUcs4(text.data(), qsizetype(text.size())).toUtf8()));
        QByteArray bytes;
        for (int k = int(pick(40)); k > 0; --k) bytes += char(pick(256));
        v << nullOr(hex(bytes));
        rows << QLatin1Char('(') + v.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    Exec(my, {QStringLiteral("drop table if exists tg"),
              QStringLiteral("create table tg (id int, i bigint, u bigint unsigned, n decimal(30,10), d double, f float, dt date, "
                             "ts datetime, t time, s varchar(60), b varbinary(60)) character set utf8mb4"),
              QStringLiteral("insert into tg values ") + rows.join(QLatin1Char(','))});
    const QString select = QStringLiteral("select id, i, u, n, d, f, dt, ts, t, s, b from tg order by id");
    const TRows program = RunProgram(my, select);
    const TRows client = ParseSeparated(
        Client(QStringLiteral("mariadb --no-defaults --default-character-set=utf8mb4 -N -B --binary-as-hex -h127.0.0.1 -P%1 -usarn -psarn sarn -e '%2'")
                   .arg(testenv::MyPort(), select)),
        QLatin1Char('\t'), QStringLiteral("NULL"), true);
    const QList<TKind> kinds{kExactNumber, kExactNumber, kExactNumber, kExactNumber, kDouble, kDouble,
                             kDate,        kTimestamp,   kText,        kText,        kBinary};
    ASSERT_EQ(program.size(), 600);
    Compare(program, client, kinds);
    Exec(my, {QStringLiteral("drop table tg")});
}

// A string with an item the MariaDB client library cannot honour (the
// driver's zero-date option) still goes through the ODBC driver, and the
// run says why, once for the database however many statements it runs.
TEST_F(TypeMatrix, AMariaDbStringOnlyTheDriverHonoursGoesThroughOdbcAndSaysSoOnce)
{
    SARN_REQUIRE_MY(my);
    TResult r;
    const TRows program = RunProgram(my + QStringLiteral(";OPTION=16777216"),
                                     QStringLiteral("select 1 as v\n^\nselect 2 as v\n^\nselect 3 as v"), &r);
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    ASSERT_GE(program.size(), 1);
    EXPECT_EQ(program[0][0].text, QStringLiteral("1"));
    const QString log = Log();
    EXPECT_EQ(log.count(QStringLiteral("goes through its ODBC driver")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ZERO_DATE_TO_MIN"))) << log.toStdString();
}

// A value the MariaDB driver will not hand over as its type (a TIME beyond a
// day): the output holds the server's text, the summary says what happened
// under the database, and the batch run ends with status 1.
TEST_F(TypeMatrix, AValueTheMariaDbDriverRefusesIsSaidInTheSummary)
{
    SARN_REQUIRE_MY(my);
    Exec(my, {QStringLiteral("drop table if exists tr"), QStringLiteral("create table tr (id int, t time, s varchar(5))"),
              QStringLiteral("insert into tr values (1, '25:00:00', 'a'), (2, '12:00:00', 'b')")});
    TResult r;
    const TRows program = RunProgram(my, QStringLiteral("select id, t, s from tr order by id"), &r);
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    ASSERT_EQ(program.size(), 2);
    EXPECT_EQ(program[0][1].text, QStringLiteral("25:00:00"));
    EXPECT_EQ(program[1][1].text, QStringLiteral("12:00:00"));
    const QString log = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("There were errors during query execution"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Column t: "))) << log.toStdString();
    Exec(my, {QStringLiteral("drop table tr")});
}

// The same value past the first block the run reads (its result goes to the
// writer a block at a time, so the column is a time by then): CSV takes
// text, so the value is written as the server's text, with nothing to say
// (status 0); no other row is lost.
TEST_F(TypeMatrix, AValueNoTimeHoldsInALaterMariaDbBlockIsWrittenAsItsText)
{
    SARN_REQUIRE_MY(my);
    QStringList rows;
    for (int i = 1; i <= 5000; ++i) rows << QStringLiteral("(%1, '%2')").arg(i).arg(i == 4500 ? "25:00:00" : "12:00:00");
    Exec(my, {QStringLiteral("drop table if exists trl"), QStringLiteral("create table trl (id int, t time)"),
              QStringLiteral("insert into trl values ") + rows.join(QLatin1Char(','))});
    TResult r;
    const TRows program = RunProgram(my, QStringLiteral("select id, t from trl order by id"), &r);
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    ASSERT_EQ(program.size(), 5000);
    EXPECT_EQ(program[4498][1].text, QStringLiteral("12:00:00"));
    EXPECT_EQ(program[4499][0].text, QStringLiteral("4500"));
    EXPECT_EQ(program[4499][1].text, QStringLiteral("25:00:00"));
    EXPECT_EQ(program[4999][0].text, QStringLiteral("5000"));
    Exec(my, {QStringLiteral("drop table trl")});
}

// A user whose password holds ";", "=", "{" and "}" connects to PostgreSQL
// and to MariaDB through a path table row: the password is put into the
// connection string brace-quoted ("{p;q}}x={y}").
TEST_F(TypeMatrix, PasswordsWithSemicolonsAndBracesConnectThroughAPathRow)
{
    SARN_REQUIRE_PG(pg);
    SARN_REQUIRE_MY(my);
    const QString dropRole = QStringLiteral(
        "do $$ begin if exists (select 1 from pg_roles where rolname = 'sarn_braces') then "
        "execute 'drop owned by sarn_braces'; execute 'drop role sarn_braces'; end if; end $$");
    Exec(pg, {dropRole, QStringLiteral("create role sarn_braces login password 'p;q}x={y'")});
    Exec(my, {QStringLiteral("drop user if exists 'sarn_braces'@'127.0.0.1'"),
              QStringLiteral("create user 'sarn_braces'@'127.0.0.1' identified by 'p;q}x={y'"),
              QStringLiteral("grant select on sarn.* to 'sarn_braces'@'127.0.0.1'")});
    auto withoutLogin = [](QString cs) {
        cs.remove(QRegularExpression(QStringLiteral("(?i)(Uid|Pwd)=[^;]*;?")));
        return cs;
    };
    const QString paths = dir.filePath(QStringLiteral("logins.db"));
    Exec(SqliteConn(paths), {QStringLiteral("create table dbs (num varchar(5), name varchar(30), constr varchar(250), usr varchar(20), pwd varchar(20))"),
                             QStringLiteral("insert into dbs values ('1', 'pg', '%1', 'sarn_braces', 'p;q}x={y')").arg(withoutLogin(pg)),
                             QStringLiteral("insert into dbs values ('2', 'my', '%1', 'sarn_braces', 'p;q}x={y')").arg(withoutLogin(my))});
    const QString sqlFile = dir.filePath(QStringLiteral("who.sql"));
    testenv::WriteFile(sqlFile, "select current_user as who");
    const QString out = dir.filePath(QStringLiteral("who.csv"));
    const TResult r = RunSarn({QStringLiteral("/pathdbconstring=") + SqliteConn(paths), QStringLiteral("/pathdbtable=dbs"),
                               QStringLiteral("/pathdbnumfieldname=num"), QStringLiteral("/pathdbnamefieldname=name"),
                               QStringLiteral("/pathdbadoconstringfieldname=constr"), QStringLiteral("/pathdbusernamefieldname=usr"),
                               QStringLiteral("/pathdbpasswordfieldname=pwd"), QStringLiteral("/sqlfile=") + sqlFile,
                               QStringLiteral("/destformat=csv"), QStringLiteral("/destfilename=") + out,
                               QStringLiteral("/logfilename=") + dir.filePath(QStringLiteral("who.log"))},
                              dir.path());
    EXPECT_EQ(r.status, 0) << r.output.toStdString() << testenv::ReadFile(dir.filePath(QStringLiteral("who.log"))).toStdString();
    const QString csv = QString::fromUtf8(testenv::ReadFile(out));
    EXPECT_EQ(csv, QStringLiteral("who\r\n\"sarn_braces\"\r\n\"sarn_braces@127.0.0.1\"\r\n")) << csv.toStdString();
    Exec(pg, {dropRole});
    Exec(my, {QStringLiteral("drop user 'sarn_braces'@'127.0.0.1'")});
}

}  // namespace
