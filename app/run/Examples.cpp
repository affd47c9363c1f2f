// Example path table and example queries, written on a first start.
#include "Examples.h"

#include "SarnError.h"
#include "kvADOUtils.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <cstring>

namespace examples {

namespace {

// The four descriptors drive both header and records: offsets 1, 4, 54 and 308 with widths 3, 50,
// 254 and 50 end at byte 358, the record length.
struct TExampleField {
    const char* name;
    int offset;  // within the record, after the deletion mark
    int length;
};

const TExampleField kFields[] = {
    {"DBNUM", 1, 3},
    {"DBNAME", 4, 50},
    {"DIRNAME", 54, 254},
    {"DRV", 308, 50},
};

// 32 bytes of file header, one 32-byte descriptor for each of the four fields, and one terminator
// byte.
constexpr int kHeaderLength = 32 + 4 * 32 + 1;  // 161
constexpr int kRecordLength = 1 + 3 + 50 + 254 + 50;  // 358
constexpr int kRecordCount = 2;

// The value's bytes cut to `length` without splitting a character.
QByteArray FieldBytes(const QString& value, int length)
{
    QByteArray bytes = value.toUtf8();
    if (bytes.size() <= length) return bytes;
    // Only bytes past `length` are dropped: "ab" followed by a two-byte character, cut to 3, finds
    // a continuation byte at index 3, steps back to 2 and keeps "ab".
    int cut = length;
    // Step back over continuation bytes so a character is never cut in half.
    while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80) --cut;
    return bytes.left(cut);
}

void WriteFileAnew(const QString& fileName, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial file; the error names the native path and the file's error string.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw ESarnError(QStringLiteral("Cannot create file \"%1\". %2")
                             .arg(QDir::toNativeSeparators(fileName), f.errorString()));
}

bool IsFolder(const QString& name) { return QFileInfo(name).isDir(); }

}  // namespace

QString ExamplesFolder(const QString& programFolder)
{
    return QDir::toNativeSeparators(QDir(programFolder).filePath(QStringLiteral("Examples")));
}

QString ExamplePathTableName(const QString& programFolder)
{
    return QDir::toNativeSeparators(QDir(programFolder).filePath(QStringLiteral("Examples/DBFPath.dbf")));
}

QString ExampleFolderName(const QString& programFolder, int number)
{
    return QDir::toNativeSeparators(
        QDir(programFolder).filePath(QStringLiteral("Examples/Example DB %1").arg(number)));
}

QString ExampleQueryFileName(const QString& programFolder, int number)
{
    return QDir::toNativeSeparators(
        QDir(programFolder).filePath(QStringLiteral("Examples/query%1.sql").arg(number)));
}

QString DBaseFormatText(const QString& jetIsamName, const QString& odbcDriver)
{
    // A Jet ISAM name wins; the ODBC text is used only when it is empty.
    if (!jetIsamName.isEmpty()) return QStringLiteral("Jet:  ") + jetIsamName;
    return QStringLiteral("ODBC: ")
           + (odbcDriver.isEmpty() ? QStringLiteral("Microsoft dBase Driver (*.dbf)") : odbcDriver);
}

QString InstalledDBaseFormatText()
{
    const QString isam = GetJetISAMName(QStringLiteral("dBase"));
    if (!isam.isEmpty()) return DBaseFormatText(isam, {});
    return DBaseFormatText({}, FindODBCDriver(QStringLiteral("Microsoft dBase Driver")));
}

QByteArray ExamplePathTableBytes(const QString& programFolder, const QDate& day,
                                 const QString& formatText)
{
    // 161 header bytes, two 358-byte records and one end byte make 878, all zero until filled, so
    // shorter names and values end padded with zeros.
    QByteArray out(kHeaderLength + kRecordCount * kRecordLength + 1, '\0');
    auto* b = reinterpret_cast<unsigned char*>(out.data());

    b[0] = 3;  // dBase III without memo
    // The year is stored as years since 1900, held to 0..255 so it fits one byte.
    b[1] = static_cast<unsigned char>(qBound(0, day.year() - 1900, 255));
    b[2] = static_cast<unsigned char>(day.month());
    b[3] = static_cast<unsigned char>(day.day());
    qToLittleEndian<quint32>(kRecordCount, b + 4);
    qToLittleEndian<quint16>(kHeaderLength, b + 8);
    qToLittleEndian<quint16>(kRecordLength, b + 10);

    int pos = 32;
    // Each descriptor takes 32 bytes from offset 32: name at 0, type 'C' at 11, offset at 12,
    // width at 16; after the four, pos is 160.
    for (const TExampleField& f : kFields) {
        const QByteArray name(f.name);
        memcpy(b + pos, name.constData(), name.size());  // zero-filled to 11 bytes
        b[pos + 11] = 'C';
        qToLittleEndian<quint32>(f.offset, b + pos + 12);
        b[pos + 16] = static_cast<unsigned char>(f.length);
        pos += 32;
    }
    b[pos] = 13;  // end of header, at 160

    for (int r = 0; r < kRecordCount; ++r) {
        const int number = r + 1;
        const QString values[] = {
            QStringLiteral("0%1").arg(number),
            QStringLiteral("Sarnith example - dBase folder #%1").arg(number),
            ExampleFolderName(programFolder, number),
            formatText,
        };
        // Record r starts at 161 + r × 358, so the second starts at byte 519.
        unsigned char* rec = b + kHeaderLength + r * kRecordLength;
        rec[0] = ' ';  // not deleted
        for (int i = 0; i < 4; ++i) {
            // `values` and kFields share their order, so value i is cut to the width of field i.
            const QByteArray v = FieldBytes(values[i], kFields[i].length);
            memcpy(rec + kFields[i].offset, v.constData(), v.size());  // padded with zero bytes
        }
    }
    b[out.size() - 1] = 26;  // end of file, at 877
    return out;
}

bool WriteExamplePathTable(const QString& programFolder, const QDate& day, const QString& formatText)
{
    const QString table = ExamplePathTableName(programFolder);
    // An existing table is never overwritten, and nothing is written unless all three folders
    // exist.
    if (QFileInfo::exists(table)) return false;
    if (!IsFolder(ExamplesFolder(programFolder)) || !IsFolder(ExampleFolderName(programFolder, 1))
        || !IsFolder(ExampleFolderName(programFolder, 2)))
        return false;
    WriteFileAnew(table, ExamplePathTableBytes(programFolder, day, formatText));
    return true;
}

QByteArray ExampleQueryText(int number)
{
    // Any number other than 1 gives the second query.
    if (number == 1)
        return QByteArrayLiteral(
            "select c.custno, c.custname, o.orderno, o.orderdate, o.ordersum\r\n"
            "from customer c, orders o\r\n"
            "where c.custno = o.custno\r\n"
            "order by c.custno, o.orderdate");
    return QByteArrayLiteral(
        "select \r\n"
        "  c.custno, c.custname, \r\n"
        "  count(o.orderno) as ordercount, sum(o.ordersum) as ordersum\r\n"
        "from customer c, orders o\r\n"
        "where c.custno = o.custno\r\n"
        "group by c.custno, c.custname");
}

bool WriteExampleQuery(const QString& programFolder, int number)
{
    const QString file = ExampleQueryFileName(programFolder, number);
    // An existing query file is left as it is.
    if (QFileInfo::exists(file) || !IsFolder(ExamplesFolder(programFolder))) return false;
    WriteFileAnew(file, ExampleQueryText(number));
    return true;
}

}  // namespace examples
