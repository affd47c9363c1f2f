// Strings, quoted names and comments of SQL text per dialect, and the
// statement splitter built on them. A construct that is not closed runs to
// the end of the text; nothing here fails.
#include "SQLScanner.h"

#include <mutex>
#include <vector>

namespace {

constexpr int kBrace = 9;  // an Informix { } comment still open

inline int Open(int construct, int extra = 0) { return construct | (extra << 4); }
inline int Construct(int state) { return state & 15; }
inline int Extra(int state) { return state >> 4; }

// Dollar-quote tags met so far; a state holds a tag by its index, so an open
// body can be resumed on the next line. Tags are few in any script.
std::mutex g_tagMutex;
std::vector<QString>& Tags()
{
    static std::vector<QString> tags;
    return tags;
}

int InternTag(QStringView tag)
{
    std::lock_guard<std::mutex> lock(g_tagMutex);
    auto& tags = Tags();
    for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i] == tag) return int(i);
    tags.push_back(tag.toString());
    return int(tags.size() - 1);
}

QString TagAt(int index)
{
    std::lock_guard<std::mutex> lock(g_tagMutex);
    const auto& tags = Tags();
    return index >= 0 && size_t(index) < tags.size() ? tags[size_t(index)] : QString();
}

inline bool DoubleQuoteIsName(TSQLLexDialect d)
{
    return d != sldStandard && d != sldMySQL && d != sldInformix;
}

inline bool BracketNames(TSQLLexDialect d) { return d != sldPostgreSQL; }
inline bool BackQuoteNames(TSQLLexDialect d) { return d == sldMySQL || d == sldSQLite; }

// A run closed by `quote`; with `doubled` two quotes stand for one, with
// `backslash` a backslash takes the next character as it is.
qsizetype QuotedEnd(QStringView text, qsizetype pos, char16_t quote, bool doubled, bool backslash, int& state,
                    int openState)
{
    const qsizetype n = text.size();
    const QChar* s = text.data();
    while (pos < n) {
        const char16_t c = s[pos].unicode();
        if (c == quote) {
            if (doubled && pos + 1 < n && s[pos + 1].unicode() == quote) {
                pos += 2;
                continue;
            }
            state = 0;
            return pos + 1;
        }
        if (backslash && c == u'\\') {
            pos += 2;
            continue;
        }
        ++pos;
    }
    state = openState;
    return n;
}

// A block comment at nesting depth `depth` (only PostgreSQL nests them).
qsizetype CommentEnd(QStringView text, qsizetype pos, bool nested, int depth, int& state)
{
    const qsizetype n = text.size();
    const QChar* s = text.data();
    while (pos + 1 < n) {
        const char16_t c = s[pos].unicode();
        const char16_t next = s[pos + 1].unicode();
        if (c == u'*' && next == u'/') {
            if (--depth == 0) {
                state = 0;
                return pos + 2;
            }
            pos += 2;
            continue;
        }
        if (nested && c == u'/' && next == u'*') {
            ++depth;
            pos += 2;
            continue;
        }
        ++pos;
    }
    state = depth > 1 ? Open(slsComment, depth) : slsComment;
    return n;
}

qsizetype CloseAfter(QStringView text, qsizetype pos, QStringView close, int& state, int openState)
{
    const qsizetype at = text.indexOf(close, pos);
    if (at < 0) {
        state = openState;
        return text.size();
    }
    state = 0;
    return at + close.size();
}

qsizetype LineEnd(QStringView text, qsizetype pos)
{
    const qsizetype n = text.size();
    const QChar* s = text.data();
    while (pos < n && s[pos].unicode() != u'\n' && s[pos].unicode() != u'\r') ++pos;
    return pos;
}

// Oracle's q'x...x' with its q at `q` (the span starts at `start`, before an n).
qsizetype QQuoteAt(QStringView text, qsizetype start, qsizetype q, int& state, TSQLSpanKind& kind)
{
    const qsizetype n = text.size();
    if (q + 2 >= n || text[q + 1].unicode() != u'\'') return -1;
    const char16_t open = text[q + 2].unicode();
    if (open <= 32) return -1;
    char16_t close = open;
    switch (open) {
    case u'[': close = u']'; break;
    case u'(': close = u')'; break;
    case u'{': close = u'}'; break;
    case u'<': close = u'>'; break;
    default: break;
    }
    (void)start;
    kind = skString;
    const char16_t closing[2] = {close, u'\''};
    return CloseAfter(text, q + 3, QStringView(closing, 2), state, Open(slsQQuote, close));
}

inline bool TagStart(char16_t c) { return IsSQLWordChar(c) && c != u'$' && !(c >= u'0' && c <= u'9'); }

}  // namespace

TSQLLexDialect SQLLexDialectOfKind(TDBKind kind)
{
    switch (kind) {
    case dbkMySQL: return sldMySQL;
    case dbkSQLServer:
    case dbkSybase: return sldSQLServer;
    case dbkInterBase: return sldInterBase;
    case dbkOracle: return sldOracle;
    case dbkInformix: return sldInformix;
    default: return sldStandard;
    }
}

TSQLLexDialect SQLLexDialectOfDriver(const QString& driverDescription)
{
    const QString d = driverDescription.toLower();
    if (d.contains(QLatin1String("postgres")) || d.contains(QLatin1String("psqlodbc"))) return sldPostgreSQL;
    if (d.contains(QLatin1String("sqlite"))) return sldSQLite;
    if (d.contains(QLatin1String("mysql")) || d.contains(QLatin1String("mariadb")) || d.contains(QLatin1String("maodbc")) ||
        d.contains(QLatin1String("myodbc")))
        return sldMySQL;
    if (d.contains(QLatin1String("sql server")) || d.contains(QLatin1String("sybase")) ||
        d.contains(QLatin1String("freetds")))
        return sldSQLServer;
    if (d.contains(QLatin1String("interbase")) || d.contains(QLatin1String("firebird"))) return sldInterBase;
    if (d.contains(QLatin1String("oracle"))) return sldOracle;
    if (d.contains(QLatin1String("informix"))) return sldInformix;
    return sldStandard;
}

TSQLSpanKind SQLStateKind(int state, TSQLLexDialect dialect)
{
    switch (Construct(state)) {
    case slsNone: return skCode;
    case slsComment:
    case kBrace: return skComment;
    case slsDouble: return DoubleQuoteIsName(dialect) ? skName : skString;
    case slsBackQuote:
    case slsBracket: return skName;
    default: return skString;
    }
}

qsizetype SQLConstructContinue(QStringView text, qsizetype pos, TSQLLexDialect d, int& state, TSQLSpanKind& kind)
{
    kind = SQLStateKind(state, d);
    const int extra = Extra(state);
    switch (Construct(state)) {
    case slsComment:
        return CommentEnd(text, pos, d == sldPostgreSQL, extra < 1 ? 1 : extra, state);
    case kBrace:
        return CloseAfter(text, pos, u"}", state, state);
    case slsSingle:
        return QuotedEnd(text, pos, u'\'', true, d == sldMySQL, state, state);
    case slsDouble:
        return QuotedEnd(text, pos, u'"', d != sldStandard, d == sldMySQL, state, state);
    case slsBackQuote:
        return QuotedEnd(text, pos, u'`', true, false, state, state);
    case slsBracket:
        return QuotedEnd(text, pos, u']', d == sldSQLServer, false, state, state);
    case slsEscaped:
        return QuotedEnd(text, pos, u'\'', true, true, state, state);
    case slsDollar: {
        const QString close = QLatin1Char('$') + TagAt(extra) + QLatin1Char('$');
        return CloseAfter(text, pos, close, state, state);
    }
    case slsQQuote: {
        const char16_t close[2] = {char16_t(extra), u'\''};
        return CloseAfter(text, pos, QStringView(close, 2), state, state);
    }
    default:
        state = 0;
        kind = skCode;
        return pos;
    }
}

qsizetype SQLConstructAt(QStringView text, qsizetype pos, TSQLLexDialect d, int& state, TSQLSpanKind& kind)
{
    const qsizetype n = text.size();
    const QChar* s = text.data();
    const char16_t c = s[pos].unicode();
    const char16_t next = pos + 1 < n ? s[pos + 1].unicode() : 0;
    const bool afterWord = pos > 0 && IsSQLWordChar(s[pos - 1].unicode());
    switch (c) {
    case u'\'':
        kind = skString;
        return QuotedEnd(text, pos + 1, u'\'', true, d == sldMySQL, state, slsSingle);
    case u'"':
        kind = DoubleQuoteIsName(d) ? skName : skString;
        return QuotedEnd(text, pos + 1, u'"', d != sldStandard, d == sldMySQL, state, slsDouble);
    case u'`':
        if (!BackQuoteNames(d)) return -1;
        kind = skName;
        return QuotedEnd(text, pos + 1, u'`', true, false, state, slsBackQuote);
    case u'[':
        if (!BracketNames(d)) return -1;
        kind = skName;
        return QuotedEnd(text, pos + 1, u']', d == sldSQLServer, false, state, slsBracket);
    case u'-':
        if (next != u'-') return -1;
        // MySQL reads "--" as a comment only before a blank or a control
        // character ("1--1" is 1 minus -1).
        if (d == sldMySQL && pos + 2 < n && s[pos + 2].unicode() > 32) return -1;
        kind = skComment;
        state = 0;
        return LineEnd(text, pos + 2);
    case u'#':
        if (d != sldMySQL) return -1;
        kind = skComment;
        state = 0;
        return LineEnd(text, pos + 1);
    case u'/':
        if (next != u'*') return -1;
        kind = skComment;
        return CommentEnd(text, pos + 2, d == sldPostgreSQL, 1, state);
    case u'{':
        if (d != sldInformix) return -1;
        kind = skComment;
        return CloseAfter(text, pos + 1, u"}", state, kBrace);
    case u'$': {
        if (d != sldPostgreSQL || afterWord) return -1;
        qsizetype q = pos + 1;
        if (q < n && TagStart(s[q].unicode())) {
            ++q;
            while (q < n && IsSQLWordChar(s[q].unicode()) && s[q].unicode() != u'$') ++q;
        }
        if (q >= n || s[q].unicode() != u'$') return -1;  // $1 and the like
        const QStringView tag(s + pos + 1, q - pos - 1);
        kind = skString;
        const int openState = Open(slsDollar, InternTag(tag));
        const QStringView close(s + pos, q - pos + 1);
        return CloseAfter(text, q + 1, close, state, openState);
    }
    case u'E':
    case u'e':
        if (d != sldPostgreSQL || afterWord || next != u'\'') return -1;
        kind = skString;
        return QuotedEnd(text, pos + 2, u'\'', true, true, state, slsEscaped);
    case u'N':
    case u'n':  // nq'...'
        if (d != sldOracle || afterWord || !(next == u'q' || next == u'Q')) return -1;
        return QQuoteAt(text, pos, pos + 1, state, kind);
    case u'Q':
    case u'q':
        if (d != sldOracle || afterWord) return -1;
        return QQuoteAt(text, pos, pos, state, kind);
    default:
        return -1;
    }
}

QStringList SplitSQLStatements(const QString& script, const QString& terminator, TSQLLexDialect dialect)
{
    QStringList statements;
    const QString term = terminator.isEmpty() ? QStringLiteral("^") : terminator;
    const QStringView text(script);
    const qsizetype n = text.size();
    const QChar* s = text.data();
    const char16_t first = term.front().unicode();
    const bool wordFront = IsSQLWordChar(first);
    const bool wordBack = IsSQLWordChar(term.back().unicode());
    const bool wordTerm = wordFront || wordBack;
    const bool lineTerm = wordTerm && dialect == sldSQLServer;
    auto blankTo = [&](qsizetype from, qsizetype to) {  // only blanks between, no line break
        for (qsizetype i = from; i < to; ++i) {
            const char16_t c = s[i].unicode();
            if (c > 32 || c == u'\n' || c == u'\r') return false;
        }
        return true;
    };
    auto cutsAt = [&](qsizetype k) {
        if (k + term.size() > n || QStringView(s + k, term.size()) != term) return false;
        const qsizetype e = k + term.size();
        if (lineTerm) {
            qsizetype ls = k;
            while (ls > 0 && s[ls - 1].unicode() != u'\n' && s[ls - 1].unicode() != u'\r') --ls;
            return blankTo(ls, k) && blankTo(e, LineEnd(text, e));
        }
        if (wordTerm) {
            if (k > 0 && wordFront && IsSQLWordChar(s[k - 1].unicode())) return false;
            if (e < n && wordBack && IsSQLWordChar(s[e].unicode())) return false;
        }
        return true;
    };
    auto add = [&](qsizetype from, qsizetype to) {
        const QStringView piece(s + from, to - from);
        if (!piece.trimmed().isEmpty()) statements.append(piece.toString());
    };
    qsizetype start = 0;
    int state = 0;
    TSQLSpanKind kind;
    for (qsizetype pos = 0; pos < n;) {
        const char16_t c = s[pos].unicode();
        if (MayStartSQLConstruct(c)) {
            const qsizetype end = SQLConstructAt(text, pos, dialect, state, kind);
            if (end >= 0) {
                pos = end;
                continue;
            }
        }
        if (c == first && cutsAt(pos)) {
            add(start, pos);
            pos = start = pos + term.size();
            continue;
        }
        ++pos;
    }
    add(start, n);
    return statements;
}
