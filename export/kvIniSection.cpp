// INI section writer: lines are split at LF (a CR before it is kept with the
// line), a section header is a line whose first non-blank character is "["
// and whose name runs to the next "]". Text is UTF-8; new lines end in CR LF.
#include "kvIniSection.h"

#include "SafeFile.h"
#include "SarnError.h"

#include <QFile>
#include <QSaveFile>

namespace {

// The section name of a header line, or a null string for any other line.
QString SectionName(const QByteArray& line)
{
    QByteArray t = line.trimmed();
    if (!t.startsWith('[')) return QString();
    int close = t.indexOf(']');
    if (close < 0) return QString();
    return QString::fromUtf8(t.mid(1, close - 1)).trimmed();
}

}  // namespace

TIniSectionWriter::TIniSectionWriter(const QString& fileName, const QString& section)
    : fileName_(fileName), section_(section)
{
}

void TIniSectionWriter::WriteString(const QString& key, const QString& value)
{
    for (auto& kv : keys_) {
        if (kv.first.compare(key, Qt::CaseInsensitive) == 0) {
            kv.second = value;
            return;
        }
    }
    keys_.append({key, value});
}

QByteArray TIniSectionWriter::Merge(const QByteArray& old) const
{
    QByteArray block = "[" + section_.toUtf8() + "]\r\n";
    for (const auto& kv : keys_) block += kv.first.toUtf8() + "=" + kv.second.toUtf8() + "\r\n";

    QByteArray out;
    out.reserve(old.size() + block.size() + 2);
    bool placed = false;
    bool skipping = false;
    qsizetype pos = 0;
    while (pos < old.size()) {
        qsizetype nl = old.indexOf('\n', pos);
        qsizetype end = nl < 0 ? old.size() : nl + 1;
        QByteArray line = old.mid(pos, end - pos);
        pos = end;
        QString name = SectionName(line);
        if (!name.isNull()) skipping = name.compare(section_, Qt::CaseInsensitive) == 0;
        if (skipping) {
            if (!placed && !name.isNull()) {
                out += block;
                placed = true;
            }
            continue;
        }
        out += line;
    }
    if (!placed) {
        if (!out.isEmpty() && !out.endsWith('\n')) out += "\r\n";
        out += block;
    }
    return out;
}

void TIniSectionWriter::Save() const
{
    QByteArray old;
    QFile in(fileName_);
    if (in.exists()) {
        old = safefile::ReadFile(fileName_, safefile::kSmallFileLimit, QStringLiteral("The schema file"));
    }
    QSaveFile out(fileName_);
    if (!out.open(QIODevice::WriteOnly))
        throw ESarnError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName_, out.errorString()));
    QByteArray bytes = Merge(old);
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName_, out.errorString()));
}
