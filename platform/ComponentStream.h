// Reader and writer of the binary component stream ("TPF0" form streams):
// a root component with its class name, component name, published
// properties and child components. The program keeps its path history
// ("path.dat") in this format. The stream is handled as a tree of plain
// values; the classes that stream themselves map their properties to and
// from that tree.
//
// Grammar, as read and written here (all integers little-endian):
//   stream     := "TPF0" component
//   component  := [prefix] shortstr(class) shortstr(name) property* 0 component* 0
//   prefix     := byte 0xF0|flags [integer-value when flags has ffChildPos]
//   property   := shortstr(name, not empty) value
//   shortstr   := length byte, that many bytes
//   value      := value-type byte, then by type:
//     vaNull 0 | vaNil 13 | vaFalse 8 | vaTrue 9        nothing
//     vaList 1                 value* vaNull
//     vaInt8 2 | vaInt16 3 | vaInt32 4 | vaInt64 19    1, 2, 4, 8 signed bytes
//     vaExtended 5             10-byte extended float
//     vaSingle 15 | vaDouble 21 | vaDate 17 | vaCurrency 16   4, 8, 8, 8 bytes
//     vaString 6 | vaIdent 7   shortstr
//     vaLString 12 | vaUTF8String 20 | vaBinary 10   32-bit length, bytes
//     vaWString 18             32-bit count of UTF-16 units, 2 bytes each
//     vaSet 11                 shortstr* then an empty shortstr
//     vaCollection 14          item* vaNull; item := [integer-value] vaList property* 0
//
// Every length and count read is checked against the bytes that remain, and
// nesting is limited, so a damaged stream gives EStreamError with the
// offset of the fault, never a crash or a huge allocation.
#pragma once

#include "SarnError.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

namespace cstream {

// Value types of the stream, by their byte values.
enum TValueType : quint8 {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
    vaDouble = 21,
};

// Filer flags of a component prefix.
enum : quint8 { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

// A stream that is not a valid component stream (or cannot be represented
// in one). The message names the fault and its byte offset.
class EStreamError : public ESarnError {
public:
    using ESarnError::ESarnError;
};

struct TStreamProperty;
struct TStreamCollectionItem;

// One property value. Which members are meaningful depends on Type:
//   integers (vaInt8/16/32/64) and vaCurrency (scaled by 10000): Int;
//   vaSingle, vaDouble, vaDate, vaExtended: Float;
//   vaString, vaLString, vaUTF8String, vaIdent, vaBinary: Bytes (as stored);
//   vaWString: Wide; vaSet: Names; vaList: Items; vaCollection: Collection.
struct TStreamValue {
    TValueType Type = vaNull;
    qint64 Int = 0;
    double Float = 0;
    QByteArray Bytes;
    QString Wide;
    std::vector<QByteArray> Names;
    std::vector<TStreamValue> Items;
    std::vector<TStreamCollectionItem> Collection;

    // Builders. Integer picks the smallest of vaInt8/16/32/64 that holds the
    // value; String8 picks vaString up to 255 bytes, else vaLString.
    static TStreamValue Integer(qint64 v);
    static TStreamValue String8(const QByteArray& bytes);
    static TStreamValue Utf8String(const QString& text);
    static TStreamValue WideString(const QString& text);
    static TStreamValue Ident(const QByteArray& name);
    static TStreamValue Boolean(bool v);
    static TStreamValue Binary(const QByteArray& bytes);
    static TStreamValue Set(std::vector<QByteArray> names);
    static TStreamValue List(std::vector<TStreamValue> items);
    static TStreamValue CollectionOf(std::vector<TStreamCollectionItem> items);
    static TStreamValue Floating(TValueType type, double v);  // vaSingle/vaDouble/vaDate/vaExtended

    bool IsInteger() const { return Type == vaInt8 || Type == vaInt16 || Type == vaInt32 || Type == vaInt64; }
    // vaString, vaLString, vaUTF8String or vaWString.
    bool IsText() const;
    // Text of a text value: vaString/vaLString bytes in the program's 8-bit
    // code page (UTF-8; bytes that are not valid UTF-8 are read as Latin-1),
    // vaUTF8String as UTF-8, vaWString as stored.
    QString Text() const;
    // Short name of a value type, for messages ("vaString", ...).
    static QString TypeName(quint8 type);
};

struct TStreamProperty {
    QByteArray Name;
    TStreamValue Value;
};

struct TStreamCollectionItem {
    bool HasOrder = false;  // an integer value stood before the item
    qint64 Order = 0;
    std::vector<TStreamProperty> Properties;
};

struct TStreamComponent {
    quint8 Flags = 0;  // filer flags; 0 writes no prefix
    qint64 ChildPos = 0;  // written when Flags has ffChildPos
    QByteArray ClassName;
    QByteArray Name;
    std::vector<TStreamProperty> Properties;
    std::vector<TStreamComponent> Children;
};

// The whole stream: "TPF0" and the root component. Throws EStreamError when a
// name is longer than 255 bytes, a property name is empty or a value's Type
// is not one of the value types.
QByteArray WriteComponentStream(const TStreamComponent& root);

// Parses "TPF0" and one root component from `data`. Bytes after the root's
// end are not read; `endOffset`, when given, receives where the root ended.
TStreamComponent ReadComponentStream(const QByteArray& data, qsizetype* endOffset = nullptr);

// The deepest nesting of lists, collections and child components accepted.
constexpr int MaxNesting = 64;

// The 10-byte extended float of the stream to and from a double (values
// outside the double's range become infinities, lost precision is rounded).
double ExtendedToDouble(const unsigned char bytes[10]);
void DoubleToExtended(double v, unsigned char bytes[10]);

}  // namespace cstream
