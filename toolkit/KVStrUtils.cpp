// Text routines; see KVStrUtils.h.
#include "KVStrUtils.h"

bool ContainsCharOfSet(const QString& text)
{
    static const QLatin1String kSpecial("\"`@!#%&'()*+,-./:;<=>?[\\]^{|}~");
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u > 127) continue;
        if (u <= 32 || u == 127) return true;
        if (kSpecial.contains(QLatin1Char(char(u)))) return true;
    }
    return false;
}

void ReplaceAll(const QString& text, const QString& pattern, const QString& replacement, QString& result,
                bool ignoreCase)
{
    if (pattern.isEmpty()) {
        result = text;
        return;
    }
    // Case folding keeps positions (unlike upper-casing, which turns "ß" into "SS").
    const Qt::CaseSensitivity cs = ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    qsizetype at = text.indexOf(pattern, 0, cs);
    if (at < 0) {
        result = text;  // nothing to replace: the same text, not a copy
        return;
    }
    QString out;
    qsizetype from = 0;
    for (;; at = text.indexOf(pattern, from, cs)) {
        if (at < 0) break;
        out += QStringView(text).mid(from, at - from);
        out += replacement;
        from = at + pattern.size();
    }
    out += QStringView(text).mid(from);
    result = out;
}

QString ReplaceAll(const QString& text, const QString& pattern, const QString& replacement, bool ignoreCase)
{
    QString r;
    ReplaceAll(text, pattern, replacement, r, ignoreCase);
    return r;
}
