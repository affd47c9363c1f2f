// Data-access components version, stream tests and integer routines.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

// The "Version" value of the data-access components' machine key, "" when
// absent (see platform/MachineRegistry).
void GetMDACVersion(QString& version);
QString GetMDACVersion();

int Max(int a, int b);
int Min(int a, int b);

// True when the stream holds at least 10 bytes and its first five, lower-
// cased, are "{\rtf". The position is left where it was.
bool IsRTFStream(QIODevice* stream);
bool IsRTFStream(const QByteArray& bytes);

// The whole stream from its start as upper-case hexadecimal, two characters a
// byte, high nibble first. The position is left where it was. A sequential
// device gives what it still holds, read without consuming it.
void StreamToHex(QIODevice* stream, QString& text);
QString StreamToHex(const QByteArray& bytes);
