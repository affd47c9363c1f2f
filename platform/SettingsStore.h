// The program's settings store: sections of named values, kept per user by
// QSettings under organisation "Pelmor", application "Sarnith". It takes the
// place of the registry key the settings live in. Tests give it an INI file.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

class TSettingsStore {
public:
    // The user's store (QSettings native format, "Pelmor"/"Sarnith").
    TSettingsStore();
    // A store kept in the given INI file (tests, portable use).
    explicit TSettingsStore(const QString& iniFileName);
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    QString ReadString(const QString& section, const QString& ident, const QString& def) const;
    // A value that is missing or not a whole number gives `def`.
    int ReadInteger(const QString& section, const QString& ident, int def) const;
    // "1"/"0", "true"/"false" (any case); anything else gives `def`.
    bool ReadBool(const QString& section, const QString& ident, bool def) const;

    void WriteString(const QString& section, const QString& ident, const QString& value);
    void WriteInteger(const QString& section, const QString& ident, int value);
    // Written as "1" or "0".
    void WriteBool(const QString& section, const QString& ident, bool value);

    void EraseSection(const QString& section);
    // Value names of a section. Names that are whole numbers come first in
    // numeric order ("1","2",...,"10","11"), the others after them in text order.
    QStringList ReadSection(const QString& section) const;
    // "name=value" lines in the order of ReadSection.
    QStringList ReadSectionValues(const QString& section) const;
    bool SectionExists(const QString& section) const;

    // Writes pending changes. QSettings writes its file to a temporary file
    // beside it and renames it into place (QSaveFile), under a lock file, so a
    // failed write leaves the previous file whole. Answers Ok() afterwards.
    void Flush();

    // False when the store cannot be read (damaged file) or the last write failed.
    bool Ok() const;
    // "", "access error" or "format error".
    QString StatusText() const;
    // The file that holds the store (for messages).
    QString FileName() const;

private:
    std::unique_ptr<QSettings> settings_;
};
