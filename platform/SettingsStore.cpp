// Settings store over QSettings; see SettingsStore.h.
#include "SettingsStore.h"

#include <QVariant>
#include <algorithm>

namespace {

// Joins section and name with a slash, the separator QSettings reads as a group, so each section
// becomes a group that ReadSection, SectionExists and EraseSection work on.
QString Key(const QString& section, const QString& ident)
{
    return section + QLatin1Char('/') + ident;
}

// A key of decimal digits only (no sign, at most 9 digits so it fits an int).
bool NumericKey(const QString& s, qlonglong* n)
{
    // Eighteen digits stay below the qlonglong range, so toLongLong cannot overflow; an empty key
    // or a longer one counts as not numeric.
    if (s.isEmpty() || s.size() > 18) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    *n = s.toLongLong();
    return true;
}

}  // namespace

// Uses the platform's own settings store for the fixed organization and application names; the
// other constructor uses an INI file instead.
TSettingsStore::TSettingsStore()
    : settings_(std::make_unique<QSettings>(QStringLiteral("Pelmor"), QStringLiteral("Sarnith")))
{
}

TSettingsStore::TSettingsStore(const QString& iniFileName)
    : settings_(std::make_unique<QSettings>(iniFileName, QSettings::IniFormat))
{
}

TSettingsStore::~TSettingsStore()
{
    // Writes out changes still pending, so a store that is simply destroyed keeps what was
    // written.
    settings_->sync();
}

QString TSettingsStore::ReadString(const QString& section, const QString& ident, const QString& def) const
{
    QVariant v = settings_->value(Key(section, ident));
    // A missing key gives an invalid QVariant, so `def` comes back.
    if (!v.isValid()) return def;
    // An unquoted value with commas in an INI file reads back as a list.
    if (v.metaType().id() == QMetaType::QStringList) return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

int TSettingsStore::ReadInteger(const QString& section, const QString& ident, int def) const
{
    QString s = ReadString(section, ident, QString()).trimmed();
    if (s.isEmpty()) return def;
    bool ok = false;
    int n = s.toInt(&ok);
    // Tried only when decimal parsing fails: "0x1F" and "$1F" both read as 31; anything else, or
    // an empty value, gives `def`.
    if (!ok && (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || s.startsWith(QLatin1Char('$'))))
        n = s.mid(s.startsWith(QLatin1Char('$')) ? 1 : 2).toInt(&ok, 16);
    return ok ? n : def;
}

bool TSettingsStore::ReadBool(const QString& section, const QString& ident, bool def) const
{
    QString s = ReadString(section, ident, QString()).trimmed();
    // Case-insensitive words first, then any integer: "2" is true, "0" false, while "yes" or an
    // empty value gives `def`.
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    int n = s.toInt(&ok);
    return ok ? n != 0 : def;
}

void TSettingsStore::WriteString(const QString& section, const QString& ident, const QString& value)
{
    settings_->setValue(Key(section, ident), value);
}

void TSettingsStore::WriteInteger(const QString& section, const QString& ident, int value)
{
    settings_->setValue(Key(section, ident), QString::number(value));
}

void TSettingsStore::WriteBool(const QString& section, const QString& ident, bool value)
{
    // Stored as "1" or "0", which ReadBool reads back through its integer branch.
    settings_->setValue(Key(section, ident), value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TSettingsStore::EraseSection(const QString& section)
{
    settings_->remove(section);
}

QStringList TSettingsStore::ReadSection(const QString& section) const
{
    // beginGroup and endGroup must stay paired, or later keys would resolve inside this group.
    settings_->beginGroup(section);
    QStringList keys = settings_->childKeys();
    settings_->endGroup();
    // Numeric keys come first by value, then the others by text. For example, "10", "a", "2", "01"
    // sort as "01", "2", "10", "a". Equal values such as "1" and "01" fall back to text order.
    std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        qlonglong na = 0, nb = 0;
        bool ia = NumericKey(a, &na), ib = NumericKey(b, &nb);
        if (ia && ib) return na != nb ? na < nb : a < b;
        if (ia != ib) return ia;
        return a < b;
    });
    return keys;
}

QStringList TSettingsStore::ReadSectionValues(const QString& section) const
{
    QStringList lines;
    for (const QString& k : ReadSection(section))
        lines << k + QLatin1Char('=') + ReadString(section, k, QString());
    return lines;
}

bool TSettingsStore::SectionExists(const QString& section) const
{
    settings_->beginGroup(section);
    // A section that holds only subgroups still counts as existing.
    bool any = !settings_->childKeys().isEmpty() || !settings_->childGroups().isEmpty();
    settings_->endGroup();
    return any;
}

void TSettingsStore::Flush()
{
    settings_->sync();
}

bool TSettingsStore::Ok() const
{
    return settings_->status() == QSettings::NoError;
}

QString TSettingsStore::StatusText() const
{
    switch (settings_->status()) {
    // An empty text means no error.
    case QSettings::NoError: return {};
    case QSettings::AccessError: return QStringLiteral("access error");
    case QSettings::FormatError: return QStringLiteral("format error");
    }
    return {};
}

QString TSettingsStore::FileName() const
{
    return settings_->fileName();
}
