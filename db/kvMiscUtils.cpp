// Miscellaneous routines; see kvMiscUtils.h.
#include "kvMiscUtils.h"

#include "MachineRegistry.h"

void GetMDACVersion(QString& version)
{
    version = machreg::Read(QStringLiteral("\\software\\microsoft\\dataaccess"), QStringLiteral("Version"));
}

QString GetMDACVersion()
{
    QString v;
    GetMDACVersion(v);
    return v;
}

int Max(int a, int b)
{
    return a > b ? a : b;
}

int Min(int a, int b)
{
    return a < b ? a : b;
}

bool IsRTFStream(const QByteArray& bytes)
{
    return bytes.size() >= 10 && bytes.left(5).toLower() == "{\\rtf";
}

namespace {

// The device's bytes from its start (or, for a sequential device, what it
// still holds), the position kept.
QByteArray AllBytes(QIODevice* stream, qint64 limit)
{
    if (!stream || !stream->isOpen() || !stream->isReadable()) return {};
    if (stream->isSequential()) return stream->peek(limit < 0 ? stream->bytesAvailable() : limit);
    const qint64 pos = stream->pos();
    QByteArray bytes;
    if (stream->seek(0)) bytes = limit < 0 ? stream->readAll() : stream->read(limit);
    stream->seek(pos);
    return bytes;
}

}  // namespace

bool IsRTFStream(QIODevice* stream)
{
    if (!stream) return false;
    const QByteArray head = AllBytes(stream, 10);
    return IsRTFStream(head);
}

QString StreamToHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

void StreamToHex(QIODevice* stream, QString& text)
{
    text = StreamToHex(AllBytes(stream, -1));
}
