// The workspace's shared small routines; see SharedRoutines.h.
#include "SharedRoutines.h"

#include "ADODB.h"
#include "CodePage.h"
#include "Paths.h"
#include "SafeFile.h"
#include "SarnError.h"
#include "kvADOUtils.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// Function-local static holding the date source; while it is empty, Today falls back to the system
// date.
std::function<QDate()>& TodayProvider()
{
    static std::function<QDate()> provider;
    return provider;
}

}  // namespace

// A month outside 1..12 returns 31; February follows the Gregorian rule, so a century year is a
// leap year only when divisible by 400.
int DaysInMonth(int month, int year)
{
    switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 2:
        return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
    default:
        return 31;
    }
}

QDate Today()
{
    return TodayProvider() ? TodayProvider()() : QDate::currentDate();
}

void SetTodayProvider(std::function<QDate()> provider)
{
    TodayProvider() = std::move(provider);
}

// Kind 0 gives the first day of this month, 1 its last day, 2 the first day of the previous month,
// 3 that month's last day; any other kind acts as 0. In January, kinds 2 and 3 step back to
// December of the year before.
QDate MonthBoundaryDate(int kind)
{
    const QDate today = Today();
    int y = today.year();
    int m = today.month();
    if (kind == 2 || kind == 3) {
        if (--m < 1) {
            m = 12;
            --y;
        }
    }
    if (kind == 1 || kind == 3) return QDate(y, m, DaysInMonth(m, y));
    return QDate(y, m, 1);
}

void SaveTextToFile(const QString& fileName, const QString& text, bool append)
{
    QFile file(fileName);
    // Appending opens ReadWrite, which does not truncate, and requires the file to exist;
    // otherwise the file is created or emptied. ReadWrite opens at position 0, hence the seek
    // below.
    const bool opened = append ? (file.exists() && file.open(QIODevice::ReadWrite))
                               : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened) {
        const QString reason = append && !file.exists() ? QStringLiteral("The file does not exist.")
                                                        : file.errorString();
        throw ESarnError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, reason));
    }
    if (append) file.seek(file.size());
    const QByteArray bytes = text.toUtf8();
    // A short write, a failed flush or an error on close each raise ESarnError; the text is stored
    // as UTF-8 with no byte order mark.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
}

QString ToCRLF(const QString& text)
{
    QString t = text;
    // Order matters: CR LF is folded first, or "a\r\nb" would give two breaks; "a\r\nb\rc" becomes
    // "a\nb\nc" and then "a\r\nb\r\nc".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return t;
}

QString ReadSQLFile(const QString& fileName)
{
    const QByteArray bytes =
        safefile::ReadFile(paths::NormalizePath(fileName), safefile::kSQLFileLimit, QStringLiteral("The SQL file"));
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    // A single invalid UTF-8 sequence makes the whole file decode as Windows-1252, not just the
    // bad part.
    if (utf8.hasError()) text = codepage::FromWindows1252(bytes);
    return ToCRLF(text);
}

QString ShortenText(const QString& text, int maxLength)
{
    if (text.size() <= maxLength) return text;
    // The three dots count toward maxLength: 15 characters with maxLength 10 give 7 plus "...";
    // with maxLength below 3 the result is "..." alone.
    return text.left(std::max(0, maxLength - 3)) + QStringLiteral("...");
}

QString UniqueTableName(const QStringList& existing, const QString& base, const QString& ext)
{
    auto taken = [&](const QString& name) {
        const QString lower = name.toLower();
        for (const QString& t : existing)
            if (t.toLower().localeAwareCompare(lower) == 0) return true;
        return false;
    };
    QString name = base + ext;
    // Names compare case-insensitively, and numbers start at 1 between base and ext: base "T", ext
    // ".db" with "t.db" and "T1.db" taken gives "T2.db".
    for (int n = 1; taken(name); ++n) name = base + QString::number(n) + ext;
    return name;
}

QString UniqueADOTableName(TADOConnection& connection, const QString& base, const QString& ext)
{
    QStringList names;
    connection.GetTableNames(names, true);
    return UniqueTableName(names, base, ext);
}

int DatabaseKindOfDriver(const QString& driverDescription)
{
    const QString d = driverDescription.toLower();
    struct TRule {
        const char* text;
        int kind;
    };
    static const TRule rules[] = {
        {"interbase", 7}, {"lotus", 16}, {"oracle", 10}, {"paradox", 2}, {" text", 4},
        {"mysql", 12},    {"informix", 14}, {"sybase", 13}, {"db2", 15},   {" access", 6},
        {" dbase", 1},    {"foxpro", 1},  {"dbase ", 1},  {"sql server", 11}, {"html", 5},
        // The drivers of this platform, after the rules above.
        {"mariadb", 12},  {"mdbtools", 6},
    };
    // The first rule in table order whose text appears in the lowercased description wins; the
    // leading or trailing spaces keep " text", " access", " dbase" and "dbase " from matching
    // inside a longer word on that side. No match gives 0.
    for (const TRule& r : rules)
        if (d.contains(QLatin1String(r.text))) return r.kind;
    return 0;
}

int GetADODatabaseKind(TADOConnection& connection)
{
    return DatabaseKindOfDriver(GetConStrDriverDescription(connection.ConnectionString()));
}

QByteArray ScramblePassword(const QByteArray& text)
{
    const qsizetype len = text.size();
    QByteArray out(len, '\0');
    for (qsizetype i = 0; i < len; ++i) {
        const int b = static_cast<unsigned char>(text[i]);
        // Each byte is inverted, then raised by its distance from the end, modulo 256: "AB" gives
        // 255-65+1 = 191 and 255-66+0 = 189.
        out[i] = static_cast<char>((255 - b + (len - 1 - i)) & 0xFF);
    }
    return out;
}

QByteArray UnscramblePassword(const QByteArray& scrambled)
{
    const qsizetype len = scrambled.size();
    QByteArray out(len, '\0');
    for (qsizetype i = 0; i < len; ++i) {
        const int b = static_cast<unsigned char>(scrambled[i]);
        // Reverses the step above: subtract the distance, wrap to a byte, invert; 191 at position
        // 0 of 2 gives 255-190 = 65 again.
        out[i] = static_cast<char>(255 - ((b - (len - 1 - i)) & 0xFF));
    }
    return out;
}

QString ScramblePassword(const QString& text)
{
    // The UTF-8 bytes are scrambled and each resulting byte becomes one Latin-1 character, so
    // toLatin1 in UnscramblePassword recovers them exactly.
    return QString::fromLatin1(ScramblePassword(text.toUtf8()));
}

QString UnscramblePassword(const QString& scrambled)
{
    return QString::fromUtf8(UnscramblePassword(scrambled.toLatin1()));
}
