#include "TestEnv.h"

#include <QFile>
#include <QProcess>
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

}  // namespace testenv
