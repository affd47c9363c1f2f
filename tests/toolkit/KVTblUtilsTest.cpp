// Field types to SQL, name quoting and cleaning, CREATE TABLE text; the
// standard kind's text is run on SQLite and on the PostgreSQL server.
#include "KVTblUtils.h"
#include "OdbcApi.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <tuple>
#include <vector>

namespace {

TFieldDescription Desc(TFieldType type, int size = 0, int prec = -1, bool required = false, const QString& name = {})
{
    TFieldDescription d;
    d.Name = name;
    d.DataType = type;
    d.Size = size;
    d.Precision = prec;
    d.Required = required;
    return d;
}

struct TypeCase {
    TDBKind kind;
    TFieldDescription field;
    bool throughADO;
    const char* text;
};

TEST(FieldTypeToSQL, Cases)
{
    const std::vector<TypeCase> cases = {
        {6, Desc(ftString, 300), true, "MEMO"},
        {1, Desc(ftString, 255), true, "CHAR(254)"},
        {1, Desc(ftString, 255), false, "CHAR(254)"},
        {1, Desc(ftString, 256), true, "MEMO"},
        {2, Desc(ftString, 256), false, "MEMO"},
        {2, Desc(ftString, 256), true, "CHAR(256)"},
        {0, Desc(ftString, 40), true, "VARCHAR(40)"},
        {10, Desc(ftString, 40), true, "VARCHAR2(40)"},
        {11, Desc(ftWideString, 40), true, "NVARCHAR(40)"},
        {11, FieldDescFromDef({QString(), ftBCD, 2, 0, false}), true, "DECIMAL(12, 2)"},
        {11, Desc(ftFloat, 0), true, "FLOAT"},
        {10, Desc(ftFloat, 8, 2), true, "NUMBER(8, 2)"},
        {11, Desc(ftFloat, 8, -1), true, "FLOAT(8)"},
        {14, Desc(ftCurrency, 0), true, "MONEY(19, 4)"},
        {14, Desc(ftCurrency, 10, 2), true, "MONEY(10, 2)"},
        {10, Desc(ftMemo, 100), true, "CLOB"},
        {10, Desc(ftMemo, 1000), true, "VARCHAR2(1000)"},
        {0, Desc(ftInteger, 0, -1, true), true, "INTEGER NOT NULL"},
        {1, Desc(ftBlob, 0), true, "TEXT(254)"},
        {1, Desc(ftMemo, 0), true, "MEMO"},
        {1, Desc(ftBlob, 10), false, "BLOB(10, 2)"},
        {1, Desc(ftMemo, 10), false, "BLOB(10, 1)"},
        {2, Desc(ftGraphic, 0), false, "BLOB(0, 5)"},
        {2, Desc(ftFmtMemo, 0), false, "BLOB(0, 3)"},
        {1, Desc(ftDBaseOle, 0), false, "BLOB(0, 4)"},
        {1, Desc(ftBoolean), false, "BOOLEAN"},
        {2, Desc(ftAutoInc), false, "AUTOINC"},
        {2, Desc(ftBCD, 0, 2), false, "DECIMAL(12, 2)"},
        {2, Desc(ftBCD, 4, 6), false, "DECIMAL(4, 4)"},
        {1, Desc(ftLargeint), false, "INTEGER"},
        {4, Desc(ftBoolean), true, "TEXT(1)"},
        {11, Desc(ftBoolean), true, "BIT"},
        {0, Desc(ftBoolean), true, "LOGICAL"},
        {1, Desc(ftTime), true, "TEXT(12)"},
        {11, Desc(ftDate), true, "DATETIME"},
        {7, Desc(ftDateTime), true, "TIMESTAMP"},
        {7, Desc(ftTime), true, "TIME"},
        {7, Desc(ftLargeint), true, "BIGINT"},
        {7, Desc(ftFloat, 8), true, "DOUBLE PRECISION"},
        {7, Desc(ftCurrency), true, "DECIMAL(18, 4)"},
        {7, Desc(ftBCD, 18, 4), true, "DECIMAL(18, 4)"},
        {7, Desc(ftBCD, 30, 2), true, "DECIMAL(18, 2)"},
        {7, Desc(ftBoolean), true, "BOOLEAN"},
        {7, Desc(ftWord), true, "INTEGER"},
        {7, Desc(ftString, 40), true, "VARCHAR(40) CHARACTER SET UTF8"},
        {7, Desc(ftString, 9000), true, "BLOB SUB_TYPE 1 CHARACTER SET UTF8"},
        {7, Desc(ftVarBytes, 8), true, "VARCHAR(8) CHARACTER SET OCTETS"},
        {6, Desc(ftBytes, 8), true, "BINARY(8)"},
        {10, Desc(ftVarBytes, 8), true, "RAW(8)"},
        {7, Desc(ftAutoInc), true, "INTEGER"},
        {6, Desc(ftGraphic), true, "IMAGE"},
        {7, Desc(ftBlob), true, "BLOB SUB_TYPE 0"},
        {7, Desc(ftMemo), true, "BLOB SUB_TYPE 1 CHARACTER SET UTF8"},
        {10, Desc(ftOraClob), true, "CLOB"},
        {0, Desc(ftOraClob), true, "VARCHAR(254)"},
        {0, Desc(ftVariant), true, "VARCHAR(254)"},
        {11, Desc(ftGuid), true, "UNIQUEIDENTIFIER"},
        // Memos are text on every product.
        {11, Desc(ftMemo), true, "TEXT"},
        {13, Desc(ftMemo), true, "TEXT"},
        {0, Desc(ftMemo), true, "TEXT"},
        {9, Desc(ftMemo), true, "LONG VARCHAR"},
        {11, Desc(ftFmtMemo), true, "TEXT"},
        {4, Desc(ftFmtMemo), true, "TEXT(255)"},
        // 64-bit integers where the product has them; GUIDs as text.
        {0, Desc(ftLargeint), true, "BIGINT"},
        {15, Desc(ftLargeint), true, "BIGINT"},
        {6, Desc(ftLargeint), true, "INTEGER"},
        {0, Desc(ftGuid), true, "VARCHAR(38)"},
        // Decimals keep their declared digits.
        {11, FieldDescFromDef({QString(), ftBCD, 2, 18, false}), true, "DECIMAL(18, 2)"},
        {0, FieldDescFromDef({QString(), ftFMTBcd, 4, 20, false}), true, "DECIMAL(20, 4)"},
        {0, Desc(ftTimeStamp), true, "TIMESTAMP"},
    };
    for (const TypeCase& c : cases)
        EXPECT_EQ(FieldTypeToSQL(c.kind, c.field, c.throughADO), QString::fromUtf8(c.text))
            << "kind " << c.kind << " type " << FieldTypeName(c.field.DataType).toStdString() << " size "
            << c.field.Size << " ADO " << c.throughADO;

    TFieldDescription withDefault = Desc(ftInteger, 0, -1, true);
    withDefault.DefaultValue = QStringLiteral("0");
    EXPECT_EQ(FieldTypeToSQL(0, withDefault, true), QStringLiteral("INTEGER DEFAULT 0 NOT NULL"));
}

// The MySQL kind's type names, row by row.
TEST(FieldTypeToSQL, MySQLRows)
{
    const std::vector<std::pair<TFieldDescription, const char*>> rows = {
        {Desc(ftString, 20), "VARCHAR(20)"},     {Desc(ftWideString, 20), "VARCHAR(20)"},
        {Desc(ftFixedChar, 5), "CHAR(5)"},       {Desc(ftSmallint), "SMALLINT"},
        {Desc(ftInteger), "INTEGER"},            {Desc(ftWord), "SMALLINT"},
        {Desc(ftBoolean), "LOGICAL"},            {Desc(ftFloat), "FLOAT"},
        {Desc(ftFloat, 10, 3), "DECIMAL(10, 3)"}, {FieldDescFromDef({{}, ftBCD, 2, 0, false}), "DECIMAL(12, 2)"},
        {Desc(ftCurrency), "DECIMAL(19, 4)"},    {Desc(ftDate), "DATE"},
        {Desc(ftTime), "TIME"},                  {Desc(ftDateTime), "TIMESTAMP"},
        {Desc(ftBytes, 4), "BYTES(4)"},          {Desc(ftVarBytes, 4), "VARBINARY(4)"},
        {Desc(ftAutoInc), "COUNTER"},            {Desc(ftBlob), "BLOB"},
        {Desc(ftGraphic), "BLOB"},               {Desc(ftMemo), "TEXT"},
        {Desc(ftFmtMemo), "TEXT"},               {Desc(ftLargeint), "BIGINT"},
        {Desc(ftOraBlob), "VARCHAR(254)"},       {Desc(ftGuid), "VARCHAR(38)"},
    };
    for (const auto& [field, text] : rows)
        EXPECT_EQ(FieldTypeToSQL(dbkMySQL, field, true), QString::fromUtf8(text))
            << FieldTypeName(field.DataType).toStdString();

    const QList<TFieldDescription> fields = {Desc(ftInteger, 0, -1, true, QStringLiteral("id")),
                                             Desc(ftMemo, 0, -1, false, QStringLiteral("Order Note"))};
    EXPECT_EQ(CreateTableSQL(dbkMySQL, nullptr, &fields, QStringLiteral("t"), nullptr, true),
              QStringLiteral("create table t (\r\n  id INTEGER NOT NULL,\r\n  `Order Note` TEXT\r\n)"));
}

TEST(ColumnNames, QuotingPerProduct)
{
    const QString name = QStringLiteral("Order Date");
    const std::vector<std::tuple<TDBKind, bool, const char*, const char*>> cases = {
        {0, true, "t", "\"Order Date\""},
        {0, false, "t", "\"Order Date\""},
        {0, false, "t.dbf", "t.dbf.\"Order Date\""},
        {0, false, "\"my t.DB\"", "\"my t.DB\".\"Order Date\""},
        {6, true, "t", "\"Order Date\""},
        {1, false, "t.dbf", "t.dbf.\"Order Date\""},
        {1, true, "t.dbf", "\"Order Date\""},
        {12, true, "t", "`Order Date`"},
        {11, true, "t", "[Order Date]"},
        {13, false, "t", "[Order Date]"},
        {10, true, "t", "\"Order Date\""},
    };
    for (const auto& [kind, ado, table, quoted] : cases)
        EXPECT_EQ(QuoteColumnName(kind, name, QString::fromUtf8(table), ado), QString::fromUtf8(quoted))
            << kind << " " << table;
    EXPECT_EQ(QuoteColumnName(0, QStringLiteral("Plain_1"), QStringLiteral("t.dbf"), false), QStringLiteral("Plain_1"));
    EXPECT_EQ(QuoteColumnName(0, QStringLiteral("\"ab\""), QStringLiteral("t"), true), QStringLiteral("\"ab\""));
    EXPECT_EQ(QuoteColumnName(0, QStringLiteral("a\"b"), QStringLiteral("t"), true), QStringLiteral("\"a\"\"b\""));
    EXPECT_EQ(QuoteColumnName(12, QStringLiteral("a`b"), QStringLiteral("t"), true), QStringLiteral("`a``b`"));
    EXPECT_EQ(QuoteColumnName(11, QStringLiteral("a]b"), QStringLiteral("t"), true), QStringLiteral("[a]]b]"));
}

TEST(ColumnNames, IsQuotedAndNeedsQuotes)
{
    EXPECT_TRUE(IsQuoted(QStringLiteral("\"a b\"")));
    EXPECT_FALSE(IsQuoted(QStringLiteral("\"a\"b\"")));
    EXPECT_FALSE(IsQuoted(QStringLiteral("\"")));
    EXPECT_FALSE(IsQuoted(QStringLiteral("a")));
    for (const char* s : {"a b", "a\tb", "a@b", "a(b", "a[b", "a~b", "a`b", "a'b", "a\x7f"})
        EXPECT_TRUE(NeedsQuotes(QString::fromLatin1(s))) << s;
    for (const char* s : {"a$b", "a-b", "a.b", "a_b", "abc"}) EXPECT_FALSE(NeedsQuotes(QString::fromLatin1(s))) << s;
    EXPECT_FALSE(NeedsQuotes(QStringLiteral("Größe")));
}

TEST(ColumnNames, MakeValidFieldNames)
{
    QStringList map = {QStringLiteral("Customer_Name=Customer_Name"), QStringLiteral("Customer_Nam=Customer_Nam")};
    MakeValidFieldNames(map, dbkDBase);
    EXPECT_EQ(map, (QStringList{QStringLiteral("Customer_N=Customer_Name"), QStringLiteral("Customer_1=Customer_Nam")}));

    map = QStringList{QStringLiteral(" name=x"), QStringLiteral("a(b)=y"), QStringLiteral("#=z")};
    MakeValidFieldNames(map, dbkDBase);
    EXPECT_EQ(map, (QStringList{QStringLiteral("Xname=x"), QStringLiteral("a_b_=y"), QStringLiteral("_=z")}));

    // Oracle: only letters, digits, # $ & stay; the digits of a clash accumulate.
    map = QStringList{QStringLiteral("_a b=1"), QStringLiteral("a-b=2"), QStringLiteral("a_b=3"), QStringLiteral("a_b1=4")};
    MakeValidFieldNames(map, dbkOracle);
    EXPECT_EQ(map, (QStringList{QStringLiteral("Xa_b=1"), QStringLiteral("a_b12=2"), QStringLiteral("a_b=3"),
                                QStringLiteral("a_b1=4")}));

    map = QStringList{QStringLiteral("a-[b]=1")};
    MakeValidFieldNames(map, dbkParadox);
    EXPECT_EQ(map, QStringList{QStringLiteral("a__b_=1")});

    map = QStringList{QStringLiteral("\"a b\"=1"), QStringLiteral("c d=2")};
    MakeValidFieldNames(map, dbkLotus);
    EXPECT_EQ(map, (QStringList{QStringLiteral("\"a b\"=1"), QStringLiteral("c_d=2")}));

    map = QStringList{QStringLiteral("a(b) c=1")};
    MakeValidFieldNames(map, 3);
    EXPECT_EQ(map, QStringList{QStringLiteral("a(b) c=1")});
    MakeValidFieldNames(map, dbkStandard);
    EXPECT_EQ(map, QStringList{QStringLiteral("a(b) c=1")});

    // Cut to the product's length; characters above 127 are never bad.
    map = QStringList{QString(40, u'n') + QStringLiteral("=v"), QStringLiteral("Größe x=w")};
    MakeValidFieldNames(map, dbkInterBase);
    EXPECT_EQ(map, (QStringList{QString(31, u'n') + QStringLiteral("=v"), QStringLiteral("Größe_x=w")}));
}

TEST(DBKinds, TableTiesLengthsAndScannerRules)
{
    const std::vector<std::pair<TDBKind, int>> lengths = {{0, 31}, {1, 10}, {2, 25}, {6, 64}, {12, 64},
                                                          {10, 30}, {15, 30}, {7, 31}, {22, 31}, {99, 31}};
    for (const auto& [kind, len] : lengths) EXPECT_EQ(DBKindInfo(kind).MaxNameLength, len) << kind;
    for (int k = 0; k <= 22; ++k) {
        EXPECT_EQ(DBKindInfo(k).Code, k);
        EXPECT_EQ(DBKindInfo(k).HashComments, k == dbkMySQL);
        EXPECT_EQ(DBKindInfo(k).BraceComments, k == dbkInformix);
        EXPECT_EQ(DBKindInfo(k).ColonAssign, k == dbkOracle);
    }
    EXPECT_STREQ(DBKindInfo(dbkSQLServer).Name, "dbkSQLServer");
    EXPECT_STREQ(DBKindInfo(8).Name, "");
}

TEST(CreateTable, LayoutNameMapAndMissingField)
{
    const QList<TFieldDefInfo> defs = {{QStringLiteral("ID"), ftInteger, 0, 0, true},
                                       {QStringLiteral("Order Date"), ftDateTime, 0, 0, false},
                                       {QStringLiteral("Amount"), ftBCD, 2, 0, false}};
    EXPECT_EQ(CreateTableSQL(dbkStandard, &defs, nullptr, QStringLiteral("T1"), nullptr, true),
              QStringLiteral("create table T1 (\r\n  ID INTEGER NOT NULL,\r\n  \"Order Date\" TIMESTAMP,\r\n"
                             "  Amount DECIMAL(12, 2)\r\n)"));

    QStringList map = {QStringLiteral("Order Date=Order Date"), QStringLiteral("ID=id")};
    EXPECT_EQ(CreateTableSQL(dbkDBase, &defs, nullptr, QStringLiteral("t.dbf"), &map, false),
              QStringLiteral("create table t.dbf (\r\n  Order_Date DATE,\r\n  ID INTEGER NOT NULL\r\n)"));
    EXPECT_EQ(map, (QStringList{QStringLiteral("Order_Date=Order Date"), QStringLiteral("ID=id")}));

    const QList<TFieldDescription> descs = {Desc(ftString, 10, -1, false, QStringLiteral("Name"))};
    QStringList descMap = {QStringLiteral("N=name")};
    EXPECT_EQ(CreateTableSQL(dbkStandard, nullptr, &descs, QStringLiteral("t"), &descMap, true),
              QStringLiteral("create table t (\r\n  N VARCHAR(10)\r\n)"));

    QStringList bad = {QStringLiteral("X=nosuch")};
    try {
        CreateTableSQL(dbkStandard, &defs, nullptr, QStringLiteral("t"), &bad, true);
        FAIL() << "no exception";
    } catch (const ESarnError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Field 'nosuch' not found"));
    }
}

TEST(FieldTypes, NamesAndLookups)
{
    EXPECT_EQ(FieldTypeName(ftSmallint), QStringLiteral("SmallInt"));
    EXPECT_EQ(FieldTypeName(ftCursor), QStringLiteral("Unknown"));
    EXPECT_EQ(FieldTypeName(ftADT), QStringLiteral("ADT (abstract)"));
    EXPECT_EQ(FieldTypeName(ftGuid), QStringLiteral("Guid"));
    EXPECT_EQ(FieldTypeName(ftLargeint), QStringLiteral("LargeInt"));
    EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(200)), QStringLiteral("Unknown"));
    const QList<TFieldDefInfo> defs = {{QStringLiteral("ID"), ftInteger}, {QStringLiteral("Name"), ftString, 10}};
    EXPECT_EQ(FieldDefIndex(defs, QStringLiteral("name")), 1);
    EXPECT_EQ(FieldDefIndex(defs, QStringLiteral("x")), -1);
    EXPECT_EQ(FieldNameIndex({QStringLiteral("A"), QStringLiteral("b")}, QStringLiteral("B")), 1);
    const QStringList names = {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Total")};
    EXPECT_EQ(OrderFieldsFromClause(QStringLiteral("NAME, 2"), names, names), QStringLiteral("NAME;Name"));
    EXPECT_EQ(OrderFieldsFromClause(QStringLiteral("ID, NOPE; 9"), names, names), QStringLiteral("ID;;"));
    EXPECT_EQ(OrderFieldsFromClause(QStringLiteral("UPPER(NAME)"), names, names), QString());
}

// A table holding every field type, in the standard kind's text.
QList<TFieldDescription> EveryType()
{
    QList<TFieldDescription> fields;
    for (int t = ftUnknown; t <= ftFMTBcd; ++t) {
        const auto type = static_cast<TFieldType>(t);
        fields << Desc(type, 10, type == ftBCD || type == ftFMTBcd ? 2 : -1, false,
                       QStringLiteral("f_") + FieldTypeName(type) + QString::number(t));
    }
    fields << Desc(ftString, 30, -1, true, QStringLiteral("Order Date"));
    return fields;
}

TEST(CreateTable, StandardKindRunsOnSQLite)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const QList<TFieldDescription> fields = EveryType();
    for (bool ado : {true, false}) {
        const QString table = ado ? QStringLiteral("t_ado") : QStringLiteral("t_local");
        const QString sql = CreateTableSQL(dbkStandard, nullptr, &fields, table, nullptr, ado);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << sql.toStdString();
        sqlite3_free(error);
    }
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from pragma_table_info('t_ado')", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), fields.size());
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(CreateTable, StandardKindRunsOnPostgreSQL)
{
    SARN_REQUIRE_PG(connstr);
    odbcapi::Load();
    const odbcapi::TOdbcApi& api = odbcapi::Api();
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    api.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    QByteArray cs = connstr.toUtf8();
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, out,
                                                   sizeof out, &outLength, SQL_DRIVER_NOPROMPT)))
        << odbcapi::DiagnosticText(SQL_HANDLE_DBC, dbc).toStdString();
    auto exec = [&](const QString& sql) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        api.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        QByteArray bytes = sql.toUtf8();
        const bool ok = SQL_SUCCEEDED(api.SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(bytes.data()), SQL_NTS));
        const QString diag = ok ? QString() : odbcapi::DiagnosticText(SQL_HANDLE_STMT, stmt);
        api.SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return diag;
    };

    const QList<TFieldDescription> fields = {
        Desc(ftString, 40, -1, false, QStringLiteral("name")),
        Desc(ftWideString, 20, -1, false, QStringLiteral("wide")),
        Desc(ftFixedChar, 5, -1, false, QStringLiteral("code")),
        Desc(ftSmallint, 0, -1, false, QStringLiteral("small")),
        Desc(ftInteger, 0, -1, true, QStringLiteral("id")),
        Desc(ftLargeint, 0, -1, false, QStringLiteral("big")),
        Desc(ftFloat, 0, -1, false, QStringLiteral("ratio")),
        FieldDescFromDef({QStringLiteral("price"), ftBCD, 2, 0, false}),
        FieldDescFromDef({QStringLiteral("total"), ftFMTBcd, 4, 20, false}),
        Desc(ftCurrency, 0, -1, false, QStringLiteral("cash")),
        Desc(ftDate, 0, -1, false, QStringLiteral("day")),
        Desc(ftTime, 0, -1, false, QStringLiteral("at")),
        Desc(ftDateTime, 0, -1, false, QStringLiteral("Order Date")),
        Desc(ftTimeStamp, 0, -1, false, QStringLiteral("stamp")),
        Desc(ftMemo, 0, -1, false, QStringLiteral("note")),
        Desc(ftFmtMemo, 0, -1, false, QStringLiteral("rich")),
        Desc(ftGuid, 0, -1, false, QStringLiteral("guid")),
    };
    const QString table = QStringLiteral("sarn_ct_%1").arg(QDateTime::currentMSecsSinceEpoch());
    const QString sql = CreateTableSQL(dbkStandard, nullptr, &fields, table, nullptr, true);
    EXPECT_EQ(exec(sql), QString()) << sql.toStdString();
    // The declared digits hold a 64-bit number, a 20-digit decimal and a GUID.
    EXPECT_EQ(exec(QStringLiteral("insert into %1 (id, big, price, total, note, guid, \"Order Date\") values "
                                  "(1, 9000000000000000000, 1234567890.12, 1234567890123456.1234, 'long text', "
                                  "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}', '2024-05-06 07:08:09')")
                       .arg(table)),
              QString());
    EXPECT_EQ(exec(QStringLiteral("drop table ") + table), QString());
    api.SQLDisconnect(dbc);
    api.SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    api.SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
