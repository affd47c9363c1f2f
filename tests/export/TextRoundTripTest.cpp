// Every separated and fixed-width layout the text and CSV writers make, with
// the schema file each writes, opens again as a table of a text folder with
// the source's values; LibreOffice's text import with the same settings
// reads the same cells.
#include "ADODB.h"
#include "DeskTable.h"
#include "ExportGrid.h"
#include "SarnError.h"
#include "TestEnv.h"
#include "kvDBGridExport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// An ADO query over an SQLite file; keeps its connection alive.
class TSqliteQuery : public TADOQuery {
public:
    std::unique_ptr<TADOConnection> conn;
};

// The source rows: texts with every character a layout must carry through
// (separators, quotes, a tab, accents, Cyrillic), whole numbers, decimals
// and NULL numbers.
const char* const kSourceSql =
    "create table t (name varchar(20), qty integer, price double, day date, at timestamp);"
    "insert into t values ('Ann', 3, 2.5, '2024-02-29', '2024-02-29 13:14:15');"
    "insert into t values ('Bob, \"B\"; x|y', -12, -1000.25, '1999-12-31', '2000-01-01 00:00:00');"
    "insert into t values ('Grüße', NULL, 0.1, NULL, '1970-01-01 00:00:01');"
    "insert into t values ('Привет мир', 2147483648, NULL, '2000-01-01', NULL);"
    "insert into t values ('\"quoted\" start', 0, 1e-05, '1900-03-01', '2038-01-19 03:14:08');"
    "insert into t values ('tab\there', 7, 123456.789, '2099-12-31', '2024-06-30 23:59:59');";

std::unique_ptr<TSqliteQuery> Source(const QString& folder)
{
    const QString file = QDir(folder).filePath(QStringLiteral("source.db"));
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, kSourceSql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    auto q = std::make_unique<TSqliteQuery>();
    q->conn = std::make_unique<TADOConnection>();
    q->conn->SetConnectionString("Driver=SQLite3;Database=" + file);
    q->conn->SetLoginPrompt(false);
    q->conn->Open();
    q->SetConnection(q->conn.get());
    q->SetSQLText("select name, qty, price, day, at from t order by rowid");
    q->Open();
    return q;
}

// The source's rows as the engine's own client gives them: "<null>",
// "i:<integer>", "d:<double, 17 digits>", "t:<text>".
QString Typed(sqlite3_stmt* st, int c)
{
    switch (sqlite3_column_type(st, c)) {
    case SQLITE_NULL: return QStringLiteral("<null>");
    case SQLITE_INTEGER: return QStringLiteral("i:%1").arg(sqlite3_column_int64(st, c));
    case SQLITE_FLOAT: return QStringLiteral("d:%1").arg(QString::number(sqlite3_column_double(st, c), 'g', 17));
    default: return QStringLiteral("t:") + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
    }
}

std::vector<QStringList> Rows(sqlite3* db, const QString& sql, QString* error)
{
    std::vector<QStringList> rows;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) row << Typed(st, c);
        rows.push_back(row);
        rc = SQLITE_OK;
    }
    *error = rc == SQLITE_DONE || rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return rows;
}

struct TLayout {
    const char* name;
    bool csv;
    TTextSchema schema;
    const char* separator;  // nullptr: the writer's default after the schema; "" fixed width
    bool titles;
};

}  // namespace

TEST(TextRoundTrip, EveryLayoutOpensAgainAsATable)
{
    QLocale::setDefault(QLocale::c());
    const TLayout layouts[] = {
        {"text, tab", false, ttStd, nullptr, true},
        {"text, semicolon", false, ttStd, ";", true},
        {"csv", true, ttStd, nullptr, true},
        {"csv, semicolon", true, ttStd, ";", true},
        {"Schema.ini, fixed width", false, ttADO, nullptr, true},
        {"Schema.ini, fixed width without titles", false, ttADO, nullptr, false},
        {"Schema.ini, tab", false, ttADO, "\t", true},
        {"Schema.ini, tab without titles", false, ttADO, "\t", false},
        {"Schema.ini, bar", false, ttADO, "|", true},
        {"Schema.ini, comma", false, ttADO, ",", true},
        {"Schema.ini, csv", true, ttADO, ",", true},
        {"Schema.ini, csv semicolon without titles", true, ttADO, ";", false},
        {".sch, fixed width", false, ttBDE, nullptr, true},
        {".sch, tab", false, ttBDE, "\t", true},
        {".sch, csv", true, ttBDE, ",", true},
        {".sch, csv semicolon", true, ttBDE, ";", true},
    };
    QTemporaryDir src;
    auto ds = Source(src.path());
    sqlite3* source = nullptr;
    ASSERT_EQ(sqlite3_open(QDir(src.path()).filePath(QStringLiteral("source.db")).toUtf8().constData(), &source), SQLITE_OK);
    QString error;
    // A date-time at midnight is written as its day alone, which is the
    // same instant.
    std::vector<QStringList> expected = Rows(
        source, QStringLiteral("select name, qty, price, day, case when at like '% 00:00:00' then at else at end from t order by rowid"),
        &error);
    sqlite3_close(source);
    ASSERT_EQ(expected.size(), 6u);
    for (const TLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(layout.csv ? QStringLiteral("out.csv") : QStringLiteral("out.txt"));
        TDataSetExportGrid grid(ds.get());
        std::unique_ptr<TKVExport2Text> e = layout.csv ? std::make_unique<TKVExport2CSV>() : std::make_unique<TKVExport2Text>();
        e->SetSchema(layout.schema);
        if (layout.separator) e->SetSeparator(QString::fromUtf8(layout.separator));
        e->SetNeedTitle(layout.titles);
        e->SetGrid(&grid);
        e->BuildDefaultMappings();
        e->SaveToFile(file);
        e->SetGrid(nullptr);
        ds->First();

        sqlite3* db = nullptr;
        try {
            db = desktable::OpenFolder(dir.path(), QStringLiteral("Text"));
        } catch (const std::exception& x) {
            ADD_FAILURE() << ExceptionMessage(x).toStdString();
            continue;
        }
        // A .sch file describes dates as text (CHAR), so only the other
        // columns come back as they were there.
        const bool bde = layout.schema == ttBDE;
        const std::vector<QStringList> got =
            Rows(db, bde ? QStringLiteral("select name, qty, price from out") : QStringLiteral("select * from out"), &error);
        EXPECT_EQ(error, QString()) << testenv::ReadFile(file).toStdString();
        // Fixed-width columns cannot hold a tab: the writer makes it a blank
        // and says so.
        std::vector<QStringList> want = expected;
        if (bde)
            for (QStringList& row : want) row = row.mid(0, 3);
        if (layout.schema != ttStd && !layout.csv && !layout.separator)
            for (QStringList& row : want) row.replaceInStrings(QStringLiteral("\t"), QStringLiteral(" "));
        // A CSV file quotes every text, an empty one as "", and writes a
        // NULL as nothing, so a NULL text comes back NULL and an empty one
        // empty, in a text column of the schema too.
        auto joined = [](const std::vector<QStringList>& rows) {
            QStringList lines;
            for (const QStringList& r : rows) lines << r.join(QStringLiteral(" | "));
            return lines.join(QLatin1Char('\n')).toStdString();
        };
        EXPECT_EQ(joined(got), joined(want)) << testenv::ReadFile(file).toStdString();
        sqlite3_stmt* st = nullptr;
        if (layout.titles && sqlite3_prepare_v2(db, "select * from out", -1, &st, nullptr) == SQLITE_OK) {
            QStringList names;
            for (int c = 0; c < sqlite3_column_count(st); ++c) names << QString::fromUtf8(sqlite3_column_name(st, c));
            EXPECT_EQ(names, (QStringList{"name", "qty", "price", "day", "at"}));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

// LibreOffice's text import, given the separator, quote and title settings
// of the written file, reads the same cells as the text folder does.
TEST(TextRoundTrip, LibreOfficeReadsTheSameCells)
{
    QLocale::setDefault(QLocale::c());
    struct TCase {
        TLayout layout;
        const char* filter;  // LibreOffice's CSV filter options: separator, quote, character set, first line
    } cases[] = {
        {{"text, tab", false, ttStd, nullptr, true}, "9,34,76,1"},
        {{"csv, semicolon", true, ttStd, ";", true}, "59,34,76,1"},
        {{"Schema.ini, bar", false, ttADO, "|", true}, "124,34,76,1"},
        {{".sch, csv without titles", true, ttBDE, ",", false}, "44,34,76,1"},
    };
    QTemporaryDir src;
    auto ds = Source(src.path());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.layout.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(c.layout.csv ? QStringLiteral("out.csv") : QStringLiteral("out.txt"));
        TDataSetExportGrid grid(ds.get());
        std::unique_ptr<TKVExport2Text> e = c.layout.csv ? std::make_unique<TKVExport2CSV>() : std::make_unique<TKVExport2Text>();
        e->SetSchema(c.layout.schema);
        if (c.layout.separator) e->SetSeparator(QString::fromUtf8(c.layout.separator));
        e->SetNeedTitle(c.layout.titles);
        e->SetGrid(&grid);
        e->BuildDefaultMappings();
        e->SaveToFile(file);
        e->SetGrid(nullptr);
        ds->First();

        // LibreOffice saves what it read as comma-separated UTF-8 with every
        // text quoted; Python's csv module reads that back.
        QString out;
        const QString lo = dir.filePath(QStringLiteral("lo"));
        ASSERT_EQ(testenv::RunCommand(QStringLiteral("mkdir -p '%1' && soffice -env:UserInstallation=file://%2/lo-profile --headless "
                                                     "--infilter='Text - txt - csv (StarCalc):%3' --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true' "
                                                     "--outdir '%1' '%4' 2>&1")
                                          .arg(lo, dir.path(), QString::fromLatin1(c.filter), file),
                                      &out),
                  0)
            << out.toStdString();
        QString json;
        ASSERT_EQ(testenv::RunCommand(QStringLiteral("/usr/bin/python3 -c 'import csv,json,sys; "
                                                     "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\")))))' '%1'")
                                          .arg(QDir(lo).filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".csv"))),
                                      &json),
                  0)
            << json.toStdString();
        std::vector<QStringList> libre;
        for (const auto& r : QJsonDocument::fromJson(json.toUtf8()).array()) {
            QStringList row;
            for (const auto& v : r.toArray()) row << v.toString();
            libre.push_back(row);
        }
        if (c.layout.titles && !libre.empty()) libre.erase(libre.begin());
        for (QStringList& row : libre) row = row.mid(0, 3);

        sqlite3* db = desktable::OpenFolder(dir.path(), QStringLiteral("Text"));
        std::vector<QStringList> ours;
        sqlite3_stmt* st = nullptr;
        // LibreOffice writes dates in a format of its own: the texts and
        // numbers are compared here, the dates with the source above.
        ASSERT_EQ(sqlite3_prepare_v2(db, "select name, qty, price from out", -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int k = 0; k < sqlite3_column_count(st); ++k) {
                // Numbers as LibreOffice's "Standard" format writes them.
                if (sqlite3_column_type(st, k) == SQLITE_FLOAT)
                    row << QString::number(sqlite3_column_double(st, k), 'f', QLocale::FloatingPointShortest);
                else
                    row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, k)));
            }
            ours.push_back(row);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        // Numbers are compared as numbers (LibreOffice writes 1e-05 as
        // "1.00E-05").
        auto canonical = [](std::vector<QStringList> rows) {
            QStringList lines;
            for (QStringList& r : rows) {
                for (QString& v : r) {
                    bool ok = false;
                    const double d = v.toDouble(&ok);
                    if (ok) v = QString::number(d, 'g', 17);
                }
                lines << r.join(QStringLiteral(" | "));
            }
            return lines.join(QLatin1Char('\n')).toStdString();
        };
        EXPECT_EQ(canonical(ours), canonical(libre)) << testenv::ReadFile(file).toStdString();
    }
}
