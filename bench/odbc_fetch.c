/* The floor of reading a result through an ODBC driver: connects, runs one
 * query and fetches every row into column-wise bound blocks the way the
 * program's ODBC engine binds them (whole numbers as 64-bit integers, floats
 * as doubles, dates, times and timestamps as their structures, or as text of
 * up to 64 bytes from the PostgreSQL driver, anything else as text of up to
 * 1,024 bytes; a power of two of rows, about a megabyte a block), and does
 * nothing with the rows. Text is bound narrow where the
 * driver hands a text of characters of two, three and four bytes back narrow
 * as the UTF-8 it was (the program asks this of the PostgreSQL driver once a
 * connection), else wide. bench/pairs.py compiles it and runs it beside the
 * program and the driver's peer, so that the ratios show how much of the
 * program's time is the driver's own.
 *   odbc_fetch CONNECTION-STRING QUERY */
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(SQLSMALLINT type, SQLHANDLE h, const char* what)
{
    SQLCHAR state[6], message[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    fprintf(stderr, "%s\n", what);
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &len)))
        fprintf(stderr, "%s %s\n", (char*)state, (char*)message);
    return 1;
}

/* Whether text bound as SQL_C_CHAR comes back as the UTF-8 the server sent. */
static int narrow_text_is_utf8(SQLHDBC dbc)
{
    static const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    /* SELECT 'a' U+00E9 U+20AC U+1F600, in UTF-16 */
    static const SQLWCHAR sql[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '\'', 'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, '\'', 0};
    SQLHSTMT st;
    char buffer[64];
    SQLLEN ind = 0;
    int same = 0;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) return 0;
    if (SQL_SUCCEEDED(SQLExecDirectW(st, (SQLWCHAR*)sql, SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(st)) &&
        SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, buffer, sizeof buffer, &ind)))
        same = ind == (SQLLEN)(sizeof text - 1) && memcmp(buffer, text, sizeof text - 1) == 0;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return same;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: odbc_fetch CONNECTION-STRING QUERY\n");
        return 2;
    }
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)))
        return fail(SQL_HANDLE_DBC, dbc, "connect failed");
    const int narrow = narrow_text_is_utf8(dbc);
    SQLCHAR driver[256] = "";
    SQLSMALLINT driverLen = 0;
    SQLGetInfo(dbc, SQL_DRIVER_NAME, driver, sizeof driver, &driverLen);
    const int postgres = strstr((const char*)driver, "psqlodbc") != NULL;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)argv[2], SQL_NTS))) return fail(SQL_HANDLE_STMT, st, "query failed");
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    SQLSMALLINT* ctypes = calloc((size_t)cols, sizeof *ctypes);
    size_t* widths = calloc((size_t)cols, sizeof *widths);
    size_t rowWidth = 0;
    for (SQLSMALLINT c = 0; c < cols; ++c) {
        SQLCHAR name[256];
        SQLSMALLINT nameLen, type, digits, nullable;
        SQLULEN size;
        SQLDescribeCol(st, (SQLUSMALLINT)(c + 1), name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
        switch (type) {
        case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
            ctypes[c] = SQL_C_SBIGINT, widths[c] = 8;
            break;
        case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
            ctypes[c] = SQL_C_DOUBLE, widths[c] = 8;
            break;
        case SQL_TYPE_DATE:
            ctypes[c] = SQL_C_TYPE_DATE, widths[c] = sizeof(SQL_DATE_STRUCT);
            if (postgres) ctypes[c] = SQL_C_CHAR, widths[c] = 64;
            break;
        case SQL_TYPE_TIME:
            ctypes[c] = SQL_C_TYPE_TIME, widths[c] = sizeof(SQL_TIME_STRUCT);
            if (postgres) ctypes[c] = SQL_C_CHAR, widths[c] = 64;
            break;
        case SQL_TYPE_TIMESTAMP:
            ctypes[c] = SQL_C_TYPE_TIMESTAMP, widths[c] = sizeof(SQL_TIMESTAMP_STRUCT);
            if (postgres) ctypes[c] = SQL_C_CHAR, widths[c] = 64;
            break;
        default:
            ctypes[c] = narrow ? SQL_C_CHAR : SQL_C_WCHAR, widths[c] = 1024;
            break;
        }
        rowWidth += widths[c] + sizeof(SQLLEN);
    }
    size_t rows = ((size_t)1 << 20) / (rowWidth ? rowWidth : 1);
    rows = rows < 16 ? 16 : rows > 2048 ? 2048 : rows;
    while (rows & (rows - 1)) rows &= rows - 1; /* a power of two, as the program's */
    SQLULEN fetched = 0;
    SQLUSMALLINT* status = calloc(rows, sizeof *status);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rows, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    for (SQLSMALLINT c = 0; c < cols; ++c) {
        void* buffer = malloc(widths[c] * rows);
        SQLLEN* ind = calloc(rows, sizeof *ind);
        if (!SQL_SUCCEEDED(SQLBindCol(st, (SQLUSMALLINT)(c + 1), ctypes[c], buffer, (SQLLEN)widths[c], ind)))
            return fail(SQL_HANDLE_STMT, st, "bind failed");
    }
    unsigned long long total = 0;
    for (;;) {
        SQLRETURN rc = SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return fail(SQL_HANDLE_STMT, st, "fetch failed");
        total += fetched;
    }
    fprintf(stderr, "%llu rows, text bound %s\n", total, narrow ? "narrow" : "wide");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    return 0;
}
