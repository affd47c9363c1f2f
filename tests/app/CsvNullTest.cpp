// The CSV output tells a NULL from an empty text as PostgreSQL's CSV does:
// a NULL is written as nothing, an empty text as "". Seeded rows of texts
// (empty, blanks, quotes, separators, line breaks, NULL) and numbers through
// the program, cell for cell against psql's \copy ... csv of the same rows.
#include "ADODB.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

// A cell as the CSV file gives it: NULL (an unquoted empty field) or text.
struct TCell {
    bool null = false;
    QString text;
    bool operator==(const TCell& o) const { return null == o.null && text == o.text; }
};
using TRows = std::vector<std::vector<TCell>>;

// The records of a CSV text; a quoted field is text whatever it holds, an
// unquoted empty one is NULL.
TRows ParseCsv(const QString& csv)
{
    TRows rows;
    std::vector<TCell> row;
    qsizetype i = 0;
    const qsizetype n = csv.size();
    while (i < n) {
        TCell cell;
        if (csv[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (csv[i] == QLatin1Char('"')) {
                    if (i + 1 < n && csv[i + 1] == QLatin1Char('"')) {
                        cell.text += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell.text += csv[i++];
            }
        } else {
            while (i < n && csv[i] != QLatin1Char(',') && csv[i] != QLatin1Char('\r') && csv[i] != QLatin1Char('\n'))
                cell.text += csv[i++];
            cell.null = cell.text.isEmpty();
        }
        row.push_back(cell);
        if (i < n && csv[i] == QLatin1Char(',')) {
            ++i;
            continue;
        }
        if (i < n && csv[i] == QLatin1Char('\r')) ++i;
        if (i < n && csv[i] == QLatin1Char('\n')) ++i;
        rows.push_back(std::move(row));
        row.clear();
    }
    return rows;
}

std::string Shown(const TRows& rows)
{
    std::string s;
    for (const auto& r : rows) {
        for (const TCell& c : r) s += c.null ? std::string("<null>|") : "[" + c.text.toStdString() + "]|";
        s += "\n";
    }
    return s;
}

TEST(CsvNull, ANullIsNothingAndAnEmptyTextIsQuotedAsPsqlWritesThem)
{
    const QString pg = testenv::PgConnectionString();
    if (pg.isEmpty()) {
        if (testenv::PgRequired()) FAIL() << "SARN_PG_CONNSTR is required";
        GTEST_SKIP() << "no PostgreSQL server";
    }
    QString error;
    ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Seeded rows: each text cell one of a set that holds every case a CSV
    // writer must tell apart.
    const QStringList pieces{S(""), S(" "), S("x"), S("\""), S(","), S("a,b"), S("line\nbreak"), S("\"\""), S("NULL"),
                             S("  two  "), S("é")};
    QRandomGenerator rng(2029);
    QStringList values;
    for (int r = 0; r < 300; ++r) {
        auto text = [&] {
            const quint32 k = rng.bounded(quint32(pieces.size() + 3));
            if (k >= quint32(pieces.size())) return S("NULL");  // an SQL NULL, more often than the rest
            QString v = pieces[qsizetype(k)];
            return S("'") + v.replace(S("'"), S("''")) + S("'");
        };
        const QString number = rng.bounded(4) == 0 ? S("NULL") : QString::number(int(rng.bounded(2000)) - 1000);
        values << S("(%1, %2, %3, %4)").arg(r).arg(text(), number, text());
    }
    {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(pg);
        c.Open();
        c.Execute(S("drop table if exists sarn_csv_null"));
        c.Execute(S("create table sarn_csv_null (id integer, a text, n integer, b varchar(20))"));
        c.Execute(S("insert into sarn_csv_null values ") + values.join(S(", ")));
    }
    const QString paths = dir.filePath(S("paths.db"));
    {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(S("Driver=SQLite3;Database=") + paths);
        c.Open();
        c.Execute(S("create table dbs (num varchar(5), name varchar(30), constr varchar(250))"));
        c.Execute(S("insert into dbs values ('1', 'pg', '%1')").arg(QString(pg).replace(S("'"), S("''"))));
    }
    const QString select = S("select id, a, n, b from sarn_csv_null order by id");
    const QString out = dir.filePath(S("out.csv"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(S("HOME"), dir.path());
    env.insert(S("XDG_CONFIG_HOME"), dir.filePath(S("config")));
    env.insert(S("QT_QPA_PLATFORM"), S("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(testenv::ProgramDir() + S("/sarn"),
            {S("/pathdbconstring=Driver=SQLite3;Database=") + paths, S("/pathdbtable=dbs"), S("/pathdbnumfieldname=num"),
             S("/pathdbnamefieldname=name"), S("/pathdbadoconstringfieldname=constr"), S("/sql=") + select,
             S("/destfilename=") + out, S("/logfilename=") + dir.filePath(S("run.log"))});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();

    const QString psqlOut = dir.filePath(S("psql.csv"));
    ASSERT_EQ(testenv::RunCommand(S("PGPASSWORD=sarn psql -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p %1 -U sarn sarn -c "
                                    "'\\copy (%2) to '\\''%3'\\'' with (format csv, header)'")
                                      .arg(qEnvironmentVariable("SARN_PG_PORT"), select, psqlOut)),
              0);
    TRows mine = ParseCsv(QString::fromUtf8(testenv::ReadFile(out)));
    const TRows theirs = ParseCsv(QString::fromUtf8(testenv::ReadFile(psqlOut)));
    ASSERT_EQ(mine.size(), 301u);
    // The database's number and name the program puts in front.
    if (mine.front().size() == 6 && mine.front()[0].text == S("DBNUM"))
        for (auto& r : mine) r.erase(r.begin(), r.begin() + 2);
    for (size_t r = 0; r < mine.size() && r < theirs.size(); ++r)
        EXPECT_EQ(Shown({mine[r]}), Shown({theirs[r]})) << "row " << r;
    EXPECT_EQ(mine.size(), theirs.size());
    // Both kinds are there to be told apart.
    int nulls = 0, empties = 0;
    for (const auto& r : theirs)
        for (const TCell& c : r) {
            nulls += c.null;
            empties += !c.null && c.text.isEmpty();
        }
    EXPECT_GT(nulls, 50);
    EXPECT_GT(empties, 10);

    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(pg);
    c.Open();
    c.Execute(S("drop table sarn_csv_null"));
}

}  // namespace
