#!/usr/bin/env bash
# A text path table whose Schema.ini says CharacterSet=OEM is read in the DOS
# code page of the locale's language, as the text driver reads it on a
# machine of that language: the same CP866 bytes give "Привет" under a
# Russian locale and the CP437 characters under the C locale; a code page
# number gives that code page whatever the locale.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config"
ex1="$bin/Examples/Example DB 1"

# "Привет" in CP866.
name=$'\x8f\xe0\xa8\xa2\xa5\xe2'
printf 'DBNUM,DBNAME,DIRNAME,DRV\r\n1,%s,%s,Jet: dBase IV\r\n' "$name" "$ex1" >"$work/paths.csv"
echo "select count(*) as N from customer" >"$work/query.sql"

run() {
  local locale=$1 charset=$2 want=$3
  printf '[paths.csv]\r\nColNameHeader=True\r\nFormat=CSVDelimited\r\nCharacterSet=%s\r\n' "$charset" >"$work/Schema.ini"
  local status=0
  LANG=$locale LC_ALL=$locale "$sarn" "/pathdbfile=$work/paths.csv" "/sqlfile=$work/query.sql" \
    "/destfilename=$work/out.csv" /destformat=csv /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME \
    /pathdbdirfieldname=DIRNAME /pathdbdriverfieldname=DRV /pathdbconmethod=ADO /pathdbconmethodall=ADO \
    "/logfilename=$work/run.log" 2>"$work/run.err" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$locale $charset: exit status $status"; cat "$work/run.log" "$work/run.err"; return 1
  fi
  got=$(/usr/bin/python3 -c 'import csv, sys; print(next(csv.DictReader(open(sys.argv[1], encoding="utf-8")))["DBNAME"])' "$work/out.csv")
  if [ "$got" != "$want" ]; then
    echo "$locale $charset: DBNAME is \"$got\", not \"$want\""; return 1
  fi
  echo "$locale $charset: $got"
}

failed=0
run ru_RU.UTF-8 OEM "Привет" || failed=1
run C.UTF-8 OEM "Åα¿óÑΓ" || failed=1
run C.UTF-8 866 "Привет" || failed=1
run ru_RU.UTF-8 1251 "ЏаЁўҐв" || failed=1
exit $failed
