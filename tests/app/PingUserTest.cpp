// "Check ping" for an ordinary user: the program runs as a process under the
// user nobody, who on a stock system may open no ICMP socket. The host is
// then asked through the system's ping program; when that cannot tell, the
// summary says the host could not be checked and the database is connected
// to all the same. A reachable database is never skipped.
#include "ADODB.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"
#include "SqlFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

constexpr int kNobody = 65534;

using testenv::ExecSQL;

// Whether the user nobody may open an unprivileged ICMP socket here (its
// group within net.ipv4.ping_group_range).
bool NobodyHasIcmpSockets()
{
    const QStringList range =
        QString::fromUtf8(testenv::ReadFile(S("/proc/sys/net/ipv4/ping_group_range"))).simplified().split(' ');
    return range.size() == 2 && range[0].toLongLong() <= kNobody && kNobody <= range[1].toLongLong();
}

void OpenToAll(const QString& path, bool folder)
{
    QFile::setPermissions(path, folder ? QFileDevice::Permissions(0x7777) : QFileDevice::Permissions(0x6666));
}

}  // namespace

TEST(PingAsOrdinaryUser, CheckPingAsNobodyReachesTheDatabaseOrSaysWhyItCouldNotCheck)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the test drops to the user nobody, which only root can do; this process runs as user "
                     << ::geteuid();
    QString error;
    ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OpenToAll(dir.path(), true);
    const QString db = dir.filePath(S("one.db"));
    ExecSQL(S("Driver=SQLite3;Database=") + db,
         {S("create table t (id integer, label varchar(20))"), S("insert into t values (41, 'first')"),
          S("insert into t values (42, 'second')")});
    const QString paths = dir.filePath(S("paths.db"));
    ExecSQL(S("Driver=SQLite3;Database=") + paths,
         {S("create table dbs (num varchar(5), name varchar(30), ip varchar(40), constr varchar(250))"),
          S("insert into dbs values ('1', 'one', '127.0.0.1', 'Driver=SQLite3;Database=%1')").arg(db)});
    OpenToAll(db, false);
    OpenToAll(paths, false);

    // "Check ping" on, with a time-out of two seconds, in nobody's settings.
    const QString config = dir.filePath(S("config"));
    {
        QSettings ini(config + S("/Pelmor/Sarnith.conf"), QSettings::IniFormat);
        ini.setValue(S("Settings/Ping Before"), true);
        ini.setValue(S("Settings/Ping TimeOut"), S("2000"));
    }
    for (const QString& f : {config, config + S("/Pelmor")}) OpenToAll(f, true);
    OpenToAll(config + S("/Pelmor/Sarnith.conf"), false);

    // Stand-ins for the system's ping program: one that gets no reply, one
    // that fails with a message of its own.
    const QString noReply = dir.filePath(S("noreply")), broken = dir.filePath(S("broken")),
                  none = dir.filePath(S("none"));
    for (const QString& f : {noReply, broken, none}) {
        QDir().mkpath(f);
        OpenToAll(f, true);
    }
    testenv::WriteFile(noReply + S("/ping"), "#!/bin/sh\nexit 1\n");
    testenv::WriteFile(broken + S("/ping"), "#!/bin/sh\necho 'ping: socket: Operation not permitted' >&2\nexit 2\n");
    for (const QString& f : {noReply + S("/ping"), broken + S("/ping")})
        QFile::setPermissions(f, QFileDevice::Permissions(0x7555));

    // The build may lie in a folder only its owner may enter (a home
    // folder): nobody runs a copy of the program it can reach.
    const QString program = dir.filePath(S("program"));
    ASSERT_TRUE(QDir().mkpath(program));
    OpenToAll(program, true);
    ASSERT_TRUE(QFile::copy(testenv::ProgramDir() + S("/sarn"), program + S("/sarn")));
    QFile::setPermissions(program + S("/sarn"), QFileDevice::Permissions(0x7555));

    const QString connected = S("Databases have been passed: 1");
    const QString uncheckedStart = S("1:\r\nThe host 127.0.0.1 could not be checked by ping (no ICMP socket may be "
                                     "opened by this user, and ");
    const QString uncheckedEnd = S("); the database was connected to all the same.");
    const struct {
        const char* label;
        QString path;
        bool reached;       // the rows are in the output
        QString note;       // what the log says of the host ("" for nothing)
        bool needsNoSocket; // only where nobody may open no ICMP socket
    } cases[] = {
        {"the system's ping program", S("/usr/sbin:/usr/bin:/sbin:/bin"), true, QString(), false},
        {"no ping program at all", none, true, uncheckedStart + S("the system's ping program was not found") + uncheckedEnd,
         true},
        {"a ping program that fails", broken, true,
         uncheckedStart + broken + S("/ping: ping: socket: Operation not permitted") + uncheckedEnd, true},
        {"a ping program that gets no reply", noReply, false, S("db #1 (one):\r\nHost is unreachable."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsNoSocket && NobodyHasIcmpSockets()) {
            std::fprintf(stderr, "skipped \"%s\": the user nobody may open ICMP sockets here "
                                 "(net.ipv4.ping_group_range), so no ping program is asked\n", c.label);
            continue;
        }
        const QString out = dir.filePath(S("out.csv")), log = dir.filePath(S("run.log"));
        QFile::remove(out);
        QFile::remove(log);
        QProcess p;
        QProcessEnvironment env;
        env.insert(S("HOME"), dir.path());
        env.insert(S("XDG_CONFIG_HOME"), config);
        env.insert(S("PATH"), c.path);
        env.insert(S("QT_QPA_PLATFORM"), S("offscreen"));
        env.insert(S("LANG"), S("C.UTF-8"));
        for (const char* keep : {"ODBCSYSINI", "ODBCINI", "LD_LIBRARY_PATH"})
            if (qEnvironmentVariableIsSet(keep)) env.insert(QLatin1String(keep), qEnvironmentVariable(keep));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(dir.path());
        p.start(S("/usr/bin/setpriv"),
                {S("--reuid=%1").arg(kNobody), S("--regid=%1").arg(kNobody), S("--clear-groups"), S("--"),
                 program + S("/sarn"), S("/pathdbconstring=Driver=SQLite3;Database=") + paths,
                 S("/pathdbtable=dbs"), S("/pathdbnumfieldname=num"), S("/pathdbnamefieldname=name"),
                 S("/pathdbipaddressfieldname=ip"), S("/pathdbadoconstringfieldname=constr"),
                 S("/sql=select id, label from t order by id"), S("/destfilename=") + out, S("/destformat=csv"),
                 S("/logfilename=") + log});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString output = QString::fromUtf8(p.readAll());
        const QString logText = QString::fromUtf8(testenv::ReadFile(log));
        ASSERT_FALSE(logText.isEmpty()) << output.toStdString();
        EXPECT_EQ(p.exitCode(), c.reached ? 0 : 1) << output.toStdString() << logText.toStdString();
        if (c.reached) {
            // The rows as sqlite3 shows them (after the DBNUM and DBNAME columns).
            QStringList rows;
            const QStringList lines =
                QString::fromUtf8(testenv::ReadFile(out)).split(S("\r\n"), Qt::SkipEmptyParts);
            for (const QString& line : lines.mid(1)) rows << line.split(',').mid(2).join(',').remove('"');
            QProcess sqlite;
            sqlite.start(S("sqlite3"), {S("-csv"), db, S("select id, label from t order by id")});
            ASSERT_TRUE(sqlite.waitForFinished(30000));
            const QStringList expected = QString::fromUtf8(sqlite.readAll()).split('\n', Qt::SkipEmptyParts);
            ASSERT_EQ(expected.size(), 2);
            EXPECT_EQ(rows, expected) << lines.join('\n').toStdString();
            EXPECT_TRUE(logText.contains(connected)) << logText.toStdString();
            EXPECT_FALSE(logText.contains(S("unreachable"))) << logText.toStdString();
        } else {
            EXPECT_FALSE(QString::fromUtf8(testenv::ReadFile(out)).contains(S("first")));
        }
        if (c.note.isEmpty())
            EXPECT_FALSE(logText.contains(S("could not be checked"))) << logText.toStdString();
        else
            EXPECT_TRUE(logText.contains(c.note)) << logText.toStdString();
    }
}
