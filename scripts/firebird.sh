#!/usr/bin/env bash
# Starts or stops the private Firebird server of the tests: its own folder
# (configuration, security database, lock files), its own port on loopback.
# `start` prints the lines to eval (SARN_FB_SERVER as "127.0.0.1/port",
# SARN_FB_DIR); `stop DIR` stops it and removes the folder. SYSDBA's password
# is sarn; the user SARN has the password secret. The databases the tests make
# through it live in their own temporary folders.
set -euo pipefail

server=/usr/sbin/firebird
lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
isql=$(command -v isql-fb || true)
[ -x "$server" ] && [ -n "$isql" ] ||
  { echo "firebird.sh: the Firebird server (firebird3.0-server, firebird3.0-utils) is not installed" >&2; exit 1; }

case "${1:-}" in
start)
  dir=$(mktemp -d /tmp/sarn-fb.XXXXXX)
  for x in plugins intl UDF firebird.msg plugins.conf; do ln -s "$lib/$x" "$dir/$x"; done
  mkdir "$dir/lock"
  : >"$dir/databases.conf"
  started=
  for port in $(seq 53050 53099); do
    # A port another server (of another test run) listens on is skipped, so
    # the check below cannot be answered by that server.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    cat >"$dir/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
IpcName = sarn_fb_$port
ServerMode = Super
AuthServer = Srp
UserManager = Srp
CONF
    if [ -z "$started" ] && [ ! -s "$dir/users.done" ]; then
      # The private security database and its logins, made by the embedded
      # engine (the Srp plugin adds its table to the empty database).
      FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" "$isql" -q >"$dir/users.log" 2>&1 <<SQL
create database '$dir/security3.fdb' user 'SYSDBA';
create or alter user SYSDBA password 'sarn' using plugin Srp;
create or alter user SARN password 'secret' using plugin Srp;
commit;
SQL
      grep -q . "$dir/users.log" && { cat "$dir/users.log" >&2; exit 1; }
      echo done >"$dir/users.done"
    fi
    FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" "$server" >"$dir/server.log" 2>&1 &
    echo $! >"$dir/server.pid"
    for _ in $(seq 1 50); do
      if echo "connect '127.0.0.1/$port:$dir/security3.fdb' user 'SYSDBA' password 'sarn';" |
           "$isql" -q >/dev/null 2>&1 && kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
        started=$port; break
      fi
      kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || break
      sleep 0.2
    done
    [ -n "$started" ] && break
    kill "$(cat "$dir/server.pid")" 2>/dev/null || true
  done
  [ -n "$started" ] || { cat "$dir/server.log" >&2; exit 1; }
  echo "export SARN_FB_DIR='$dir'"
  echo "export SARN_FB_SERVER='127.0.0.1/$started'"
  ;;
stop)
  dir=${2:?stop needs the server folder}
  if [ -f "$dir/server.pid" ]; then
    pid=$(cat "$dir/server.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: firebird.sh start | stop DIR" >&2; exit 2 ;;
esac
