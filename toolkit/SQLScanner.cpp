// Strings, quoted names and comments of SQL text per dialect, and the
// statement splitter built on them. A construct that is not closed runs to
// the end of the text; nothing here fails.
#include "SQLScanner.h"

#include "NativeRoute.h"

#include <QRegularExpression>

#include <QHash>

#include <iterator>
#include <mutex>
#include <optional>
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
        if (d == sldMySQL) {
            // "/*!NNNNN ... */" and "/*M!NNNNNN ... */" hold code the server
            // runs (from that version on): only their markers are set apart,
            // what they enclose is read as any other code.
            qsizetype q = pos + 2;
            if (q < n && s[q].unicode() == u'M') ++q;
            if (q < n && s[q].unicode() == u'!') {
                ++q;
                while (q < n && s[q].unicode() >= u'0' && s[q].unicode() <= u'9') ++q;
                state = 0;
                return q;
            }
        }
        return CommentEnd(text, pos + 2, d == sldPostgreSQL, 1, state);
    case u'*':
        // The end of a MySQL versioned comment, met outside any comment
        // ("2*/*c*/3" is 2 times 3, with a comment between).
        if (d != sldMySQL || next != u'/' || (pos + 2 < n && s[pos + 2].unicode() == u'*')) return -1;
        kind = skComment;
        state = 0;
        return pos + 2;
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

// ---------------------------------------------------------------------------
// Cutting a script as the engines' own clients cut it.

namespace {

inline bool IsBlankChar(char16_t c) { return c <= 32; }

// The opening or closing marker of a MySQL versioned comment at `pos`.
bool IsVersionMarker(QStringView t, qsizetype pos)
{
    const qsizetype n = t.size();
    if (pos + 1 >= n) return false;
    if (t[pos] == u'*') return t[pos + 1] == u'/';
    if (t[pos] != u'/' || t[pos + 1] != u'*' || pos + 2 >= n) return false;
    return t[pos + 2] == u'!' || (t[pos + 2] == u'M' && pos + 3 < n && t[pos + 3] == u'!');
}
inline bool IsLineBreak(char16_t c) { return c == u'\n' || c == u'\r'; }
inline bool IsIdentStart(char16_t c)
{
    return IsSQLWordChar(c) && c != u'$' && !(c >= u'0' && c <= u'9');
}

bool WordIs(QStringView word, const char* lower) { return word.compare(QLatin1String(lower), Qt::CaseInsensitive) == 0; }

// The token classes of sqlite3_complete() and its table of moves: a statement
// is complete when a ";" moves it to kStart. Inside CREATE TRIGGER only the
// ";" after an END that follows a ";" completes it.
enum { tkSemi, tkWS, tkOther, tkExplain, tkCreate, tkTemp, tkTrigger, tkEnd };
constexpr int kStart = 1;
constexpr unsigned char kTriggerMoves[8][8] = {
    {1, 0, 2, 3, 4, 2, 2, 2}, {1, 1, 2, 3, 4, 2, 2, 2}, {1, 2, 2, 2, 2, 2, 2, 2}, {1, 3, 3, 2, 4, 2, 2, 2},
    {1, 4, 2, 2, 2, 4, 5, 2}, {6, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 5, 5, 5, 5, 5, 7}, {1, 7, 5, 5, 5, 5, 5, 5},
};

// --- MySQL: the session's sql_mode as a SET of the script leaves it --------

// The modes of sql_mode in the order of their bits (a number sets them by
// bit); the ones the mariadb client reads scripts by are marked.
const char* const kMyModes[] = {
    "REAL_AS_FLOAT", "PIPES_AS_CONCAT", "ANSI_QUOTES", "IGNORE_SPACE", "IGNORE_BAD_TABLE_OPTIONS",
    "ONLY_FULL_GROUP_BY", "NO_UNSIGNED_SUBTRACTION", "NO_DIR_IN_CREATE", "POSTGRESQL", "ORACLE", "MSSQL", "DB2",
    "MAXDB", "NO_KEY_OPTIONS", "NO_TABLE_OPTIONS", "NO_FIELD_OPTIONS", "MYSQL323", "MYSQL40", "ANSI",
    "NO_AUTO_VALUE_ON_ZERO", "NO_BACKSLASH_ESCAPES", "STRICT_TRANS_TABLES", "STRICT_ALL_TABLES", "NO_ZERO_IN_DATE",
    "NO_ZERO_DATE", "ALLOW_INVALID_DATES", "ERROR_FOR_DIVISION_BY_ZERO", "TRADITIONAL", "NO_AUTO_CREATE_USER",
    "HIGH_NOT_PRECEDENCE", "NO_ENGINE_SUBSTITUTION", "PAD_CHAR_TO_FULL_LENGTH", "EMPTY_STRING_IS_NULL",
    "SIMULTANEOUS_ASSIGNMENT", "TIME_ROUND_FRACTIONAL",
};
enum TMyModeFlag { kMyNoBackslash, kMyAnsiQuotes };

// Whether a sql_mode value (as the server gives it, or as a script sets
// it) holds the mode; ANSI_QUOTES comes with every mode that implies it.
bool MySqlModeHas(const QString& mode, TMyModeFlag flag)
{
    for (const QString& item : mode.split(QLatin1Char(','))) {
        const QString m = item.trimmed().toUpper();
        if (flag == kMyNoBackslash) {
            if (m == QLatin1String("NO_BACKSLASH_ESCAPES")) return true;
        } else if (m == QLatin1String("ANSI_QUOTES") || m == QLatin1String("ANSI") || m == QLatin1String("ORACLE") ||
                   m == QLatin1String("MSSQL") || m == QLatin1String("DB2") || m == QLatin1String("MAXDB") ||
                   m == QLatin1String("POSTGRESQL")) {
            return true;
        }
    }
    return false;
}

// A value a script gives sql_mode, as the server takes it: a list of known
// modes (blanks after a name are dropped, before one refused) or a number
// of their bits. Empty when the server refuses it (the SET then fails and
// changes nothing).
std::optional<QString> MySqlModeValue(const QString& value)
{
    const QString v = value;
    bool isNumber = !v.isEmpty();
    for (QChar c : v)
        if (!c.isDigit()) isNumber = false;
    QStringList modes;
    if (isNumber) {
        bool ok = false;
        const qulonglong bits = v.toULongLong(&ok);
        if (!ok || bits >> std::size(kMyModes)) return std::nullopt;
        for (size_t i = 0; i < std::size(kMyModes); ++i)
            if (bits & (1ULL << i)) modes << QLatin1String(kMyModes[i]);
        return modes.join(QLatin1Char(','));
    }
    for (const QString& item : v.split(QLatin1Char(','))) {
        QString m = item;
        while (!m.isEmpty() && m.back().isSpace()) m.chop(1);
        if (m.isEmpty()) continue;
        bool known = false;
        for (const char* name : kMyModes)
            if (m.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) known = true;
        if (!known) return std::nullopt;
        modes << m.toUpper();
    }
    return modes.join(QLatin1Char(','));
}

// The session as far as the client's reading of a script goes.
struct TMySession {
    QString mode;
    QString global;
    int version = 0;
    // User variables that hold a value known from the script ("SET
    // @OLD_SQL_MODE=@@SQL_MODE" of every dump).
    QHash<QString, QString> vars;
};

// Reads one statement of what the client sent (the server runs several
// parted by ";" one after the other) as a SET and applies what it does to
// sql_mode and user variables. Values it cannot work out from the text
// leave a user variable unknown and sql_mode as it was.
class TMySetReader {
public:
    enum TResult { kOther, kModeSet, kStatementMode, kStop };

    // The statement from `from` up to its ";" (End()).
    TMySetReader(const QString& text, qsizetype from, TMySession& session, bool singleEscapes, bool doubleEscapes,
                 bool ansiQuotes)
        : session_(session)
    {
        end_ = Tokenize(text, from, singleEscapes, doubleEscapes, ansiQuotes);
    }

    qsizetype End() const { return end_; }
    // The mode a SET STATEMENT ran its statement with (kStatementMode).
    QString StatementMode() const { return statementMode_.value_or(QString()); }

    // kModeSet when sql_mode was set; kStop when the server does not go on
    // to a statement after this one as far as this reader can tell (an
    // empty one, a SET it refuses, or one that may hold a body whose ";"
    // are its own).
    TResult Apply()
    {
        if (tokens_.isEmpty()) return kStop;
        static const char* const compound[] = {"create", "alter", "begin", "if", "while", "loop", "repeat",
                                               "case", "for", "declare", "do"};
        for (const char* w : compound)
            if (IsWord(0, w)) return kStop;
        if (tokens_.size() > 1 && IsPunct(1, u':')) return kStop;  // a label
        if (!IsWord(0, "set")) return kOther;
        pos_ = 1;
        if (IsWord(pos_, "statement")) {
            // SET STATEMENT sql_mode = ... FOR ...: the session's mode is
            // back after the statement, but the flags of the server's answer,
            // which the client reads the next statement by, are the
            // statement's own.
            ++pos_;
            while (pos_ < tokens_.size() && !IsWord(pos_, "for")) {
                if (tokens_[pos_].kind == tkWordToken && IsPunct(pos_ + 1, u'=')) {
                    QString target = tokens_[pos_].text.toLower();
                    if (target.startsWith(QLatin1String("@@session."))) target.remove(0, 10);
                    pos_ += 2;
                    const std::optional<QString> value = Expression(session_);
                    if (value && target == QLatin1String("sql_mode")) statementMode_ = MySqlModeValue(*value);
                    continue;
                }
                ++pos_;
            }
            return statementMode_ ? kStatementMode : kOther;
        }
        TMySession next = session_;
        bool modeSet = false;
        bool global = false;
        while (pos_ < tokens_.size()) {
            if (IsWord(pos_, "global") || IsWord(pos_, "session") || IsWord(pos_, "local")) {
                global = IsWord(pos_, "global");
                ++pos_;
            }
            if (pos_ >= tokens_.size() || tokens_[pos_].kind != tkWordToken) return kOther;
            QString target = tokens_[pos_].text.toLower();
            bool thisGlobal = global;
            bool user = false;
            if (target.startsWith(QLatin1String("@@"))) {
                target.remove(0, 2);
                if (target.startsWith(QLatin1String("global."))) thisGlobal = true;
                else if (!target.startsWith(QLatin1String("session.")) && !target.startsWith(QLatin1String("local.")))
                    thisGlobal = false;
                if (target.contains(QLatin1Char('.'))) target = target.mid(target.indexOf(QLatin1Char('.')) + 1);
            } else if (target.startsWith(QLatin1Char('@'))) {
                target.remove(0, 1);
                user = true;
            }
            ++pos_;
            if (!IsPunct(pos_, u'=')) return kOther;  // SET NAMES, SET PASSWORD, ...
            ++pos_;
            std::optional<QString> value = Expression(next);
            if (pos_ < tokens_.size() && !IsPunct(pos_, u',')) {
                value.reset();  // an expression this reader does not follow
                SkipToComma();
            }
            if (user) {
                if (value) next.vars.insert(target, *value);
                else next.vars.remove(target);
            } else if (target == QLatin1String("sql_mode")) {
                if (value) {
                    const std::optional<QString> mode = MySqlModeValue(*value);
                    if (!mode) return kStop;  // the server refuses it: nothing of the SET happens
                    if (thisGlobal) next.global = *mode;
                    else {
                        next.mode = *mode;
                        modeSet = true;
                    }
                }
            }
            if (IsPunct(pos_, u',')) ++pos_;
        }
        session_ = next;
        return modeSet ? kModeSet : kOther;
    }

private:
    enum TKind { tkWordToken, tkStringToken, tkNumberToken, tkPunctToken };
    struct TToken {
        TKind kind;
        QString text;
    };

    bool IsWord(qsizetype i, const char* lower) const
    {
        return i < tokens_.size() && tokens_[i].kind == tkWordToken && WordIs(tokens_[i].text, lower);
    }
    bool IsPunct(qsizetype i, char16_t c) const
    {
        return i < tokens_.size() && tokens_[i].kind == tkPunctToken && tokens_[i].text.front() == c;
    }

    void SkipToComma()
    {
        int depth = 0;
        for (; pos_ < tokens_.size(); ++pos_) {
            if (IsPunct(pos_, u'(')) ++depth;
            else if (IsPunct(pos_, u')')) --depth;
            else if (depth <= 0 && IsPunct(pos_, u',')) return;
        }
    }

    std::optional<QString> Expression(const TMySession& s)
    {
        if (pos_ >= tokens_.size()) return std::nullopt;
        const TToken& t = tokens_[pos_];
        if (t.kind == tkStringToken) {
            QString v;
            while (pos_ < tokens_.size() && tokens_[pos_].kind == tkStringToken) v += tokens_[pos_++].text;
            return v;
        }
        if (t.kind == tkNumberToken) {
            ++pos_;
            return t.text;
        }
        if (IsPunct(pos_, u'(')) {
            ++pos_;
            std::optional<QString> v = Expression(s);
            if (!IsPunct(pos_, u')')) return std::nullopt;
            ++pos_;
            return v;
        }
        if (t.kind != tkWordToken) return std::nullopt;
        const QString word = t.text.toLower();
        ++pos_;
        if (word == QLatin1String("default")) return s.global.isNull() ? std::nullopt : std::optional<QString>(s.global);
        if (word.startsWith(QLatin1String("@@"))) {
            if (word == QLatin1String("@@sql_mode") || word == QLatin1String("@@session.sql_mode") ||
                word == QLatin1String("@@local.sql_mode"))
                return s.mode;
            if (word == QLatin1String("@@global.sql_mode") && !s.global.isNull()) return s.global;
            return std::nullopt;
        }
        if (word.startsWith(QLatin1Char('@'))) {
            const auto it = s.vars.find(word.mid(1));
            return it == s.vars.end() ? std::nullopt : std::optional<QString>(*it);
        }
        if (!IsPunct(pos_, u'(')) return std::nullopt;
        ++pos_;
        QList<std::optional<QString>> args;
        while (pos_ < tokens_.size() && !IsPunct(pos_, u')')) {
            args << Expression(s);
            if (IsPunct(pos_, u',')) ++pos_;
            else if (!IsPunct(pos_, u')')) {
                int depth = 0;
                while (pos_ < tokens_.size() && !(depth == 0 && IsPunct(pos_, u')'))) {
                    if (IsPunct(pos_, u'(')) ++depth;
                    else if (IsPunct(pos_, u')')) --depth;
                    ++pos_;
                }
                args << std::nullopt;
            }
        }
        if (!IsPunct(pos_, u')')) return std::nullopt;
        ++pos_;
        for (const auto& a : args)
            if (!a) return std::nullopt;
        if (word == QLatin1String("concat")) {
            QString v;
            for (const auto& a : args) v += *a;
            return v;
        }
        if (word == QLatin1String("concat_ws") && !args.isEmpty()) {
            QStringList parts;
            for (qsizetype i = 1; i < args.size(); ++i) parts << *args[i];
            return parts.join(*args[0]);
        }
        if (word == QLatin1String("replace") && args.size() == 3) {
            QString v = *args[0];
            if (!args[1]->isEmpty()) v.replace(*args[1], *args[2]);
            return v;
        }
        if (word == QLatin1String("upper") && args.size() == 1) return args[0]->toUpper();
        if (word == QLatin1String("lower") && args.size() == 1) return args[0]->toLower();
        return std::nullopt;
    }

    // The statement's tokens as the server reads them: comments left out,
    // the body of a versioned comment kept when the server runs it. Returns
    // where the statement ends (past its ";").
    qsizetype Tokenize(const QString& text, qsizetype from, bool singleEscapes, bool doubleEscapes, bool ansiQuotes)
    {
        const qsizetype n = text.size();
        bool inVersioned = false;
        for (qsizetype i = from; i < n;) {
            const char16_t c = text[i].unicode();
            if (c == u';') return i + 1;
            if (c <= 32) {
                ++i;
                continue;
            }
            if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
                qsizetype q = i + 2;
                const bool maria = q < n && text[q] == u'M';
                if (maria) ++q;
                if (q < n && text[q] == u'!') {
                    ++q;
                    const qsizetype digits = q;
                    while (q < n && text[q].isDigit()) ++q;
                    const int need = text.mid(digits, q - digits).toInt();
                    if (session_.version == 0 || need <= session_.version) {
                        inVersioned = true;
                        i = q;
                        continue;
                    }
                }
                // A comment, or a versioned body this server passes over.
                const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
                i = close < 0 ? n : close + 2;
                continue;
            }
            if (c == u'*' && inVersioned && i + 1 < n && text[i + 1] == u'/') {
                inVersioned = false;
                i += 2;
                continue;
            }
            if (c == u'#' || (c == u'-' && i + 2 < n && text[i + 1] == u'-' && text[i + 2].unicode() <= 32) ||
                (c == u'-' && i + 2 == n && text[i + 1] == u'-')) {
                i = LineEnd(text, i);
                continue;
            }
            if (c == u'\'' || c == u'"' || c == u'`') {
                const bool escapes = c == u'\'' ? singleEscapes : c == u'"' ? doubleEscapes : false;
                QString value;
                qsizetype k = i + 1;
                for (; k < n; ++k) {
                    const QChar ch = text[k];
                    if (ch == c) {
                        if (k + 1 < n && text[k + 1] == c) {
                            value += ch;
                            ++k;
                            continue;
                        }
                        break;
                    }
                    if (escapes && ch == u'\\' && k + 1 < n) {
                        ++k;
                        value += text[k];
                        continue;
                    }
                    value += ch;
                }
                const bool name = c == u'`' || (c == u'"' && ansiQuotes);
                tokens_.append({name ? tkWordToken : tkStringToken, value});
                i = k + 1;
                continue;
            }
            if (c >= u'0' && c <= u'9') {
                qsizetype k = i;
                while (k < n && text[k].isDigit()) ++k;
                tokens_.append({tkNumberToken, text.mid(i, k - i)});
                i = k;
                continue;
            }
            if (IsSQLWordChar(c) || c == u'@') {
                qsizetype k = i;
                while (k < n && (IsSQLWordChar(text[k].unicode()) || text[k] == u'@' || text[k] == u'.')) ++k;
                tokens_.append({tkWordToken, text.mid(i, k - i)});
                i = k;
                continue;
            }
            if (c == u':' && i + 1 < n && text[i + 1] == u'=') {
                tokens_.append({tkPunctToken, QStringLiteral("=")});
                i += 2;
                continue;
            }
            tokens_.append({tkPunctToken, QString(QChar(c))});
            ++i;
        }
        return n;
    }

    TMySession& session_;
    QList<TToken> tokens_;
    qsizetype pos_ = 0;
    qsizetype end_ = 0;
    std::optional<QString> statementMode_;
};

class TClientSplitter {
public:
    TClientSplitter(TSQLLexDialect dialect, const TSQLSession& session)
        : d_(dialect),
          pgBackslash_(dialect == sldPostgreSQL && session.pgBackslashQuotes),
          pgBackslashAtStart_(pgBackslash_)
    {
        if (d_ == sldMySQL) {
            my_.mode = session.mySqlMode;
            my_.global = session.myGlobalSqlMode;
            my_.version = session.myServerVersion;
            SetMyFlags(my_.mode);
        }
        Reset();
    }

    void Split(QStringView t, QList<TSQLScriptStatement>& out)
    {
        const qsizetype n = t.size();
        qsizetype start = 0;
        qsizetype pos = 0;
        bool lineStart = true;
        NextLine();
        Reset();
        // The text of a statement that a psql command line interrupted.
        QString carried;
        auto cut = [&](qsizetype to) {
            const QString piece = carried + t.mid(start, to - start).toString();
            carried.clear();
            if (!QStringView(piece).trimmed().isEmpty()) {
                AfterStatement(piece);
                out.append({piece, false, (myNoBackslash_ ? 1 : 0) | (myAnsiQuotes_ ? 2 : 0)});
                lastSent_ = piece;
                copyData_ = d_ == sldPostgreSQL && CopiesFromClient(piece);
            }
            Reset();
        };
        copyData_ = false;
        while (pos < n) {
            if (lineStart && copyData_) {
                // psql reads the lines after a COPY ... FROM STDIN as its
                // data, up to a line "\." or the end of the script: they are
                // no statements (the COPY itself is refused, data and all).
                copyData_ = false;
                qsizetype p = pos;
                if (p < n && t[p] == u'\n' && p > 0 && t[p - 1] == u'\r') ++p;
                while (p < n) {
                    const qsizetype e = LineEnd(t, p);
                    const bool last = t.mid(p, e - p) == u"\\.";
                    p = e;
                    if (p < n && t[p] == u'\r') ++p;
                    if (p < n && t[p] == u'\n') ++p;
                    if (last) break;
                }
                pos = start = p;
                continue;
            }
            const char16_t c = t[pos].unicode();
            if (lineStart && !pending_) {
                lineStart = false;
                qsizetype p = pos;
                while (p < n && (t[p] == u' ' || t[p] == u'\t')) ++p;
                const qsizetype end = LineEnd(t, p);
                if (d_ == sldMySQL && end - p >= 9 && WordIs(t.mid(p, 9), "delimiter") &&
                    (p + 9 == end || t[p + 9] == u' ' || t[p + 9] == u'\t')) {
                    SetDelimiter(t.mid(p + 9, end - p - 9).trimmed());
                    pos = start = end;
                    continue;
                }

                // The sqlite3 shell's own lines: ".command" is the shell's,
                // "#..." is passed over (both only from the line's start).
                if (d_ == sldSQLite && pos < n && (t[pos] == u'.' || t[pos] == u'#')) {
                    const qsizetype lineEnd = LineEnd(t, pos);
                    if (t[pos] == u'.') out.append({t.mid(pos, lineEnd - pos).toString(), true});
                    pos = start = lineEnd;
                    continue;
                }
            }
            if (d_ == sldMySQL && c == delimiter_.front().unicode() && t.mid(pos).startsWith(delimiter_)) {
                if (delimiter_ != QLatin1String(";") || myDepth_ == 0) {
                    cut(pos);
                    pos = start = pos + delimiter_.size();
                } else {
                    pos += delimiter_.size();
                }
                continue;
            }
            if (MayStartSQLConstruct(c)) {
                int state = 0;
                TSQLSpanKind kind;
                qsizetype end;
                if (c == u'\'' && d_ == sldPostgreSQL && pgBackslash_) {
                    kind = skString;
                    end = QuotedEnd(t, pos + 1, u'\'', true, true, state, slsSingle);
                } else if (d_ == sldMySQL && (c == u'\'' || c == u'"') && !MyBackslashEscapes(c)) {
                    kind = c == u'"' && myAnsiQuotes_ ? skName : skString;
                    end = QuotedEnd(t, pos + 1, c, true, false, state, c == u'"' ? slsDouble : slsSingle);
                } else {
                    end = SQLConstructAt(t, pos, d_, state, kind);
                }
                if (end >= 0) {
                    const bool marker = kind == skComment && d_ == sldMySQL && IsVersionMarker(t, pos);
                    if (kind != skComment || marker) {
                        pending_ = true;
                        Trigger(tkOther);
                        if (kind == skName) MyWord(QStringView());
                    }
                    if (t.mid(pos, end - pos).contains(u'\n')) NextLine();
                    // The client reads a versioned comment's "*/" a character
                    // at a time: its "/" may begin a delimiter ("*//*!").
                    pos = marker && c == u'*' ? pos + 1 : end;
                    continue;
                }
            }
            if (IsSQLWordChar(c) && !(pos > 0 && IsSQLWordChar(t[pos - 1].unicode()))) {
                qsizetype e = pos + 1;
                while (e < n && IsSQLWordChar(t[e].unicode())) {
                    // "END$$" with "$$" as the delimiter ends before it.
                    if (d_ == sldMySQL && t[e] == delimiter_.front() && t.mid(e).startsWith(delimiter_)) break;
                    ++e;
                }
                Word(t, pos, e);
                pending_ = true;
                pos = e;
                continue;
            }
            if (c == u'\\' && d_ == sldMySQL && pos + 1 < n) {
                // Outside strings the mariadb client reads a backslash and
                // the character after it as one of its commands: "\g" and
                // "\G" send the statement, "\c" drops it; any other pair
                // stays in the statement (a quote after the backslash does
                // not open a string).
                const char16_t command = t[pos + 1].unicode();
                if (command == u'g' || command == u'G') {
                    cut(pos);
                    pos = start = pos + 2;
                } else if (command == u'c') {
                    Reset();
                    pos = start = pos + 2;
                } else {
                    pending_ = true;
                    pos += 2;
                }
                continue;
            }
            if (c == u'\\' && d_ == sldPostgreSQL) {
                // A psql command, to the end of its line: "\g" and its kin
                // send the statement pending; any other leaves it pending.
                const qsizetype end = LineEnd(t, pos);
                const QStringView command = t.mid(pos, end - pos).trimmed();
                const bool sends = command.size() >= 2 && command[1] == u'g';
                const bool plainSend = command == u"\\g" || command == u"\\gx" || command.startsWith(u"\\g ") ||
                                       command.startsWith(u"\\gx ");
                if (sends && carried.isEmpty() && PsqlBufferEmpty(t.mid(start, pos - start)) && !lastSent_.isEmpty()) {
                    // With nothing pending, psql sends the last statement again.
                    out.append({lastSent_, false});
                    AfterStatement(lastSent_);
                    Reset();
                } else if (sends) {
                    cut(pos);
                } else if (pending_) {
                    carried += t.mid(start, pos - start);
                }
                if (!plainSend) out.append({command.toString(), true});
                pos = start = end;
                continue;
            }
            if (c == u';' && d_ != sldMySQL) {
                bool cuts = false;
                if (d_ == sldPostgreSQL) {
                    cuts = parenDepth_ == 0 && beginDepth_ == 0;
                } else {
                    trigger_ = kTriggerMoves[trigger_][tkSemi];
                    cuts = trigger_ == kStart;
                }
                if (cuts) {
                    cut(pos);
                    pos = start = pos + 1;
                    lineStart = false;
                    continue;
                }
                pending_ = true;
                ++pos;
                continue;
            }
            if (IsBlankChar(c)) {
                Trigger(tkWS);
                lineStart = IsLineBreak(c);
                if (c == u'\n') NextLine();
                ++pos;
                continue;
            }
            if (c == u'(') ++parenDepth_;
            else if (c == u')' && parenDepth_ > 0) --parenDepth_;
            Trigger(tkOther);
            pending_ = true;
            ++pos;
        }
        cut(n);
    }

    // Whether the mariadb client reads a backslash in a string opened by
    // `quote` as an escape (as the server's status flags say).
    bool MyBackslashEscapes(char16_t quote) const
    {
        return !myNoBackslash_ && !(quote == u'"' && myAnsiQuotes_);
    }

    // Whether psql reads a backslash in '' as an escape from here on.
    bool PgBackslashQuotes() const { return pgBackslashNext_ >= 0 ? pgBackslashNext_ != 0 : pgBackslash_; }

private:
    void Reset()
    {
        pending_ = false;
        parenDepth_ = beginDepth_ = 0;
        idCount_ = 0;
        ids_[0] = ids_[1] = ids_[2] = ids_[3] = 0;
        trigger_ = kStart;
        myWords_ = 0;
        myRoutine_ = myDecided_ = mySkipCase_ = false;
        myDepth_ = 0;
    }

    void Trigger(int token)
    {
        if (d_ == sldSQLite) trigger_ = kTriggerMoves[trigger_][token];
    }

    void SetDelimiter(QStringView arg)
    {
        // The first word of the rest of the line, or a quoted text.
        QString word;
        if (!arg.isEmpty() && (arg[0] == u'\'' || arg[0] == u'"' || arg[0] == u'`')) {
            const qsizetype close = arg.indexOf(arg[0], 1);
            word = arg.mid(1, close < 0 ? -1 : close - 1).toString();
        } else {
            qsizetype e = 0;
            while (e < arg.size() && !IsBlankChar(arg[e].unicode())) ++e;
            word = arg.left(e).toString();
        }
        if (!word.isEmpty()) delimiter_ = word;
    }

    void Word(QStringView t, qsizetype from, qsizetype to)
    {
        const QStringView word = t.mid(from, to - from);
        if (d_ == sldSQLite) {
            int token = tkOther;
            if (WordIs(word, "create")) token = tkCreate;
            else if (WordIs(word, "temp") || WordIs(word, "temporary")) token = tkTemp;
            else if (WordIs(word, "trigger")) token = tkTrigger;
            else if (WordIs(word, "end")) token = tkEnd;
            else if (WordIs(word, "explain")) token = tkExplain;
            Trigger(token);
        } else if (d_ == sldPostgreSQL) {
            PgIdentifier(word);
        } else if (d_ == sldMySQL) {
            MyWord(word, t, to);
        }
    }

    // psql keeps the BEGIN ... END of CREATE [OR REPLACE] FUNCTION or
    // PROCEDURE whole (BEGIN ATOMIC bodies); CASE ... END counts inside one.
    void PgIdentifier(QStringView word)
    {
        if (!IsIdentStart(word[0].unicode())) return;
        if (idCount_ < 4 && (WordIs(word, "create") || WordIs(word, "function") || WordIs(word, "procedure") ||
                             WordIs(word, "or") || WordIs(word, "replace")))
            ids_[idCount_] = char(word[0].toLower().unicode());
        ++idCount_;
        const bool routine = ids_[0] == 'c' && (ids_[1] == 'f' || ids_[1] == 'p' ||
                                                 (ids_[1] == 'o' && ids_[2] == 'r' && (ids_[3] == 'f' || ids_[3] == 'p')));
        if (!routine || parenDepth_ != 0) return;
        if (WordIs(word, "begin")) ++beginDepth_;
        else if (WordIs(word, "case")) { if (beginDepth_ >= 1) ++beginDepth_; }
        else if (WordIs(word, "end")) { if (beginDepth_ > 0) --beginDepth_; }
    }

    // The body of a stored program: BEGIN ... END and CASE ... END [CASE]
    // nest; END IF, END LOOP, END WHILE and END REPEAT close blocks that
    // were not counted.
    void MyWord(QStringView word, QStringView t = QStringView(), qsizetype after = 0)
    {
        if (!myDecided_) {
            ++myWords_;
            if (myWords_ == 1) {
                myDecided_ = word.isEmpty() || !WordIs(word, "create");
            } else if (!word.isEmpty()) {
                static const char* const routines[] = {"procedure", "function", "trigger", "event"};
                static const char* const others[] = {"table", "view", "index", "database", "schema", "user",
                                                     "role", "server", "sequence", "tablespace", "package"};
                for (const char* r : routines)
                    if (WordIs(word, r)) myRoutine_ = myDecided_ = true;
                for (const char* o : others)
                    if (WordIs(word, o)) myDecided_ = true;
            }
            if (myWords_ > 16) myDecided_ = true;
            return;
        }
        if (!myRoutine_ || word.isEmpty()) return;
        if (WordIs(word, "begin")) {
            ++myDepth_;
        } else if (WordIs(word, "case")) {
            if (mySkipCase_) mySkipCase_ = false;
            else if (myDepth_ >= 1) ++myDepth_;
        } else if (WordIs(word, "end")) {
            const QString next = NextWord(t, after);
            if (next == QLatin1String("if") || next == QLatin1String("loop") || next == QLatin1String("while") ||
                next == QLatin1String("repeat"))
                return;
            if (next == QLatin1String("case")) mySkipCase_ = true;
            if (myDepth_ > 0) --myDepth_;
        }
    }

    // The next word after `pos`, past blanks and comments, lower-cased.
    QString NextWord(QStringView t, qsizetype pos) const
    {
        const qsizetype n = t.size();
        while (pos < n) {
            const char16_t c = t[pos].unicode();
            if (IsBlankChar(c)) {
                ++pos;
                continue;
            }
            if (MayStartSQLConstruct(c)) {
                int state = 0;
                TSQLSpanKind kind;
                const qsizetype end = SQLConstructAt(t, pos, d_, state, kind);
                if (end >= 0 && kind == skComment) {
                    pos = end;
                    continue;
                }
            }
            break;
        }
        qsizetype e = pos;
        while (e < n && IsSQLWordChar(t[e].unicode()) && t[e] != u'$') ++e;
        return t.mid(pos, e - pos).toString().toLower();
    }

    // psql keeps no blanks or "--" comments before a statement; a block
    // comment is kept and sent.
    bool PsqlBufferEmpty(QStringView text) const
    {
        for (qsizetype i = 0; i < text.size();) {
            const char16_t c = text[i].unicode();
            if (IsBlankChar(c)) {
                ++i;
                continue;
            }
            if (c == u'-' && i + 1 < text.size() && text[i + 1] == u'-') {
                i = LineEnd(text, i);
                continue;
            }
            return false;
        }
        return true;
    }

    // psql reads the session's setting again for each line it reads: a
    // change takes effect from the next line on.
    void NextLine()
    {
        if (pgBackslashNext_ < 0) return;
        pgBackslash_ = pgBackslashNext_ != 0;
        pgBackslashNext_ = -1;
    }

    // COPY ... FROM STDIN (or STDOUT, which the server takes alike): psql
    // then reads the data from the lines that follow.
    static bool CopiesFromClient(const QString& piece)
    {
        if (!dbengine::IsPostgresClientCopy(piece)) return false;
        static const QRegularExpression from(QStringLiteral("\\bfrom\\s+(?:stdin|stdout)\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
        return from.match(piece).hasMatch();
    }

    // A session setting that changes how the client reads what follows.
    void AfterStatement(const QString& piece)
    {
        if (d_ == sldMySQL) {
            // The client sends several statements at once where they are
            // not parted by its delimiter; the server runs them in turn,
            // each read by the sql_mode the one before left.
            SetMyFlags(my_.mode);
            for (qsizetype from = 0; from < piece.size();) {
                TMySetReader reader(piece, from, my_, MyBackslashEscapes(u'\''), MyBackslashEscapes(u'"'),
                                    myAnsiQuotes_);
                const TMySetReader::TResult result = reader.Apply();
                SetMyFlags(result == TMySetReader::kStatementMode ? reader.StatementMode() : my_.mode);
                if (result == TMySetReader::kStop) break;
                from = reader.End();
            }
            return;
        }
        if (d_ != sldPostgreSQL) return;
        // Most statements are neither a SET nor a RESET.
        const QString head = piece.trimmed();
        if (head.isEmpty() || (head[0].toLower() != u's' && head[0].toLower() != u'r')) return;
        if (!head.contains(QLatin1String("standard_conforming_strings"), Qt::CaseInsensitive) &&
            !head.startsWith(QLatin1String("reset"), Qt::CaseInsensitive))
            return;
        static const QRegularExpression set(
            QStringLiteral("^\\s*(?:set\\s+(?:session\\s+|local\\s+)?standard_conforming_strings\\s*(?:to|=)\\s*'?(\\w+)'?"
                           "|reset\\s+(?:standard_conforming_strings|all))\\s*$"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = set.match(piece);
        if (!m.hasMatch()) return;
        if (m.captured(1).isEmpty()) {  // RESET: the session's own setting again
            pgBackslashNext_ = pgBackslashAtStart_;
            return;
        }
        const QString value = m.captured(1).toLower();
        pgBackslashNext_ = value == QLatin1String("off") || value == QLatin1String("false") ||
                           value == QLatin1String("0") || value == QLatin1String("no");
    }


    void SetMyFlags(const QString& mode)
    {
        myNoBackslash_ = MySqlModeHas(mode, kMyNoBackslash);
        myAnsiQuotes_ = MySqlModeHas(mode, kMyAnsiQuotes);
    }

    TSQLLexDialect d_;
    TMySession my_;
    bool myNoBackslash_ = false;
    bool myAnsiQuotes_ = false;
    QString delimiter_ = QStringLiteral(";");
    bool pgBackslash_ = false;
    bool pgBackslashAtStart_ = false;
    int pgBackslashNext_ = -1;  // the setting from the next line on (-1: unchanged)
    QString lastSent_;  // psql: what "\g" sends again when nothing is pending
    bool copyData_ = false;  // psql: the lines from the next one on are a COPY's data
    bool pending_ = false;
    int parenDepth_ = 0;
    int beginDepth_ = 0;
    int idCount_ = 0;
    char ids_[4] = {};
    int trigger_ = kStart;
    int myWords_ = 0;
    bool myRoutine_ = false;
    bool myDecided_ = false;
    bool mySkipCase_ = false;
    int myDepth_ = 0;
};

}  // namespace

bool SplitsLikeItsClient(TSQLLexDialect dialect)
{
    return dialect == sldSQLite || dialect == sldPostgreSQL || dialect == sldMySQL || dialect == sldInterBase;
}

namespace {

// Whether `word` names isql's setting `full` (isql takes any start of it
// at least `least` letters long).
bool IsqlWordIs(QStringView word, const char* full, qsizetype least)
{
    const QLatin1String f(full);
    return word.size() >= least && word.size() <= f.size() && f.startsWith(word, Qt::CaseInsensitive);
}

// The words of a statement, at blanks.
QList<QStringView> IsqlWords(QStringView statement, int most)
{
    QList<QStringView> words;
    qsizetype i = 0;
    const qsizetype n = statement.size();
    while (i < n && words.size() < most) {
        while (i < n && statement[i].unicode() <= 32) ++i;
        const qsizetype from = i;
        while (i < n && statement[i].unicode() > 32) ++i;
        if (i > from) words << statement.mid(from, i - from);
    }
    return words;
}

// isql's own commands: a statement whose first word is one of these is
// isql's, not SQL. A SET is SQL only when the server knows it (SET
// TRANSACTION, GENERATOR, STATISTICS, ROLE, TRUSTED ROLE, and the session
// settings of later servers: TIME ZONE, BIND, DECFLOAT, SESSION, OPTIMIZE);
// isql reads any other as one of its settings (or refuses it).
bool IsIsqlCommand(QStringView statement)
{
    const QList<QStringView> w = IsqlWords(statement, 3);
    if (w.isEmpty()) return false;
    static const char* const commands[] = {"show", "help", "input", "output", "quit", "exit", "edit", "shell",
                                           "blobdump", "blobview", "add", "copy", "connect"};
    for (const char* c : commands)
        if (w[0].compare(QLatin1String(c), Qt::CaseInsensitive) == 0) return true;
    if (w.size() < 2 || w[0].compare(QLatin1String("set"), Qt::CaseInsensitive) != 0) return false;
    const QStringView s = w[1];
    if (IsqlWordIs(s, "time", 4)) return w.size() < 3 || w[2].compare(QLatin1String("zone"), Qt::CaseInsensitive) != 0;
    static const struct {
        const char* full;
        qsizetype least;
    } sql[] = {{"transaction", 5}, {"generator", 9}, {"statistics", 10}, {"role", 4},   {"trusted", 7},
               {"bind", 4},        {"decfloat", 8},  {"session", 7},     {"optimize", 8}};
    for (const auto& word : sql)
        if (IsqlWordIs(s, word.full, word.least)) return false;
    return true;
}

// The statement without the blanks and comments before it.
QStringView IsqlStatementStart(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i].unicode() <= 32) {
            ++i;
            continue;
        }
        int state = 0;
        TSQLSpanKind kind;
        const qsizetype end = MayStartSQLConstruct(text[i].unicode())
                                  ? SQLConstructAt(text, i, sldInterBase, state, kind)
                                  : -1;
        if (end < 0 || kind != skComment) break;
        i = end;
    }
    return text.mid(i);
}

// isql's reading: statements end at the terminator outside strings, quoted
// names and comments; "SET TERM x" (or TERMINATOR) makes x the terminator
// from there on and is not sent; isql's other commands are its own.
// `setTermMet`, when given, tells whether a SET TERM was read.
void SplitIsqlScript(const QString& script, QString terminator, QList<TSQLScriptStatement>& out,
                     bool* setTermMet = nullptr)
{
    if (setTermMet) *setTermMet = false;
    const QStringView t(script);
    const qsizetype n = t.size();
    qsizetype start = 0;
    auto cut = [&](qsizetype to) {
        const QString piece = t.mid(start, to - start).toString();
        const QStringView head = IsqlStatementStart(piece);
        if (head.trimmed().isEmpty()) {
            if (!piece.trimmed().isEmpty()) out.append({piece, false});  // comments only: kept, as the others keep them
            return;
        }
        // SET TERM x: x is its third word (what follows is passed over).
        const QList<QStringView> words = IsqlWords(head, 3);
        if (words.size() >= 2 && words[0].compare(QLatin1String("set"), Qt::CaseInsensitive) == 0 &&
            IsqlWordIs(words[1], "terminator", 4)) {
            // Without one, isql's own ";" again.
            terminator = words.size() == 3 ? words[2].toString() : QStringLiteral(";");
            if (setTermMet) *setTermMet = true;
            return;
        }
        if (IsIsqlCommand(head)) out.append({head.trimmed().toString(), true});
        else out.append({piece, false});
    };
    for (qsizetype pos = 0; pos < n;) {
        const char16_t c = t[pos].unicode();
        if (MayStartSQLConstruct(c)) {
            int state = 0;
            TSQLSpanKind kind;
            const qsizetype end = SQLConstructAt(t, pos, sldInterBase, state, kind);
            if (end >= 0) {
                pos = end;
                continue;
            }
        }
        if (c == terminator.front().unicode() && t.mid(pos).startsWith(terminator)) {
            const qsizetype size = terminator.size();  // SET TERM changes it
            cut(pos);
            pos = start = pos + size;
            continue;
        }
        ++pos;
    }
    cut(n);
}

}  // namespace

QList<TSQLScriptStatement> SplitSQLScript(const QString& script, const QString& terminator, TSQLLexDialect dialect,
                                          bool backslashQuotes)
{
    TSQLSession session;
    session.pgBackslashQuotes = backslashQuotes;
    return SplitSQLScript(script, terminator, dialect, session);
}

int MySQLReadingFlags(const QString& sqlMode)
{
    return (MySqlModeHas(sqlMode, kMyNoBackslash) ? 1 : 0) | (MySqlModeHas(sqlMode, kMyAnsiQuotes) ? 2 : 0);
}

int MySQLVersionNumber(const QString& versionText)
{
    static const QRegularExpression number(QStringLiteral("^\\s*(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch m = number.match(versionText);
    if (!m.hasMatch()) return 0;
    return m.captured(1).toInt() * 10000 + m.captured(2).toInt() * 100 + m.captured(3).toInt();
}

QList<TSQLScriptStatement> SplitSQLScript(const QString& script, const QString& terminator, TSQLLexDialect dialect,
                                          const TSQLSession& session)
{
    QList<TSQLScriptStatement> out;
    const QString term = terminator.isEmpty() ? QStringLiteral("^") : terminator;
    if (dialect == sldInterBase && !IsSQLWordChar(term.front().unicode()) && !IsSQLWordChar(term.back().unicode())) {
        // isql starts at ";". A script that changes the terminator by SET
        // TERM is written for isql (an isql-fb -x extract) and is read from
        // there whatever the program's terminator; any other is read from
        // the program's own terminator, as before.
        if (term != QLatin1String(";")) {
            bool isqlScript = false;
            SplitIsqlScript(script, QStringLiteral(";"), out, &isqlScript);
            if (isqlScript) return out;
            out.clear();
        }
        SplitIsqlScript(script, term, out);
        return out;
    }
    if (!SplitsLikeItsClient(dialect) || dialect == sldInterBase) {
        for (const QString& s : SplitSQLStatements(script, term, dialect)) out.append({s, false});
        return out;
    }
    TClientSplitter splitter(dialect, session);
    if (term == QLatin1String(";")) {
        splitter.Split(script, out);
        return out;
    }
    if (dialect == sldSQLite) {
        for (const QString& piece : SplitSQLStatements(script, term, dialect)) splitter.Split(piece, out);
        return out;
    }
    // MySQL and PostgreSQL: each piece is found by the reading of strings
    // the pieces before it left (a SET of sql_mode or of
    // standard_conforming_strings in one counts for the next).
    const QStringView t(script);
    const qsizetype n = t.size();
    const bool wordFront = IsSQLWordChar(term.front().unicode());
    const bool wordBack = IsSQLWordChar(term.back().unicode());
    qsizetype start = 0;
    for (qsizetype pos = 0; pos <= n;) {
        bool cuts = pos == n;
        if (!cuts) {
            const char16_t c = t[pos].unicode();
            if (MayStartSQLConstruct(c)) {
                int state = 0;
                TSQLSpanKind kind;
                qsizetype end;
                if (dialect == sldMySQL && (c == u'\'' || c == u'"') && !splitter.MyBackslashEscapes(c))
                    end = QuotedEnd(t, pos + 1, c, true, false, state, slsSingle);
                else if (dialect == sldPostgreSQL && c == u'\'' && splitter.PgBackslashQuotes())
                    end = QuotedEnd(t, pos + 1, c, true, true, state, slsSingle);
                else
                    end = SQLConstructAt(t, pos, dialect, state, kind);
                if (end >= 0) {
                    pos = end;
                    continue;
                }
            }
            const qsizetype e = pos + term.size();
            cuts = c == term.front().unicode() && t.mid(pos).startsWith(term) &&
                   !(wordFront && pos > 0 && IsSQLWordChar(t[pos - 1].unicode())) &&
                   !(wordBack && e < n && IsSQLWordChar(t[e].unicode()));
        }
        if (!cuts) {
            ++pos;
            continue;
        }
        const QStringView piece = t.mid(start, pos - start);
        if (!piece.trimmed().isEmpty()) splitter.Split(piece, out);
        if (pos == n) break;
        pos = start = pos + term.size();
    }
    return out;
}
