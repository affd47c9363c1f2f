#include "TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QDir>
#include <QFile>
#include <cstdlib>

namespace testenv {

QString PgConnectionString()
{
    const char* s = std::getenv("SARN_PG_CONNSTR");
    return s ? QString::fromUtf8(s) : QString();
}

bool PgRequired()
{
    const char* s = std::getenv("SARN_REQUIRE_PG");
    return s && *s == '1';
}

static QString Env(const char* name)
{
    const char* s = std::getenv(name);
    return s ? QString::fromUtf8(s) : QString();
}

QString MyConnectionString() { return Env("SARN_MY_CONNSTR"); }
bool MyRequired() { return Env("SARN_REQUIRE_MY") == QLatin1String("1"); }
QString MyPort() { return Env("SARN_MY_PORT"); }
QString MySocket() { return Env("SARN_MY_SOCKET"); }

QString SourceDir() { return QStringLiteral(SARN_TEST_SOURCE_DIR); }

QString ProgramDir() { return QStringLiteral(SARN_BINARY_DIR) + QStringLiteral("/bin"); }

QByteArray ReadFile(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + name.toStdString());
    f.write(bytes);
}

int RunCommand(const QString& command, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(-1);
    if (output) *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TProgramResult RunProgram(const QStringList& arguments, const QString& home, const QStringList& extraEnv)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString& pair : extraEnv) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ProgramDir() + QStringLiteral("/sarn"), arguments);
    p.waitForFinished(300000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

QString FbServer()
{
    const char* s = std::getenv("SARN_FB_SERVER");
    return s ? QString::fromUtf8(s) : QString();
}

bool FbRequired()
{
    const char* s = std::getenv("SARN_REQUIRE_FB");
    return s && *s && std::string(s) != "0";
}

QString FirebirdLockDir()
{
    static const QString dir = [] {
        QString d = QString::fromLocal8Bit(qgetenv("FIREBIRD_LOCK"));
        if (d.isEmpty()) {
            d = QDir::tempPath() + QStringLiteral("/sarn-test-firebird-lock");
            qputenv("FIREBIRD_LOCK", QFile::encodeName(d));
        }
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

int RunIsql(const QString& script, QString* output, QString* errors)
{
    FirebirdLockDir();
    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (isql.isEmpty()) {
        ADD_FAILURE() << "isql-fb is not installed (package firebird3.0-utils)";
        return -1;
    }
    QProcess p;
    p.start(isql, {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8")});
    p.waitForStarted(-1);
    p.write(script.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (output) *output = QString::fromUtf8(p.readAllStandardOutput());
    if (errors) *errors = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int RunIsqlBytes(const QString& charset, const QByteArray& script, QByteArray* output, QByteArray* errors)
{
    FirebirdLockDir();
    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (isql.isEmpty()) {
        ADD_FAILURE() << "isql-fb is not installed (package firebird3.0-utils)";
        return -1;
    }
    QProcess p;
    p.start(isql, {QStringLiteral("-q"), QStringLiteral("-ch"), charset});
    p.waitForStarted(-1);
    p.write(script);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (output) *output = p.readAllStandardOutput();
    if (errors) *errors = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool CreateFirebirdDatabase(const QString& fileName, const QString& charset, const QString& script)
{
    QFile::remove(fileName);
    QString out, err;
    const QString text = QStringLiteral("create database '%1' user 'SYSDBA' default character set %2;\n%3\ncommit;\n")
                             .arg(fileName, charset, script);
    const int rc = RunIsql(text, &out, &err);
    if (rc != 0 || !err.trimmed().isEmpty()) {
        ADD_FAILURE() << "isql-fb failed (" << rc << "): " << err.toStdString() << out.toStdString();
        return false;
    }
    return true;
}

}  // namespace testenv
