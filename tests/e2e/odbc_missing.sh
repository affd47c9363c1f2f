#!/usr/bin/env bash
# Without the ODBC driver manager the program stops before any window opens:
# it exits non-zero and says why on standard error. With a driver manager that
# lacks one entry it names the entry.
set -euo pipefail
sarn=${1:?usage: odbc_missing.sh path/to/sarn}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No display at all: a window would make Qt fail differently from what we expect.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen

set +e
SARN_ODBC_LIBRARY=/nonexistent "$sarn" >"$work/out" 2>"$work/err"
rc=$?
set -e
if [ "$rc" -eq 0 ]; then echo "sarn exited 0 without its ODBC library" >&2; exit 1; fi
grep -q "/nonexistent: cannot open shared object file" "$work/err" ||
  { echo "missing message; stderr was:" >&2; cat "$work/err" >&2; exit 1; }

# A library with every entry but SQLTables.
cc=$(command -v cc || command -v gcc || command -v clang || true)
if [ -n "$cc" ]; then
  {
    for n in SQLAllocHandle SQLSetEnvAttr SQLFreeHandle SQLGetInfo SQLProcedures SQLColumns \
             SQLSpecialColumns SQLGetDiagRec SQLConnect SQLDisconnect SQLDriverConnect SQLExecDirect \
             SQLPrepare SQLCloseCursor SQLExecute SQLFetch SQLNumResultCols SQLDescribeCol \
             SQLFetchScroll SQLExtendedFetch SQLGetData SQLSetStmtAttr SQLGetStmtAttr \
             SQLBulkOperations SQLPutData SQLBindCol SQLSetPos SQLDataSources SQLDrivers \
             SQLSetConnectAttr SQLGetCursorName SQLSetCursorName SQLRowCount SQLBindParameter \
             SQLFreeStmt SQLColAttribute SQLEndTran SQLPrimaryKeys SQLProcedureColumns; do
      echo "int $n(void) { return -1; }"
    done
  } >"$work/stub.c"
  "$cc" -shared -fPIC -o "$work/libstub.so" "$work/stub.c"
  set +e
  SARN_ODBC_LIBRARY="$work/libstub.so" "$sarn" >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  if [ "$rc" -eq 0 ]; then echo "sarn exited 0 with an entry missing" >&2; exit 1; fi
  grep -q "^Error Getting adress for SQLTables$" "$work/err" ||
    { echo "missing entry message; stderr was:" >&2; cat "$work/err" >&2; exit 1; }
fi

# A command line with a log: the log says why nothing ran, replacing an old
# one, and the exit status is that of a refused run.
printf 'Process has been finished: an old success\r\n' >"$work/old.log"
set +e
SARN_ODBC_LIBRARY=/nonexistent "$sarn" "/sql=select 1" "/logfilename=$work/old.log" >/dev/null 2>&1
rc=$?
set -e
[ "$rc" -eq 2 ] || { echo "exit status $rc for a refused command line, expected 2" >&2; exit 1; }
grep -q '^The run was refused: .*/nonexistent' "$work/old.log" ||
  { echo "log not rewritten:" >&2; cat "$work/old.log" >&2; exit 1; }
echo "ok"
