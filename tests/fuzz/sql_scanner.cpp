// Fuzz target for the SQL scanner and the SQL highlighter: any text, in every
// product's rules, must scan to its end without a crash or a hang, give its
// text back from its tokens, and answer position lookups.
#include "KVSQLParser.h"
#include "SQLTextTokens.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    for (TDBKind kind : {dbkStandard, dbkOracle, dbkMySQL, dbkInformix}) {
        QStringList tokens;
        SplitSQLTokens(text, kind, 0, tokens, true, true, false);
        const QString joined = tokens.join(QString());
        if (!text.startsWith(joined)) __builtin_trap();
        for (qsizetype i = joined.size(); i < text.size(); ++i)
            if (text[i].unicode() > 32) __builtin_trap();
        (void)ParseSQLText(text, kind);
        (void)JoinSQLTokens(text, kind);
        (void)GetOrderByClause(text, kind);
        (void)RemoveOrderByClause(text, kind);
        QStringList params;
        SplitSQLTokens(text, kind, toParam, params, false, false, true);
    }

    for (int d = sldStandard; d <= sldInformix; ++d) {
        const auto dialect = TSQLLexDialect(d);
        QStringList tokens;
        SplitSQLTokens(text, dialect, 0, tokens, true, true, false);
        if (!text.startsWith(tokens.join(QString()))) __builtin_trap();
        // The statements are pieces of the script, in order.
        qsizetype at = 0;
        for (const QString& statement : SplitSQLStatements(text, QStringLiteral(";"), dialect)) {
            at = text.indexOf(statement, at);
            if (at < 0) __builtin_trap();
            at += statement.size();
        }
    }

    for (TSQLDialect dialect : {sqlStandard, sqlMySQL, sqlOracle, sqlMSSQL2K, sqlPostgreSQL, sqlSQLite}) {
        const TSQLTextTokens scan(text, dialect);
        (void)scan.FindReservedWordPos(QStringLiteral("from"));
        for (int y = 0; y <= scan.LineCount() + 1 && y < 64; ++y) {
            const int width = static_cast<int>(scan.Line(y).size());
            for (int x = 0; x <= width + 1 && x < 256; ++x) {
                const TSQLTextTokens::TToken* t = scan.TokenAt(x, y);
                if (t && (t->Start > x - 1 || t->Start + t->Length <= x - 1)) __builtin_trap();
            }
        }
    }
    (void)FindReservedWordPos(text, QStringLiteral("from"));
    (void)GetTokenAttrAt(QPoint(1, 1), text);
    return 0;
}
