// Component stream reader and writer; see ComponentStream.h for the grammar.
#include "ComponentStream.h"

#include <QStringDecoder>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>

namespace cstream {

// ---------------------------------------------------------------------------
// Values

TStreamValue TStreamValue::Integer(qint64 v)
{
    TStreamValue r;
    r.Int = v;
    if (v >= -128 && v <= 127) r.Type = vaInt8;
    else if (v >= -32768 && v <= 32767) r.Type = vaInt16;
    else if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max()) r.Type = vaInt32;
    else r.Type = vaInt64;
    return r;
}

TStreamValue TStreamValue::String8(const QByteArray& bytes)
{
    TStreamValue r;
    r.Type = bytes.size() <= 255 ? vaString : vaLString;
    r.Bytes = bytes;
    return r;
}

TStreamValue TStreamValue::Utf8String(const QString& text)
{
    TStreamValue r;
    r.Type = vaUTF8String;
    r.Bytes = text.toUtf8();
    return r;
}

TStreamValue TStreamValue::WideString(const QString& text)
{
    TStreamValue r;
    r.Type = vaWString;
    r.Wide = text;
    return r;
}

TStreamValue TStreamValue::Ident(const QByteArray& name)
{
    TStreamValue r;
    r.Type = vaIdent;
    r.Bytes = name;
    return r;
}

TStreamValue TStreamValue::Boolean(bool v)
{
    TStreamValue r;
    r.Type = v ? vaTrue : vaFalse;
    return r;
}

TStreamValue TStreamValue::Binary(const QByteArray& bytes)
{
    TStreamValue r;
    r.Type = vaBinary;
    r.Bytes = bytes;
    return r;
}

TStreamValue TStreamValue::Set(std::vector<QByteArray> names)
{
    TStreamValue r;
    r.Type = vaSet;
    r.Names = std::move(names);
    return r;
}

TStreamValue TStreamValue::List(std::vector<TStreamValue> items)
{
    TStreamValue r;
    r.Type = vaList;
    r.Items = std::move(items);
    return r;
}

TStreamValue TStreamValue::CollectionOf(std::vector<TStreamCollectionItem> items)
{
    TStreamValue r;
    r.Type = vaCollection;
    r.Collection = std::move(items);
    return r;
}

TStreamValue TStreamValue::Floating(TValueType type, double v)
{
    TStreamValue r;
    r.Type = type;
    r.Float = v;
    return r;
}

bool TStreamValue::IsText() const
{
    return Type == vaString || Type == vaLString || Type == vaUTF8String || Type == vaWString;
}

QString TStreamValue::Text() const
{
    switch (Type) {
    case vaWString: return Wide;
    case vaUTF8String: return QString::fromUtf8(Bytes);
    default: {
        // The program's 8-bit text is UTF-8; bytes that are not valid UTF-8
        // come from a Windows code page and are read as Latin-1 so that no
        // character is lost.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(Bytes);
        return utf8.hasError() ? QString::fromLatin1(Bytes) : text;
    }
    }
}

QString TStreamValue::TypeName(quint8 type)
{
    static const char* const names[] = {
        "vaNull", "vaList", "vaInt8", "vaInt16", "vaInt32", "vaExtended", "vaString", "vaIdent",
        "vaFalse", "vaTrue", "vaBinary", "vaSet", "vaLString", "vaNil", "vaCollection", "vaSingle",
        "vaCurrency", "vaDate", "vaWString", "vaInt64", "vaUTF8String", "vaDouble"};
    if (type < sizeof(names) / sizeof(names[0])) return QString::fromLatin1(names[type]);
    return QStringLiteral("value type %1").arg(type);
}

// ---------------------------------------------------------------------------
// Extended floats: 64-bit mantissa with an explicit integer bit, then sign
// and a 15-bit exponent biased by 16383.

double ExtendedToDouble(const unsigned char b[10])
{
    quint64 mant = qFromLittleEndian<quint64>(b);
    quint16 se = qFromLittleEndian<quint16>(b + 8);
    bool negative = (se & 0x8000) != 0;
    int exp = se & 0x7FFF;
    double v;
    if (exp == 0x7FFF) {
        v = (mant << 1) == 0 ? std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::quiet_NaN();
    } else if (mant == 0) {
        v = 0;
    } else {
        // Denormal extendeds have an exponent of 1 - bias, like exponent 1.
        int e = (exp == 0 ? 1 : exp) - 16383 - 63;
        // Split to keep all 64 mantissa bits before rounding to a double.
        v = std::ldexp(static_cast<double>(mant >> 32), e + 32) +
            std::ldexp(static_cast<double>(mant & 0xFFFFFFFFu), e);
    }
    return negative ? -v : v;
}

void DoubleToExtended(double v, unsigned char b[10])
{
    quint64 mant = 0;
    quint16 se = std::signbit(v) ? 0x8000 : 0;
    if (std::isnan(v)) {
        se |= 0x7FFF;
        mant = 0xC000000000000000ull;
    } else if (std::isinf(v)) {
        se |= 0x7FFF;
        mant = 0x8000000000000000ull;
    } else if (v != 0) {
        int e = 0;
        double f = std::frexp(std::fabs(v), &e);  // f in [0.5, 1)
        mant = static_cast<quint64>(std::ldexp(f, 64));
        se |= static_cast<quint16>(e - 1 + 16383);
    }
    qToLittleEndian<quint64>(mant, b);
    qToLittleEndian<quint16>(se, b + 8);
}

// ---------------------------------------------------------------------------
// Writer

namespace {

class Writer {
public:
    QByteArray out;

    void Byte(quint8 b) { out.append(static_cast<char>(b)); }

    template <typename T>
    void Le(T v)
    {
        char buf[sizeof(T)];
        qToLittleEndian<T>(v, buf);
        out.append(buf, sizeof(T));
    }

    void ShortString(const QByteArray& s, const char* what)
    {
        if (s.size() > 255)
            throw EStreamError(QStringLiteral("Cannot write the component stream: %1 \"%2\" is longer than 255 bytes")
                                   .arg(QLatin1String(what), QString::fromLocal8Bit(s.left(40))));
        Byte(static_cast<quint8>(s.size()));
        out.append(s);
    }

    void LongBytes(const QByteArray& s)
    {
        Le<quint32>(static_cast<quint32>(s.size()));
        out.append(s);
    }

    void Integer(qint64 v)
    {
        TStreamValue t = TStreamValue::Integer(v);
        Value(t, 0);
    }

    void Value(const TStreamValue& v, int depth)
    {
        if (depth > MaxNesting)
            throw EStreamError(QStringLiteral("Cannot write the component stream: values nested too deeply"));
        switch (v.Type) {
        case vaNull:
        case vaNil:
        case vaFalse:
        case vaTrue:
            Byte(v.Type);
            break;
        case vaInt8:
        case vaInt16:
        case vaInt32:
        case vaInt64: {
            // The stated type must hold the value; otherwise the smallest that does.
            TStreamValue fit = TStreamValue::Integer(v.Int);
            quint8 t = fit.Type == vaInt64 || v.Type == vaInt64 ? vaInt64
                       : fit.Type == vaInt32 || v.Type == vaInt32 ? vaInt32
                       : fit.Type == vaInt16 || v.Type == vaInt16 ? vaInt16
                                                                   : vaInt8;
            Byte(t);
            if (t == vaInt8) Byte(static_cast<quint8>(static_cast<qint8>(v.Int)));
            else if (t == vaInt16) Le<qint16>(static_cast<qint16>(v.Int));
            else if (t == vaInt32) Le<qint32>(static_cast<qint32>(v.Int));
            else Le<qint64>(v.Int);
            break;
        }
        case vaExtended: {
            Byte(vaExtended);
            unsigned char b[10];
            DoubleToExtended(v.Float, b);
            out.append(reinterpret_cast<const char*>(b), 10);
            break;
        }
        case vaSingle:
            Byte(vaSingle);
            Le<float>(static_cast<float>(v.Float));
            break;
        case vaDouble:
        case vaDate:
            Byte(v.Type);
            Le<double>(v.Float);
            break;
        case vaCurrency:
            Byte(vaCurrency);
            Le<qint64>(v.Int);
            break;
        case vaString:
            if (v.Bytes.size() > 255) {
                Byte(vaLString);
                LongBytes(v.Bytes);
            } else {
                Byte(vaString);
                ShortString(v.Bytes, "string");
            }
            break;
        case vaIdent:
            Byte(vaIdent);
            ShortString(v.Bytes, "identifier");
            break;
        case vaLString:
        case vaUTF8String:
        case vaBinary:
            Byte(v.Type);
            LongBytes(v.Bytes);
            break;
        case vaWString: {
            Byte(vaWString);
            Le<quint32>(static_cast<quint32>(v.Wide.size()));
            for (QChar c : v.Wide) Le<quint16>(c.unicode());
            break;
        }
        case vaSet:
            Byte(vaSet);
            for (const QByteArray& n : v.Names) {
                if (n.isEmpty())
                    throw EStreamError(QStringLiteral("Cannot write the component stream: empty set element name"));
                ShortString(n, "set element");
            }
            Byte(0);
            break;
        case vaList:
            Byte(vaList);
            for (const TStreamValue& item : v.Items) Value(item, depth + 1);
            Byte(vaNull);
            break;
        case vaCollection:
            Byte(vaCollection);
            for (const TStreamCollectionItem& item : v.Collection) {
                if (item.HasOrder) Integer(item.Order);
                Byte(vaList);
                Properties(item.Properties, depth + 1);
                Byte(vaNull);
            }
            Byte(vaNull);
            break;
        default:
            throw EStreamError(QStringLiteral("Cannot write the component stream: unknown value type %1")
                                   .arg(static_cast<int>(v.Type)));
        }
    }

    void Properties(const std::vector<TStreamProperty>& props, int depth)
    {
        for (const TStreamProperty& p : props) {
            if (p.Name.isEmpty())
                throw EStreamError(QStringLiteral("Cannot write the component stream: empty property name"));
            ShortString(p.Name, "property name");
            Value(p.Value, depth);
        }
    }

    void Component(const TStreamComponent& c, int depth)
    {
        if (depth > MaxNesting)
            throw EStreamError(QStringLiteral("Cannot write the component stream: components nested too deeply"));
        if (c.Flags != 0) {
            Byte(static_cast<quint8>(0xF0 | (c.Flags & 0x0F)));
            if (c.Flags & ffChildPos) Integer(c.ChildPos);
        }
        if (c.ClassName.isEmpty())
            throw EStreamError(QStringLiteral("Cannot write the component stream: empty class name"));
        ShortString(c.ClassName, "class name");
        ShortString(c.Name, "component name");
        Properties(c.Properties, depth);
        Byte(0);
        for (const TStreamComponent& child : c.Children) Component(child, depth + 1);
        Byte(0);
    }
};

// ---------------------------------------------------------------------------
// Reader

class Reader {
public:
    explicit Reader(const QByteArray& data) : data_(data) {}

    qsizetype pos = 0;

    [[noreturn]] void Fail(const QString& what, qsizetype at) const
    {
        throw EStreamError(QStringLiteral("Invalid stream format: %1 at byte %2").arg(what).arg(at));
    }

    void Need(qsizetype n, const char* what) const
    {
        if (n < 0 || n > data_.size() - pos)
            Fail(QStringLiteral("%1 runs past the end of the data (%2 bytes needed, %3 left)")
                     .arg(QLatin1String(what))
                     .arg(n)
                     .arg(data_.size() - pos),
                 pos);
    }

    quint8 Byte(const char* what)
    {
        Need(1, what);
        return static_cast<quint8>(data_[pos++]);
    }

    quint8 PeekByte(const char* what) const
    {
        Need(1, what);
        return static_cast<quint8>(data_[pos]);
    }

    template <typename T>
    T Le(const char* what)
    {
        Need(sizeof(T), what);
        T v = qFromLittleEndian<T>(data_.constData() + pos);
        pos += sizeof(T);
        return v;
    }

    QByteArray Bytes(qsizetype n, const char* what)
    {
        Need(n, what);
        QByteArray r = data_.mid(pos, n);
        pos += n;
        return r;
    }

    QByteArray ShortString(const char* what)
    {
        quint8 n = Byte(what);
        return Bytes(n, what);
    }

    QByteArray LongBytes(const char* what)
    {
        quint32 n = Le<quint32>(what);
        return Bytes(static_cast<qsizetype>(n), what);
    }

    qint64 IntegerValue(const char* what)
    {
        qsizetype at = pos;
        quint8 t = Byte(what);
        switch (t) {
        case vaInt8: return static_cast<qint8>(Byte(what));
        case vaInt16: return Le<qint16>(what);
        case vaInt32: return Le<qint32>(what);
        case vaInt64: return Le<qint64>(what);
        default:
            Fail(QStringLiteral("%1 expected an integer value, found %2")
                     .arg(QLatin1String(what), TStreamValue::TypeName(t)),
                 at);
        }
    }

    TStreamValue Value(int depth)
    {
        if (depth > MaxNesting) Fail(QStringLiteral("values nested more than %1 deep").arg(MaxNesting), pos);
        qsizetype at = pos;
        TStreamValue v;
        quint8 t = Byte("value type");
        v.Type = static_cast<TValueType>(t);
        switch (t) {
        case vaNull:
        case vaNil:
        case vaFalse:
        case vaTrue:
            break;
        case vaInt8: v.Int = static_cast<qint8>(Byte("integer")); break;
        case vaInt16: v.Int = Le<qint16>("integer"); break;
        case vaInt32: v.Int = Le<qint32>("integer"); break;
        case vaInt64: v.Int = Le<qint64>("integer"); break;
        case vaCurrency: v.Int = Le<qint64>("currency"); break;
        case vaExtended: {
            Need(10, "extended float");
            v.Float = ExtendedToDouble(reinterpret_cast<const unsigned char*>(data_.constData() + pos));
            pos += 10;
            break;
        }
        case vaSingle: v.Float = Le<float>("single float"); break;
        case vaDouble:
        case vaDate: v.Float = Le<double>("double float"); break;
        case vaString: v.Bytes = ShortString("string"); break;
        case vaIdent: v.Bytes = ShortString("identifier"); break;
        case vaLString: v.Bytes = LongBytes("long string"); break;
        case vaUTF8String: v.Bytes = LongBytes("UTF-8 string"); break;
        case vaBinary: v.Bytes = LongBytes("binary value"); break;
        case vaWString: {
            quint32 n = Le<quint32>("wide string");
            Need(static_cast<qsizetype>(n) * 2, "wide string");
            v.Wide.resize(static_cast<qsizetype>(n));
            for (quint32 i = 0; i < n; ++i) v.Wide[i] = QChar(Le<quint16>("wide string"));
            break;
        }
        case vaSet:
            for (;;) {
                QByteArray n = ShortString("set element");
                if (n.isEmpty()) break;
                v.Names.push_back(n);
            }
            break;
        case vaList:
            while (PeekByte("list") != vaNull) v.Items.push_back(Value(depth + 1));
            ++pos;
            break;
        case vaCollection:
            while (PeekByte("collection") != vaNull) {
                TStreamCollectionItem item;
                quint8 b = PeekByte("collection item");
                if (b == vaInt8 || b == vaInt16 || b == vaInt32 || b == vaInt64) {
                    item.HasOrder = true;
                    item.Order = IntegerValue("collection item order");
                }
                qsizetype itemAt = pos;
                quint8 lb = Byte("collection item");
                if (lb != vaList)
                    Fail(QStringLiteral("collection item expected %1, found %2")
                             .arg(TStreamValue::TypeName(vaList), TStreamValue::TypeName(lb)),
                         itemAt);
                item.Properties = Properties(depth + 1);
                v.Collection.push_back(std::move(item));
            }
            ++pos;
            break;
        default:
            Fail(QStringLiteral("unknown value type %1").arg(t), at);
        }
        return v;
    }

    // Properties up to and including the zero byte that ends them.
    std::vector<TStreamProperty> Properties(int depth)
    {
        std::vector<TStreamProperty> props;
        for (;;) {
            QByteArray name = ShortString("property name");
            if (name.isEmpty()) break;
            TStreamProperty p;
            p.Name = name;
            p.Value = Value(depth);
            props.push_back(std::move(p));
        }
        return props;
    }

    TStreamComponent Component(int depth)
    {
        if (depth > MaxNesting) Fail(QStringLiteral("components nested more than %1 deep").arg(MaxNesting), pos);
        TStreamComponent c;
        quint8 first = PeekByte("class name");
        if ((first & 0xF0) == 0xF0) {
            ++pos;
            c.Flags = first & 0x0F;
            if (c.Flags & ffChildPos) c.ChildPos = IntegerValue("child position");
        }
        qsizetype at = pos;
        c.ClassName = ShortString("class name");
        if (c.ClassName.isEmpty()) Fail(QStringLiteral("empty class name"), at);
        c.Name = ShortString("component name");
        c.Properties = Properties(depth);
        while (PeekByte("child list") != 0) c.Children.push_back(Component(depth + 1));
        ++pos;
        return c;
    }

private:
    const QByteArray& data_;
};

}  // namespace

QByteArray WriteComponentStream(const TStreamComponent& root)
{
    Writer w;
    w.out.append("TPF0", 4);
    w.Component(root, 0);
    return w.out;
}

TStreamComponent ReadComponentStream(const QByteArray& data, qsizetype* endOffset)
{
    Reader r(data);
    if (data.size() < 4 || std::memcmp(data.constData(), "TPF0", 4) != 0)
        r.Fail(QStringLiteral("the signature \"TPF0\" is missing"), 0);
    r.pos = 4;
    TStreamComponent c = r.Component(0);
    if (endOffset) *endOffset = r.pos;
    return c;
}

}  // namespace cstream
