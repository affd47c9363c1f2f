// The SQL highlighter's line scanner and the reserved words of each dialect.
// Which words are reserved matters beyond colour: the run looks for FROM
// among reserved words, and the editor's completion reacts to FROM, UPDATE,
// INTO, PROCEDURE, EXECUTE, CREATE, ALTER, DROP, INSERT and DELETE, and offers
// EXECUTE, EXTRACT, GRANT and REVOKE as first words where the dialect has them.
#include "SynHighlighterSQL.h"

#include "KVSQLParser.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <string>
#include <string_view>

namespace {

// Words reserved in every dialect.
constexpr const char* kCommonWords =
    "add all alter and any as asc avg begin between by cascade case check close column commit "
    "constraint count create cross current cursor declare default delete desc distinct drop else "
    "end escape exists fetch for foreign from full function grant group having in index inner "
    "insert into is join key left like max min not null of on open or order outer primary "
    "procedure references revoke right rollback schema select set sum table then to transaction "
    "trigger union unique update user using values view when where with char varchar integer "
    "smallint float numeric decimal date";

constexpr const char* kStandardWords =
    "absolute action allocate are assertion at authorization bit bit_length both cascaded catalog "
    "character char_length character_length coalesce collate collation connect connection "
    "constraints continue convert corresponding day deallocate dec deferrable deferred describe "
    "descriptor diagnostics disconnect domain double except exception exec execute external "
    "extract false first found get global go goto hour identity immediate indicator initially "
    "input insensitive int intersect interval isolation language last leading level local lower "
    "match minute module month names national natural nchar next no nullif octet_length only "
    "option output overlaps pad partial position precision prepare preserve prior privileges "
    "public read real relative restrict rows scroll second section session session_user size "
    "some space sql sqlcode sqlerror sqlstate substring system_user temporary time timestamp "
    "timezone_hour timezone_minute trailing translate translation trim true unknown upper usage "
    "value varying whenever work write year zone";

constexpr const char* kInterbaseWords =
    "active after ascending at auto base_name before blob cache cast character check_point_length "
    "computed conditional containing cstring current_date current_time current_timestamp "
    "database debug descending do domain double entry exception execute exit external extract "
    "file filter gdscode generator gen_id if inactive input_type length log_buffer_size manual "
    "maximum_segment merge message minimum module_name names num_log_buffers output_type overflow "
    "page page_size pages password plan position post_event precision protected raw_partitions "
    "read real record_version release reserv reserving retain returning_values returns role "
    "segment shadow shared singular size snapshot some sort sqlcode stability starting starts "
    "statistics sub_type suspend timestamp type uncommitted upper variable wait weekday while "
    "work write yearday";

constexpr const char* kMSSQLWords =
    "backup break browse bulk checkpoint clustered coalesce compute contains containstable "
    "continue convert current_date current_time current_timestamp current_user database datetime "
    "dbcc deallocate deny disk distributed double dummy dump errlvl exec execute exit file "
    "fillfactor freetext freetexttable goto holdlock identity identity_insert identitycol if int "
    "kill lineno load national nchar nocheck nonclustered ntext nvarchar off offsets "
    "opendatasource openquery openrowset option over percent plan precision print proc "
    "raiserror read readtext reconfigure replication restore restrict return rowcount rowguidcol "
    "rule save session_user setuser shutdown smalldatetime statistics system_user text textsize "
    "tinyint top tran truncate tsequal uniqueidentifier updatetext use waitfor while writetext";

constexpr const char* kMSSQL2KWords = "bigint collate openxml sql_variant";

constexpr const char* kMySQLWords =
    "auto_increment bigint binary blob both call change character columns database databases "
    "datetime delayed describe double enum explain fields force fulltext high_priority if ignore "
    "int interval keys kill leading limit lines load lock long longblob longtext low_priority "
    "mediumblob mediumint mediumtext modify natural optimize option optionally outfile precision "
    "privileges purge read real regexp rename replace require restrict rlike show soname "
    "sql_big_result sql_calc_found_rows sql_small_result ssl starting straight_join terminated "
    "text tinyblob tinyint tinytext trailing unlock unsigned use usage varbinary varying while "
    "write xor year_month zerofill";

constexpr const char* kOracleWords =
    "access audit body cluster comment compress connect elsif exception exclusive execute exit "
    "file identified if immediate increment initial level lock long loop maxextents minus "
    "mlslabel mode modify noaudit nocompress nowait number offline online option package pctfree "
    "prior privileges raise raw rename resource return row rowid rownum rows session share size "
    "start successful synonym sysdate type uid validate varchar2 whenever";

constexpr const char* kSybaseWords =
    "break browse checkpoint clustered compute confirm continue controlrow convert current_date "
    "database dbcc deallocate disk double dummy dump endtran errlvl errordata errorexit exec "
    "execute exit fillfactor holdlock identity identity_insert if int kill lineno load lock "
    "max_rows_per_page mirror mirrorexit national noholdlock nonclustered numeric_truncation "
    "offsets once online over partition perm permanent plan prepare print proc processexit "
    "raiserror read readtext reconfigure replace reservepagegap return role rowcount rule save "
    "setuser shared shutdown some statistics stripe syb_identity syb_restree syb_terminate temp "
    "textsize tinyint tran truncate tsequal unpartition use user_option waitfor while writetext";

constexpr const char* kPostgreSQLWords =
    "analyze array asymmetric both cast collate concurrently current_catalog current_date "
    "current_role current_time current_timestamp deferrable do except false fetch freeze ilike "
    "initially intersect isnull lateral leading limit localtime localtimestamp notnull offset "
    "only overlaps placing returning session_user similar some symmetric true variadic verbose "
    "window language plpgsql returns replace if exists cascade restrict";

constexpr const char* kSQLiteWords =
    "abort action after analyze attach autoincrement before cast conflict database deferrable "
    "deferred detach each except exclusive explain fail glob if ignore immediate indexed "
    "initially instead intersect isnull limit match natural no notnull offset plan pragma query "
    "raise recursive regexp reindex release rename replace restrict returning row rowid "
    "savepoint temp temporary vacuum virtual without";

constexpr const char* kIngresWords =
    "abort byref callproc comment copy dbevent define direct disable enable endloop execute exit "
    "global if immediate integrity message modify permit raise register relocate remove repeat "
    "return rows savepoint session_user system_user temporary until upper while";

struct WordHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using WordSet = std::unordered_set<std::string, WordHash, std::equal_to<>>;

void AddWords(WordSet& set, const char* words)
{
    std::string_view rest(words);
    while (!rest.empty()) {
        const size_t blank = rest.find(' ');
        const std::string_view word = rest.substr(0, blank);
        if (!word.empty()) set.emplace(word);
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
}

const WordSet& DialectWords(TSQLDialect dialect)
{
    static const std::array<WordSet, kSQLDialectCount> sets = [] {
        std::array<WordSet, kSQLDialectCount> s;
        const char* extras[kSQLDialectCount] = {kStandardWords, kInterbaseWords, kMSSQLWords, kMySQLWords,
                                                kOracleWords,   kSybaseWords,    kIngresWords, kMSSQLWords,
                                                kPostgreSQLWords, kSQLiteWords};
        for (int i = 0; i < kSQLDialectCount; ++i) {
            AddWords(s[i], kCommonWords);
            AddWords(s[i], extras[i]);
        }
        AddWords(s[sqlMSSQL2K], kMSSQL2KWords);
        return s;
    }();
    const int i = static_cast<int>(dialect);
    return sets[(i >= 0 && i < kSQLDialectCount) ? i : 0];
}

inline bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
inline bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Letters of any script start a word; digits, "_" and "$" continue it.
inline bool IsWordStart(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 128) return IsAsciiLetter(u) || u == u'_';
    return c.isLetter() || c.isSurrogate();
}

inline bool IsWordChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 128) return IsAsciiLetter(u) || IsAsciiDigit(u) || u == u'_' || u == u'$';
    return c.isLetterOrNumber() || c.isSurrogate() || c.isMark();
}

inline TSQLTokenKind TokenKindOf(TSQLSpanKind span)
{
    switch (span) {
    case skComment: return tkComment;
    case skString: return tkString;
    default: return tkIdentifier;
    }
}

// "<<" + printable characters + ">>" from `pos` (at the first "<"), or -1.
qsizetype MacroEnd(QStringView line, qsizetype pos)
{
    const qsizetype n = line.size();
    if (pos + 1 >= n || line[pos].unicode() != u'<' || line[pos + 1].unicode() != u'<') return -1;
    for (qsizetype q = pos + 2; q < n && line[q].unicode() > 32; ++q) {
        if (line[q].unicode() == u'>') return (q + 1 < n && line[q + 1].unicode() == u'>') ? q + 2 : -1;
    }
    return -1;
}

}  // namespace

TSynSQLSyn::TSynSQLSyn()
    : attributes_{{QStringLiteral("Comment"), 0x808080, false},
                  {QStringLiteral("Space"), 0x000000, false},
                  {QStringLiteral("Reserved word"), 0x000080, true},
                  {QStringLiteral("String"), 0x800000, false},
                  {QStringLiteral("Identifier"), 0x000000, false},
                  {QStringLiteral("Number"), 0x008000, false},
                  {QStringLiteral("Symbol"), 0x000000, false},
                  {QStringLiteral("Table name"), 0x800080, false}}
{
}

void TSynSQLSyn::SetTableNames(const QStringList& names)
{
    tableNames_ = names;
    tableKeys_.clear();
    for (const QString& name : names) tableKeys_.append(name.toCaseFolded());
    std::sort(tableKeys_.begin(), tableKeys_.end());
}

bool TSynSQLSyn::IsKeyword(QStringView word) const
{
    char buf[40];
    if (word.isEmpty() || word.size() >= static_cast<qsizetype>(sizeof buf)) return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        char16_t c = word[i].unicode();
        if (c >= 128) return false;
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        buf[i] = static_cast<char>(c);
    }
    const WordSet& set = DialectWords(dialect_);
    return set.find(std::string_view(buf, static_cast<size_t>(word.size()))) != set.end();
}

TSQLLexDialect SQLLexDialectOfHighlighter(TSQLDialect dialect)
{
    switch (dialect) {
    case sqlInterbase6: return sldInterBase;
    case sqlMSSQL7:
    case sqlMSSQL2K:
    case sqlSybase: return sldSQLServer;
    case sqlMySQL: return sldMySQL;
    case sqlOracle: return sldOracle;
    case sqlPostgreSQL: return sldPostgreSQL;
    case sqlSQLite: return sldSQLite;
    default: return sldStandard;
    }
}

qsizetype TSynSQLSyn::ScanToken(QStringView line, qsizetype pos, int& range, TSQLTokenKind& kind) const
{
    const qsizetype n = line.size();
    const TSQLLexDialect lex = SQLLexDialectOfHighlighter(dialect_);
    if (range != rsUnknown) {
        TSQLSpanKind span;
        const qsizetype end = SQLConstructContinue(line, pos, lex, range, span);
        if (span != skCode) {
            kind = TokenKindOf(span);
            return end;
        }
        range = rsUnknown;
    }
    const QChar qc = line[pos];
    const char16_t c = qc.unicode();
    const char16_t next = pos + 1 < n ? line[pos + 1].unicode() : 0;
    if (c <= 32) {
        kind = tkSpace;
        while (pos < n && line[pos].unicode() <= 32) ++pos;
        return pos;
    }
    if (MayStartSQLConstruct(c)) {
        TSQLSpanKind span;
        const qsizetype end = SQLConstructAt(line, pos, lex, range, span);
        if (end >= 0) {
            kind = TokenKindOf(span);
            return end;
        }
    }
    switch (c) {
    case u':': {
        if (next == u':') {  // "::" is a cast, as for the scanner
            kind = tkSymbol;
            return pos + 2;
        }
        if (next == u'=' && dialect_ == sqlOracle) break;
        if (lex == sldPostgreSQL && IsAsciiDigit(next)) break;  // an array slice
        const qsizetype end = SQLParamEnd(line, pos, lex);
        if (end > pos + 1) {
            kind = tkIdentifier;
            return end;
        }
        break;
    }
    case u'<':
        if (const qsizetype end = MacroEnd(line, pos); end > 0) {
            kind = tkIdentifier;
            return end;
        }
        break;
    default:
        break;
    }
    if (IsAsciiDigit(c) || (c == u'.' && IsAsciiDigit(next))) {
        kind = tkNumber;
        qsizetype q = pos;
        while (q < n && (IsAsciiDigit(line[q].unicode()) || line[q].unicode() == u'.')) ++q;
        if (q < n && (line[q].unicode() == u'e' || line[q].unicode() == u'E')) {
            qsizetype e = q + 1;
            if (e < n && (line[e].unicode() == u'+' || line[e].unicode() == u'-')) ++e;
            if (e < n && IsAsciiDigit(line[e].unicode())) {
                while (e < n && IsAsciiDigit(line[e].unicode())) ++e;
                q = e;
            }
        }
        return q;
    }
    if (IsWordStart(qc)) {
        qsizetype q = pos + 1;
        while (q < n && IsWordChar(line[q])) ++q;
        const QStringView word = line.mid(pos, q - pos);
        if (IsKeyword(word)) {
            kind = tkKey;
        } else if (!tableKeys_.isEmpty() &&
                   std::binary_search(tableKeys_.begin(), tableKeys_.end(), word.toString().toCaseFolded())) {
            kind = tkTableName;
        } else {
            kind = tkIdentifier;
        }
        return q;
    }
    kind = tkSymbol;
    return pos + 1;
}

void TSynSQLSyn::SetLine(const QString& line, int /*lineNumber*/)
{
    line_ = line;
    run_ = 0;
    tokenPos_ = 0;
    eol_ = false;
    Next();
}

void TSynSQLSyn::Next()
{
    tokenPos_ = run_;
    if (run_ >= line_.size()) {
        eol_ = true;
        return;
    }
    run_ = ScanToken(line_, run_, range_, kind_);
}
