// The SQL scanner and the routines built on its tokens. The scan works in
// place over the text; a token is an offset and a length until its text is
// asked for. Lines have no length limit.
#include "KVSQLParser.h"

#include <QList>
#include <QSet>

#include <algorithm>

namespace {

inline bool IsNameStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool IsNameChar(char16_t c) { return IsNameStart(c) || IsDigit(c) || c == u'$'; }

// Characters that end a parameter wherever they stand.
inline bool EndsParam(char16_t c)
{
    return c <= 32 || c == u'"' || c == u'\'' || c == u')' || c == u',' || c == u';' || c == u'`';
}

// A comment starting at p ends a parameter even as its first character.
inline bool StartsComment(const QChar* s, qsizetype n, qsizetype p, TSQLLexDialect d)
{
    const char16_t c = s[p].unicode();
    if (c != u'-' && c != u'/' && c != u'#' && c != u'{') return false;
    int state = 0;
    TSQLSpanKind kind;
    return SQLConstructAt(QStringView(s, n), p, d, state, kind) >= 0 && kind == skComment;
}

// Operators that end a parameter after its first character (":p+1" is ":p").
// "<" and ">" end it unless doubled, so ":<<SYSTEM_DATE>>" stays whole.
inline bool EndsParamAt(const QChar* s, qsizetype n, qsizetype p, TSQLLexDialect rules)
{
    const char16_t c = s[p].unicode();
    if (EndsParam(c) || StartsComment(s, n, p, rules)) return true;
    switch (c) {
    case u'+': case u'-': case u'*': case u'/': case u'=': case u'|': case u'!':
    case u'^': case u'~': case u'&': case u'(': case u':':
        return true;
    case u'<':
    case u'>':
        return !((p + 1 < n && s[p + 1].unicode() == c) || s[p - 1].unicode() == c);
    default:
        return false;
    }
}

}  // namespace

qsizetype SQLParamEnd(QStringView text, qsizetype colon, TDBKind kind)
{
    return SQLParamEnd(text, colon, SQLLexDialectOfKind(kind));
}

qsizetype SQLParamEnd(QStringView text, qsizetype colon, TSQLLexDialect rules)
{
    const QChar* s = text.data();
    const qsizetype n = text.size();
    qsizetype p = colon + 1;
    if (p < n && !EndsParam(s[p].unicode()) && !StartsComment(s, n, p, rules)) {
        ++p;
        while (p < n && !EndsParamAt(s, n, p, rules)) ++p;
    }
    return p;
}

TKVSQLParser::TKVSQLParser(const QString& text) : text_(text)
{
    s_ = text_.constData();
    n_ = text_.size();
}

void TKVSQLParser::ErrorStr(const QString& message) const
{
    throw EParserError(QStringLiteral("%1 on line %2").arg(message).arg(line_));
}

void TKVSQLParser::CountLines(qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i)
        if (s_[i].unicode() == u'\n') ++line_;
}

int TKVSQLParser::NextToken()
{
    const QChar* s = s_;
    const qsizetype n = n_;
    qsizetype p = pos_;
    blankStart_ = p;
    while (p < n && s[p].unicode() <= 32) {
        if (s[p].unicode() == u'\n') ++line_;
        ++p;
    }
    tokenStart_ = p;
    suffix_ = 0;
    if (p >= n) {
        pos_ = end_ = p;
        return token_ = toEOF;
    }
    const char16_t c = s[p].unicode();
    auto done = [&](int kind, qsizetype end) {
        if (kind == toString || kind == toComment || kind == toSymbol) CountLines(tokenStart_, end);
        pos_ = end_ = end;
        return token_ = kind;
    };
    if (MayStartSQLConstruct(c)) {
        int state = 0;
        TSQLSpanKind span;
        const qsizetype end = SQLConstructAt(QStringView(s, n), p, dialect_, state, span);
        if (end >= 0) return done(span == skComment ? toComment : span == skName ? toSymbol : toString, end);
    }
    int kind;
    switch (c) {
    case u':':
        if (p + 1 < n && s[p + 1].unicode() == u'=' && dialect_ == sldOracle) {
            kind = u':';
            ++p;
        } else if (p + 1 < n && s[p + 1].unicode() == u':') {
            kind = u':';  // "::" is a type cast (or an escaped colon), never a parameter
            p += 2;
        } else if (dialect_ == sldPostgreSQL && (brackets_ > 0 || (p + 1 < n && IsDigit(s[p + 1].unicode())))) {
            kind = u':';  // an array slice, a[1:2] or a[lo:hi]
            ++p;
        } else {
            kind = toParam;
            p = SQLParamEnd(QStringView(s, n), p, dialect_);
        }
        break;
    case u'<':
        kind = u'<';
        ++p;
        if (p < n && s[p].unicode() == u'<') {
            for (qsizetype q = p + 1; q < n && s[q].unicode() > 32; ++q) {
                if (s[q].unicode() == u'>') {
                    if (q + 1 < n && s[q + 1].unicode() == u'>') {
                        kind = toMacro;
                        p = q + 2;
                    }
                    break;
                }
            }
        }
        break;
    case u'[':
    case u']':
        // Not a quoted name here (PostgreSQL): an array subscript.
        brackets_ = c == u'[' ? brackets_ + 1 : std::max(0, brackets_ - 1);
        kind = c;
        ++p;
        break;
    default:
        if (c == u'-' || IsDigit(c)) {
            kind = toInteger;
            ++p;
            while (p < n && IsDigit(s[p].unicode())) ++p;
            while (p < n) {
                const char16_t d = s[p].unicode();
                if (!(IsDigit(d) || d == u'.' || d == u'+' || d == u'-' || d == u'E' || d == u'e')) break;
                // "--" starts a comment even right after a number.
                if (d == u'-' && StartsComment(s, n, p, dialect_)) break;
                kind = toFloat;
                ++p;
            }
            if (p < n) {
                const char16_t d = s[p].unicode();
                if (d == u'C' || d == u'D' || d == u'S' || d == u'c' || d == u'd' || d == u's') {
                    kind = toFloat;
                    suffix_ = d;
                    ++p;
                }
            }
        } else if (IsNameStart(c)) {
            kind = toSymbol;
            ++p;
            while (p < n && IsNameChar(s[p].unicode())) ++p;
        } else {
            kind = c;
            ++p;
        }
        break;
    }
    return done(kind, p);
}

namespace {

// Walks the items SplitSQLTokens would add: visit(blanks, token, kind).
template <class Visit>
void ForEachItem(const QString& sql, TSQLLexDialect kind, int filter, bool keepComments, Visit&& visit)
{
    TKVSQLParser parser(sql);
    parser.SetDialect(kind);
    QStringView pending;
    static const QString oneBlank = QStringLiteral(" ");
    bool any = false;
    try {
        for (;;) {
            const int t = parser.NextToken();
            if (t == toEOF && any) break;
            any = true;
            if (filter == 0 || filter == t) {
                if (!keepComments && t == toComment) {
                    pending = parser.SavedView().isEmpty() ? QStringView(oneBlank) : parser.SavedView();
                } else {
                    const QStringView blanks = parser.SavedView().isEmpty() ? pending : parser.SavedView();
                    visit(blanks, parser.TokenView(), t);
                    pending = QStringView();
                }
            }
            if (t == toEOF) break;
        }
    } catch (const std::exception&) {
        // The list keeps what was added before the failure.
    }
}

// Tokens with their blanks, comments dropped, and the outer brackets taken
// off when the first "(" is closed by the last ")".
QStringList OrderByTokens(const QString& sql, TSQLLexDialect kind)
{
    QStringList tokens;
    SplitSQLTokens(sql, kind, 0, tokens, true, false, false);
    if (tokens.size() > 2 && tokens.first().trimmed() == u"(" && tokens.last().trimmed() == u")") {
        int depth = 0;
        bool outer = true;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const QString t = tokens[i].trimmed();
            if (t == u"(") ++depth;
            else if (t == u")") --depth;
            if (depth == 0 && i + 1 < tokens.size()) {
                outer = false;  // "(a) union (b)": the first bracket closes early
                break;
            }
        }
        if (outer) {
            tokens.removeFirst();
            tokens.removeLast();
        }
    }
    return tokens;
}

}  // namespace

QString ParseSQLText(const QString& sql, TDBKind kind)
{
    return ParseSQLText(sql, SQLLexDialectOfKind(kind));
}

QString ParseSQLText(const QString& sql, TSQLLexDialect kind)
{
    TKVSQLParser parser(sql);
    parser.SetDialect(kind);
    QString last;
    try {
        int t = parser.NextToken();
        last = parser.TokenString();
        while (t == toComment || parser.TokenView() == u"(") {
            t = parser.NextToken();
            last = parser.TokenString();
        }
    } catch (const std::exception&) {
    }
    return last.toLower();
}

void SplitSQLTokens(const QString& sql, TDBKind kind, int filter, QStringList& list,
                    bool keepWhitespace, bool keepComments, bool unique)
{
    SplitSQLTokens(sql, SQLLexDialectOfKind(kind), filter, list, keepWhitespace, keepComments, unique);
}

void SplitSQLTokens(const QString& sql, TSQLLexDialect kind, int filter, QStringList& list,
                    bool keepWhitespace, bool keepComments, bool unique)
{
    QSet<QString> seen;
    if (unique)
        for (const QString& item : std::as_const(list)) seen.insert(item.toCaseFolded());
    if (filter == 0) list.reserve(list.size() + sql.size() / 6);  // about one token in six characters
    ForEachItem(sql, kind, filter, keepComments, [&](QStringView blanks, QStringView token, int) {
        if (unique) {
            const QString key = token.toString().toCaseFolded();
            if (seen.contains(key)) return;
        }
        if (!keepWhitespace) blanks = QStringView();
        // One allocation per item: the blanks and the token copied in place.
        QString item(blanks.size() + token.size(), Qt::Uninitialized);
        QChar* out = item.data();
        std::copy(blanks.begin(), blanks.end(), out);
        std::copy(token.begin(), token.end(), out + blanks.size());
        if (unique) seen.insert(item.toCaseFolded());
        list.append(std::move(item));
    });
}

QString JoinSQLTokens(const QString& sql, TDBKind kind)
{
    return JoinSQLTokens(sql, SQLLexDialectOfKind(kind));
}

QString JoinSQLTokens(const QString& sql, TSQLLexDialect kind)
{
    QString result;
    result.reserve(sql.size());
    ForEachItem(sql, kind, 0, false, [&](QStringView blanks, QStringView token, int) {
        result.append(blanks);
        result.append(token);
    });
    return result;
}

QString GetOrderByClause(const QString& sql, TDBKind kind)
{
    const QStringList tokens = OrderByTokens(sql, SQLLexDialectOfKind(kind));
    QStringList clause;
    QString previous;
    bool found = false;
    for (qsizetype i = tokens.size() - 1; i >= 0; --i) {
        const QString current = tokens[i].trimmed().toUpper();
        if (current == u"ORDER" && previous == u"BY") {
            found = true;
            break;
        }
        clause.prepend(tokens[i]);
        previous = current;
    }
    if (!found) return QString();
    QString text = clause.join(QString()).trimmed();
    return text.mid(2).trimmed();
}

QString RemoveOrderByClause(const QString& sql, TDBKind kind)
{
    const QStringList tokens = OrderByTokens(sql, SQLLexDialectOfKind(kind));
    QStringList result;
    QString previous;
    bool searching = true;
    int depth = 0;
    for (qsizetype i = tokens.size() - 1; i >= 0; --i) {
        const QString current = tokens[i].trimmed().toUpper();
        if (current == u")") ++depth;
        else if (current == u"(") --depth;
        if (searching && current == u"ORDER" && previous == u"BY") {
            if (depth > 0) return sql;
            result.clear();
            searching = false;
            previous = current;
            continue;
        }
        result.prepend(tokens[i]);
        previous = current;
    }
    return result.join(QString());
}
