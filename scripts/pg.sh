#!/usr/bin/env bash
# Starts or stops the private PostgreSQL server of the tests: its own data
# folder, its own port on loopback. `start` prints the lines to eval
# (SARN_PG_CONNSTR, SARN_PG_DIR); `stop DIR` stops it and removes the folder.
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bindir" ] || { echo "pg.sh: PostgreSQL is not installed" >&2; exit 1; }

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "${1:-}" in
start)
  dir=$(mktemp -d /tmp/sarn-pg.XXXXXX)
  chmod 755 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  as_pg "$bindir/initdb" -D "$dir/data" -U sarn --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  started=
  for port in $(seq 55432 55482); do
    if as_pg "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
         -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null 2>&1; then
      started=$port; break
    fi
  done
  [ -n "$started" ] || { cat "$dir/server.log" >&2; exit 1; }
  as_pg "$bindir/psql" -h 127.0.0.1 -p "$started" -U sarn -d postgres -qc "ALTER ROLE sarn PASSWORD 'sarn'" >/dev/null
  as_pg "$bindir/createdb" -h 127.0.0.1 -p "$started" -U sarn sarn
  echo "export SARN_PG_DIR='$dir'"
  echo "export SARN_PG_PORT='$started'"
  echo "export SARN_PG_CONNSTR='Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$started;Database=sarn;Uid=sarn;Pwd=sarn'"
  ;;
stop)
  dir=${2:?stop needs the data folder}
  as_pg "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  ;;
*)
  echo "usage: pg.sh start | stop DIR" >&2; exit 2 ;;
esac
