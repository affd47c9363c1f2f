// Writes one section of an INI file ("Schema.ini" of the text writers) and
// keeps every other line of the file byte for byte. The new file is written
// beside the old one and renamed into place, so a failed write leaves the
// previous file whole.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

class TIniSectionWriter {
public:
    TIniSectionWriter(const QString& fileName, const QString& section);

    // Keys in the order they are written; a later key of the same name
    // replaces the value of the earlier one in place.
    void WriteString(const QString& key, const QString& value);

    // Replaces the section (matched without regard to case, every copy of it)
    // by the keys given, at the place of its first copy or at the end of the
    // file. Throws ESarnError with the system's text when the file cannot be
    // read or written.
    void Save() const;

    // The file's new bytes for the given old ones (no file access).
    QByteArray Merge(const QByteArray& old) const;

private:
    QString fileName_;
    QString section_;
    QList<QPair<QString, QString>> keys_;
};
