/*
 * Tests the command-line layer in both directions. The parse tests turn argument lists into a
 * TCmdLineRequest: its options, format index, output name, file to open and warnings. The
 * generator tests build a line from TCmdLineOptions, and one of them sends it through a real
 * /bin/sh and parses the result, so quoting, shortening and placement are checked against what a
 * user's shell would pass back. Most tests are tables: each case reduces the parsed request to a
 * string so that one EXPECT_EQ serves every field type. Other tests cover ShellQuote,
 * StartMinimized and the password-masked line that CommandLineForLog builds.
 */
#include "CmdLine.h"

#include <QProcess>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Flags become "1" or "0" so they compare as text like the value fields. Two flags concatenate,
// e.g. AddDBNum true and AddDBName false gives "10".
QString Bool(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

// Joins name=value pairs with "|" in list order. The two parameters below give
// "ID=[integer][7]|Name=[string][a b]", and an empty list gives "".
QString Pairs(const QList<QPair<QString, QString>>& list)
{
    QStringList out;
    for (const auto& [n, v] : list) out << n + QLatin1Char('=') + v;
    return out.join(QLatin1Char('|'));
}

// One parse case: the arguments to parse, a getter that picks the part of the request under test
// and renders it as a string, and that string's expected value.
struct TParseCase {
    QStringList args;
    std::function<QString(const TCmdLineRequest&)> get;
    QString expected;
};

// FIELD returns an option as it stands, so it only suits QString members; FLAG passes a bool
// member through Bool. Both read r.Options, not the request's own fields.
#define FIELD(member) [](const TCmdLineRequest& r) { return r.Options.member; }
#define FLAG(member) [](const TCmdLineRequest& r) { return Bool(r.Options.member); }

}  // namespace

TEST(CmdLine, SwitchTableParsesValuesFlagsAndFilePaths)
{
    const QString fileToOpen = QStringLiteral("file");
    // Case order in the table matters only within a case. "/sql=" followed by "/sql=select 2"
    // gives the second value, while two non-empty values keep the first. So an empty occurrence
    // does not count as a first value.
    const std::vector<TParseCase> cases = {
        // Value switches, names in any case, values as typed.
        {{"/sql=select 1"}, FIELD(SQL), "select 1"},
        {{"/SQL=Select A From T"}, FIELD(SQL), "Select A From T"},
        {{"/sql=", "/sql=select 2"}, FIELD(SQL), "select 2"},
        {{"/sql=first", "/SQL=second"}, FIELD(SQL), "first"},
        {{"/sql=a=b"}, FIELD(SQL), "a=b"},
        {{"/SqlFile=/home/u/Q.sql"}, FIELD(SQLFile), "/home/u/Q.sql"},
        {{"/sqlfile=a.sql", "/sql=select 1"}, FIELD(SQL), "select 1"},
        {{"/BDELangDriver=Paradox ANSI"}, FIELD(BDELangDriver), "Paradox ANSI"},
        {{"/DestFileName=Out.XLS"}, FIELD(DestFileName), "Out.XLS"},
        {{"/LogFileName=run.log"}, FIELD(LogFileName), "run.log"},
        {{"/XMLEncoding=UTF-8"}, FIELD(XMLEncoding), "UTF-8"},
        {{"/HTMLEncoding=windows-1251"}, FIELD(HTMLEncoding), "windows-1251"},
        {{"/DBFCodePage=DBASE ENU CP437"}, FIELD(DBFCodePage), "DBASE ENU CP437"},
        {{"/DestFormat=Csv"}, FIELD(DestFormat), "Csv"},
        {{"/PathDBDescription=Shops"}, FIELD(PathDBDescription), "Shops"},
        {{"/PathDBFile=/data/Paths.dbf"}, FIELD(PathDBFile), "/data/Paths.dbf"},
        {{"/PathDBTable=Shops"}, FIELD(PathDBTable), "Shops"},
        {{"/PathDBConString=DSN=x;UID=a"}, FIELD(PathDBConString), "DSN=x;UID=a"},
        {{"/PathDBUserName=Ann"}, FIELD(PathDBUserName), "Ann"},
        {{"/PathDBPassword=S3cret"}, FIELD(PathDBPassword), "S3cret"},
        {{"/PathDBNumFieldName=N"}, FIELD(PathDBNumFieldName), "N"},
        {{"/PathDBNameFieldName=NM"}, FIELD(PathDBNameFieldName), "NM"},
        {{"/PathDBIPAddressFieldName=IP"}, FIELD(PathDBIPAddressFieldName), "IP"},
        {{"/PathDBDirFieldName=D"}, FIELD(PathDBDirFieldName), "D"},
        {{"/PathDBFileNameFieldName=F"}, FIELD(PathDBFileNameFieldName), "F"},
        {{"/PathDBBDEAliasFieldName=AL"}, FIELD(PathDBBDEAliasFieldName), "AL"},
        {{"/PathDBODBCDSNFieldName=DS"}, FIELD(PathDBODBCDSNFieldName), "DS"},
        {{"/PathDBADOConStringFieldName=CS"}, FIELD(PathDBADOConStringFieldName), "CS"},
        {{"/PathDBUserNameFieldName=U"}, FIELD(PathDBUserNameFieldName), "U"},
        {{"/PathDBPasswordFieldName=P"}, FIELD(PathDBPasswordFieldName), "P"},
        {{"/PathDBDriverFieldName=DRV"}, FIELD(PathDBDriverFieldName), "DRV"},
        // Engines: upper-cased; anything but ADO or BDE reads as ADO.
        {{"/pathdbconmethod=bde"}, FIELD(PathDBConMethod), "BDE"},
        {{"/pathdbconmethod=odbc"}, FIELD(PathDBConMethod), "ADO"},
        {{"/sql=x"}, FIELD(PathDBConMethod), "ADO"},
        {{"/PathDBConMethodAll=Bde"}, FIELD(PathDBConMethodAll), "BDE"},
        {{"/PathDBConMethodAll=Bde"}, FIELD(PathDBConMethod), "ADO"},
        // Flags, names in any case; a flag with a value is not the flag.
        {{"/SeparateOutput"}, FLAG(SeparateOutput), "1"},
        {{"/loginprompt"}, FLAG(LoginPrompt), "1"},
        {{"/MINIMIZE"}, FLAG(Minimize), "1"},
        {{"/CloseWhenDone"}, FLAG(CloseWhenDone), "1"},
        {{"/opendestination"}, FLAG(OpenDestination), "1"},
        {{"/UseTempTable"}, FLAG(UseTempTable), "1"},
        {{"/sql=x"}, FLAG(LoginPrompt), "0"},
        {{"/minimize=1"}, FLAG(Minimize), "0"},
        // Passwords: every occurrence, split at ";", empty pieces skipped.
        {{"/usepasswords=a;;b", "/UsePasswords=c"},
         [](const TCmdLineRequest& r) { return r.Options.UsePasswords.join(QLatin1Char('|')); }, "a|b|c"},
        {{"/usepasswords=", "/usepasswords=;x;"},
         [](const TCmdLineRequest& r) { return r.Options.UsePasswords.join(QLatin1Char('|')); }, "x"},
        // Query parameters and macros, after "/" or "-".
        {{"/queryparam_ID=[integer][7]", "-QueryParam_Name=[string][a b]"},
         [](const TCmdLineRequest& r) { return Pairs(r.Options.QueryParams); },
         "ID=[integer][7]|Name=[string][a b]"},
        {{"-querymacro_TBL=[orders]", "/sql=x"},
         [](const TCmdLineRequest& r) { return Pairs(r.Options.QueryMacros); }, "TBL=[orders]"},
        // Whether a batch run was asked for, and the plain file to open.
        {{"/sql=x"}, [](const TCmdLineRequest& r) { return Bool(r.SwitchSeen); }, "1"},
        {{"/queryparam_ID=[integer][7]"}, [](const TCmdLineRequest& r) { return Bool(r.SwitchSeen); }, "1"},
        {{"my", "query.sql"}, [](const TCmdLineRequest& r) { return r.FileToOpen; }, "my query.sql"},
        {{"my", "query.sql"}, [](const TCmdLineRequest& r) { return Bool(r.SwitchSeen); }, "0"},
        // On Linux a "/" argument that names no switch is a file path.
        {{"/home/u/my.sql"}, [](const TCmdLineRequest& r) { return r.FileToOpen; }, "/home/u/my.sql"},
        {{"/home/u/my.sql"}, [](const TCmdLineRequest& r) { return Bool(r.SwitchSeen); }, "0"},
        {{"/sqlx=1"}, [](const TCmdLineRequest& r) { return r.FileToOpen; }, "/sqlx=1"},
        {{"/srv/a", "b.sql"}, [](const TCmdLineRequest& r) { return r.FileToOpen; }, "/srv/a b.sql"},
        {{"-minimize", "/srv/q.sql"}, [](const TCmdLineRequest& r) { return r.FileToOpen; }, "/srv/q.sql"},
        {{"/sql=x", "/srv/q.sql"}, [](const TCmdLineRequest& r) { return r.FileToOpen; }, ""},
        // Clear messages for arguments that were not used.
        {{"/sql=x", "/srv/q.sql"}, [](const TCmdLineRequest& r) { return r.Warnings.join('|'); },
         "Argument ignored: /srv/q.sql"},
        {{"/SQLFile"}, [](const TCmdLineRequest& r) { return r.Warnings.join('|'); },
         "Switch needs a value: /SQLFile=..."},
        {{"/minimize=1"}, [](const TCmdLineRequest& r) { return r.Warnings.join('|'); },
         "Switch takes no value: /minimize=1"},
        {{"/sql=a", "/sql=b", "/minimize", "/minimize"}, [](const TCmdLineRequest& r) { return r.Warnings.join('|'); }, ""},
        // Query parameters and macros only in the bracketed forms the help shows.
        {{"/queryparam_ID=[Integer][7]", "-querymacro_T=[a b]", "/QUERYPARAM_N=[string][]"},
         [](const TCmdLineRequest& r) { return r.Warnings.join('|'); }, ""},
        {{"/queryparam_ID=7"}, [](const TCmdLineRequest& r) { return r.Warnings.join('|').left(42); },
         "A query parameter is given as /queryparam_"},
        {{"/queryparam_ID=[int][7]"}, [](const TCmdLineRequest& r) { return r.Warnings.join('|').right(29); },
         "word: /queryparam_ID=[int][7]"},
        {{"-queryparam_=[integer][7]"}, [](const TCmdLineRequest& r) { return QString::number(r.Warnings.size()); }, "1"},
        {{"/querymacro_TBL=orders"}, [](const TCmdLineRequest& r) { return r.Warnings.join('|'); },
         "A query macro is given as /querymacro_NAME=[value]: /querymacro_TBL=orders"},
        {{"/querymacro_TBL=[orders"}, [](const TCmdLineRequest& r) { return QString::number(r.Warnings.size()); }, "1"},
        // Description, DBNum and DBName columns.
        {{"/pathdbfile=p.dbf"}, [](const TCmdLineRequest& r) { return r.PathDBDescription; }, "Command line"},
        {{"/pathdbfile=p.dbf", "/pathdbdescription=Mine"}, [](const TCmdLineRequest& r) { return r.PathDBDescription; }, "Mine"},
        {{"/sql=x"}, [](const TCmdLineRequest& r) { return r.PathDBDescription; }, ""},
        {{"/pathdbnumfieldname=N"}, [](const TCmdLineRequest& r) { return Bool(r.AddDBNum) + Bool(r.AddDBName); }, "10"},
        {{"/pathdbnamefieldname=NM", "/pathdbnumfieldname="}, [](const TCmdLineRequest& r) { return Bool(r.AddDBNum) + Bool(r.AddDBName); }, "01"},
    };
    // Each case is parsed from scratch, so no state carries between cases. The failure message
    // joins the arguments with " ¦ " so that blanks inside a single argument stay visible.
    for (const TParseCase& c : cases) {
        const TCmdLineRequest r = ParseCommandLine(c.args);
        EXPECT_EQ(c.get(r), c.expected) << "arguments: " << c.args.join(QStringLiteral(" ¦ ")).toStdString();
    }
}

TEST(CmdLine, FormatComesFromDestFormatElseFromTheOutputNameAndTheNameCarriesIt)
{
    struct TCase {
        QStringList args;
        int format;
        QString name;
    };
    // The indexes mean 0 XLS, 1 HTM, 2 RTF, 3 DBF, 4 TXT, 5 CSV, 6 XML. A name already ending in
    // the format's extension, in any case, is kept; otherwise the extension is appended. For
    // example, /destformat=CSV with out.htm gives out.htm.csv. An unknown format such as pdf falls
    // back to 0, and no /destfilename leaves the name empty.
    const std::vector<TCase> cases = {
        {{"/destfilename=out.htm"}, 1, "out.htm"},
        {{"/destfilename=OUT.HTML"}, 1, "OUT.HTML"},
        {{"/destfilename=out.HTM"}, 1, "out.HTM"},
        {{"/destfilename=r.rtf"}, 2, "r.rtf"},
        {{"/destfilename=d.DBF"}, 3, "d.DBF"},
        {{"/destfilename=t.txt"}, 4, "t.txt"},
        {{"/destfilename=c.csv"}, 5, "c.csv"},
        {{"/destfilename=x.xml"}, 6, "x.xml"},
        {{"/destfilename=x.xls"}, 0, "x.xls"},
        {{"/destfilename=report.dat"}, 0, "report.dat.xls"},
        {{"/destfilename=report"}, 0, "report.xls"},
        {{"/destfilename=my.dir/report"}, 0, "my.dir/report.xls"},
        {{"/destformat=csv", "/destfilename=out"}, 5, "out.csv"},
        {{"/destformat=CSV", "/destfilename=out.htm"}, 5, "out.htm.csv"},
        {{"/destformat=html", "/destfilename=out.htm"}, 1, "out.htm"},
        {{"/destformat=htm", "/destfilename=out"}, 1, "out.htm"},
        {{"/destformat=1", "/destfilename=out.html"}, 1, "out.html"},
        {{"/destformat=2", "/destfilename=o"}, 2, "o.rtf"},
        {{"/destformat=3", "/destfilename=o"}, 3, "o.dbf"},
        {{"/destformat=4", "/destfilename=o"}, 4, "o.txt"},
        {{"/destformat=5", "/destfilename=o"}, 5, "o.csv"},
        {{"/destformat=6", "/destfilename=o"}, 6, "o.xml"},
        {{"/destformat=xml", "/destfilename=o.XML"}, 6, "o.XML"},
        {{"/destformat=xls", "/destfilename=o.htm"}, 0, "o.htm.xls"},
        {{"/destformat=0", "/destfilename=o"}, 0, "o.xls"},
        {{"/destformat=pdf", "/destfilename=o"}, 0, "o.xls"},
        {{"/destformat=csv"}, 5, ""},
        {{"/sql=x"}, 0, ""},
        // Blanks around the name are dropped before the extension is looked
        // at; a device keeps its name.
        {{"/destfilename=ex.csv "}, 5, "ex.csv"},
        {{"/destformat=csv", "/destfilename= ex "}, 5, "ex.csv"},
        {{"/destformat=csv", "/destfilename=/dev/null"}, 5, "/dev/null"},
        {{"/destformat=xml", "/destfilename=/dev/stdout "}, 6, "/dev/stdout"},
        {{"/destformat=csv ", "/destfilename=o"}, 5, "o.csv"},
    };
    for (const TCase& c : cases) {
        const TCmdLineRequest r = ParseCommandLine(c.args);
        // Both the index and the final name are checked, because the parser derives the name from
        // the index.
        EXPECT_EQ(r.FormatIndex, c.format) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.DestFileName, c.name) << c.args.join(' ').toStdString();
    }
}

// Only the exact switch counts, after "/" or "-" and in any case, and only alongside at least one
// other argument. "/minimized" and a bare "minimize" do not count.
TEST(CmdLine, StartMinimizedNeedsMoreThanOneArgument)
{
    EXPECT_FALSE(StartMinimized({"/minimize"}));
    EXPECT_TRUE(StartMinimized({"/sql=select 1", "/minimize"}));
    EXPECT_TRUE(StartMinimized({"-MINIMIZE", "/sql=x"}));
    EXPECT_FALSE(StartMinimized({"/sql=x", "/minimized"}));
    EXPECT_FALSE(StartMinimized({"/sql=x", "minimize"}));
}

// The expected line shows the generator's rules at work. The SQL is trimmed and its line break
// folded into a blank. The whole switch is quoted because it holds blanks. CloseWhenDone,
// Minimize, LogFileName and PathDBDescription are set but not written. The relative name is joined
// to "/out". /PathDBConMethod=ADO appears although the test leaves that option unset.
TEST(CmdLine, GeneratorWritesTheSettingsInOrder)
{
    TCmdLineOptions o;
    o.SQL = QStringLiteral("  select 1\r\nfrom t  ");
    o.LoginPrompt = true;
    o.OpenDestination = true;
    o.CloseWhenDone = true;  // never written
    o.Minimize = true;       // never written
    o.LogFileName = QStringLiteral("run.log");
    o.PathDBDescription = QStringLiteral("Shops");
    o.DestFileName = QStringLiteral("out.xls");
    o.PathDBFile = QStringLiteral("/data/paths.dbf");
    o.PathDBNumFieldName = QStringLiteral("DBNUM");
    o.PathDBDirFieldName = QStringLiteral("DIRNAME");
    o.PathDBConMethodAll = QStringLiteral("BDE");
    EXPECT_EQ(GenerateCommandLine(o, ofXLS, QStringLiteral("/out")),
              QStringLiteral("\"/SQL=select 1 from t\" /LoginPrompt /OpenDestination /DestFileName=/out/out.xls "
                             "/DestFormat=XLS /PathDBFile=/data/paths.dbf /PathDBNumFieldName=DBNUM "
                             "/PathDBDirFieldName=DIRNAME /PathDBConMethod=ADO /PathDBConMethodAll=BDE"));
}

TEST(CmdLine, GeneratorShortensSqlPlacesNamesAndTakesTheChosenFormat)
{
    TCmdLineOptions o;
    // With no SQL at all, the line starts with the "/SQLFile=..." placeholder, which is quoted as
    // it stands.
    EXPECT_TRUE(GenerateCommandLine(o, ofXLS, {}).startsWith(QStringLiteral("\"/SQLFile=...\" /DestFormat=XLS ")));

    o.SQL = QStringLiteral("select aaaaaaaaaa, bbbbbbbbbb, cccccccccc from ttttttttttttt");
    // Sixty characters is above the limit, so the line carries only the first 47 characters plus
    // "...", 50 in all.
    ASSERT_EQ(o.SQL.size(), 60);
    const QString line = GenerateCommandLine(o, ofXLS, {});
    EXPECT_TRUE(line.startsWith(QStringLiteral("\"/SQL=") + o.SQL.left(47) + QStringLiteral("...\" "))) << line.toStdString();

    // A relative name goes into the output folder; an absolute one does not.
    o.SQL = QStringLiteral("select 1");
    o.DestFileName = QStringLiteral("report.htm");
    // A relative name is joined to the output folder, e.g. report.htm with "/srv/out" becomes
    // "/srv/out/report.htm". An absolute name stays as given, with or without a folder.
    EXPECT_TRUE(GenerateCommandLine(o, ofHTML, QStringLiteral("/srv/out")).contains(QStringLiteral(" /DestFileName=/srv/out/report.htm ")));
    o.DestFileName = QStringLiteral("/home/u/report.htm");
    EXPECT_TRUE(GenerateCommandLine(o, ofHTML, QStringLiteral("/srv/out")).contains(QStringLiteral(" /DestFileName=/home/u/report.htm ")));
    EXPECT_TRUE(GenerateCommandLine(o, ofHTML, {}).contains(QStringLiteral(" /DestFileName=/home/u/report.htm ")));

    // "/DestFormat=" follows the chosen format, with that format's encoding only.
    o.DBFCodePage = QStringLiteral(" DBASE ENU CP437 ");
    o.XMLEncoding = QStringLiteral("UTF-8");
    o.HTMLEncoding = QStringLiteral("koi8-r");
    struct TCase {
        int format;
        QString expected;
    };
    // The DBF case shows the code page trimmed and quoted because of its inner blanks. Only the
    // encoding that matches the format is written. Format 9 lies outside the known range and is
    // written as XLS.
    const std::vector<TCase> cases = {
        {0, " /DestFormat=XLS /PathDBConMethod"},
        {1, " /DestFormat=HTM /HTMLEncoding=koi8-r /PathDBConMethod"},
        {2, " /DestFormat=RTF /PathDBConMethod"},
        {3, " \"/DBFCodePage=DBASE ENU CP437\" /PathDBConMethod"},
        {4, " /DestFormat=TXT /PathDBConMethod"},
        {5, " /DestFormat=CSV /PathDBConMethod"},
        {6, " /DestFormat=XML /XMLEncoding=UTF-8 /PathDBConMethod"},
        {9, " /DestFormat=XLS /PathDBConMethod"},
    };
    for (const TCase& c : cases) {
        const QString l = GenerateCommandLine(o, TOutputFormat(c.format), {});
        EXPECT_TRUE(l.contains(c.expected)) << c.format << ": " << l.toStdString();
        // Splitting the generated line with QProcess::splitCommand and parsing it again must give
        // the same index; out-of-range 9 comes back as 0.
        EXPECT_EQ(ParseCommandLine(QProcess::splitCommand(l)).FormatIndex, c.format == 9 ? 0 : c.format)
            << l.toStdString();
    }
}

namespace {

// The arguments a POSIX shell makes of `line`.
QStringList ShellArguments(const QString& line)
{
    // The line is pasted after "set --", so the shell quotes, expands and splits it exactly as it
    // would a typed line. Each resulting argument is then printed with a NUL after it.
    QProcess p;
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("set -- ") + line + QStringLiteral("\nfor a; do printf '%s\\0' \"$a\"; done")});
    // Waits up to 30 seconds. A non-zero exit is reported together with the shell's standard
    // error.
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // NUL is the separator because arguments may hold newlines or tabs. The final NUL leaves one
    // empty trailing piece, which is dropped; an empty argument inside the list survives.
    QStringList args = QString::fromUtf8(p.readAllStandardOutput()).split(QChar(0));
    if (!args.isEmpty() && args.last().isEmpty()) args.removeLast();
    return args;
}

}  // namespace

TEST(CmdLine, GeneratedLineComesBackThroughTheShellAsTheSameOptions)
{
    TCmdLineOptions o;
    // The SQL mixes both quote characters, backticks, "$" and "!", which are all special to the
    // shell. The length check keeps it under the cut seen above, so it must come back whole.
    o.SQL = QStringLiteral("select 'a\"b', `x` from \"T\" where $y = '!'");
    ASSERT_LE(o.SQL.size(), 50);
    o.SeparateOutput = true;
    o.LoginPrompt = true;
    o.OpenDestination = true;
    o.UseTempTable = true;
    // The apostrophe in the name, the blank in the folder, the quotes in the path and the shell
    // characters in the password all test the quoting.
    o.DestFileName = QStringLiteral("my out's.csv");
    o.HTMLEncoding = QStringLiteral("utf-8");  // not written for CSV
    o.PathDBFile = QStringLiteral("/data/path tables/shops \"2024\".dbf");
    o.PathDBTable = QStringLiteral("Shops");
    o.PathDBConString = QStringLiteral("Driver={SQLite3};Database=/d/a b.db;");
    o.PathDBUserName = QStringLiteral("ann\\admin");
    o.PathDBPassword = QStringLiteral("p$w'd `rm -rf` *");
    o.PathDBNumFieldName = QStringLiteral("DBNUM");
    o.PathDBNameFieldName = QStringLiteral("DB NAME");
    o.PathDBIPAddressFieldName = QStringLiteral("IP");
    o.PathDBDirFieldName = QStringLiteral("DIR");
    o.PathDBFileNameFieldName = QStringLiteral("FILE");
    o.PathDBBDEAliasFieldName = QStringLiteral("ALIAS");
    o.PathDBODBCDSNFieldName = QStringLiteral("DSN");
    o.PathDBADOConStringFieldName = QStringLiteral("CONSTR");
    o.PathDBUserNameFieldName = QStringLiteral("USR");
    o.PathDBPasswordFieldName = QStringLiteral("PWD");
    o.PathDBDriverFieldName = QStringLiteral("DRV");
    o.PathDBConMethod = QStringLiteral("BDE");
    o.QueryParams = {{QStringLiteral("ID"), QStringLiteral("[integer][7]")}};
    o.QueryMacros = {{QStringLiteral("TBL"), QStringLiteral("[order lines]")}};

    const QString folder = QStringLiteral("/srv/out put");
    const QString line = GenerateCommandLine(o, ofCSV, folder);
    const QStringList args = ShellArguments(line);
    ASSERT_FALSE(args.isEmpty()) << line.toStdString();
    // The arguments the shell produced are parsed exactly as if the program had received them.
    const TCmdLineRequest r = ParseCommandLine(args);

    // Equality with the original options is expected, with three derived differences. The name
    // gets the folder, DestFormat is filled with "CSV", and HTMLEncoding is cleared because only
    // CSV's encoding is written. Everything else must survive the round trip unchanged, including
    // parameters, macros and the password.
    TCmdLineOptions expected = o;
    expected.DestFileName = folder + QStringLiteral("/my out's.csv");
    expected.DestFormat = QStringLiteral("CSV");
    expected.HTMLEncoding.clear();
    EXPECT_EQ(r.Options, expected) << line.toStdString();
    EXPECT_EQ(r.Options.SQL, o.SQL);
    EXPECT_EQ(r.Options.PathDBPassword, o.PathDBPassword);
    EXPECT_EQ(r.FormatIndex, 5);
    EXPECT_EQ(r.DestFileName, expected.DestFileName);
    // The generated line must use only forms the parser accepts without complaint.
    EXPECT_TRUE(r.Warnings.isEmpty()) << r.Warnings.join('\n').toStdString();
}

TEST(CmdLine, ShellQuoteSurvivesTheShellForAwkwardText)
{
    // The samples include the empty string, quotes of both kinds, variables, globs, a tilde, a
    // newline, a tab and non-ASCII letters. Joined with blanks, they must come back from the shell
    // as exactly these arguments in this order, with the empty one kept as its own argument.
    const QStringList samples = {
        QStringLiteral("plain"), QStringLiteral(""), QStringLiteral("two words"), QStringLiteral("it's"),
        QStringLiteral("\"quoted\""), QStringLiteral("$HOME"), QStringLiteral("a\\b"), QStringLiteral("`id`"),
        QStringLiteral("x!y"), QStringLiteral("tab\there"), QStringLiteral("line\nbreak"), QStringLiteral("*?[a]"),
        QStringLiteral("'\"'\"'"), QStringLiteral("Grüße ñ"), QStringLiteral("~user"), QStringLiteral("a;b|c&d"),
        QStringLiteral("#hash"), QStringLiteral("(x)<y>{z}"),
    };
    QStringList quoted;
    for (const QString& s : samples) quoted << ShellQuote(s);
    EXPECT_EQ(ShellArguments(quoted.join(QLatin1Char(' '))), samples) << quoted.join(' ').toStdString();
}

// The command line a log shows hides the passwords: a password switch's
// value, and each "pwd=" or "password=" item of a connection string in any
// case; everything else stands as given.
TEST(CmdLine, TheLoggedCommandLineHidesPasswords)
{
    // A blank before "=" stays, while the value after "=" is masked, blanks included, e.g.
    // "PASSWORD = s3" becomes "PASSWORD =***". The key spelled with long-s letters counts as
    // "password". "pwd" inside a Database value is not a key, so it stays, and so does a password
    // inside /sql text.
    const struct {
        const char* argument;
        const char* logged;  // before it is quoted for the shell
    } cases[] = {
        {"/pathdbpassword=secret", "/pathdbpassword=***"},
        {"/pathdbconstring=Driver=X;Uid=a;Pwd=secret;Database=y", "/pathdbconstring=Driver=X;Uid=a;Pwd=***;Database=y"},
        {"/pathdbconstring=DRIVER={PostgreSQL};PASSWORD = s3;PORT=1", "/pathdbconstring=DRIVER={PostgreSQL};PASSWORD =***;PORT=1"},
        {"/pathdbconstring=Driver=X;pa\u017F\u017Fword=zz", "/pathdbconstring=Driver=X;pa\u017F\u017Fword=***"},
        {"/pathdbconstring=Driver=SQLite3;Database=/x/pwd.db", "/pathdbconstring=Driver=SQLite3;Database=/x/pwd.db"},
        {"/pathdbconstring=Driver=SQLite3;Database=/x/y.db", "/pathdbconstring=Driver=SQLite3;Database=/x/y.db"},
        {"/sql=select password from users", "/sql=select password from users"},
        {"plain.sql", "plain.sql"},
    };
    // Each case has one argument, so the expected line is "sarn " followed by the shell-quoted
    // masked form.
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineForLog({QString::fromUtf8(c.argument)}),
                  QStringLiteral("sarn ") + ShellQuote(QString::fromUtf8(c.logged)))
            << c.argument;
}
