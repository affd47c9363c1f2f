#!/usr/bin/env bash
# Starts or stops the private MariaDB server of the tests: its own data
# folder, its own port on loopback, its own socket. `start` prints the lines to
# eval (SARN_MY_CONNSTR, SARN_MY_PORT, SARN_MY_SOCKET, SARN_MY_DIR); `stop DIR`
# stops it and removes the folder. The test user is sarn with password sarn and
# owns the database sarn; it may create further databases.
set -euo pipefail

server=$(command -v mariadbd || ls /usr/sbin/mariadbd 2>/dev/null || true)
installdb=$(command -v mariadb-install-db || true)
[ -n "$server" ] && [ -n "$installdb" ] || { echo "mariadb.sh: MariaDB server is not installed" >&2; exit 1; }

as_my() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u mysql -- "$@"; else "$@"; fi
}

case "${1:-}" in
start)
  dir=$(mktemp -d /tmp/sarn-my.XXXXXX)
  chmod 755 "$dir"
  [ "$(id -u)" -eq 0 ] && chown mysql: "$dir"
  as_my "$installdb" --no-defaults --datadir="$dir/data" --auth-root-authentication-method=normal \
    --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }
  started=
  for port in $(seq 53306 53356); do
    as_my "$server" --no-defaults --datadir="$dir/data" --socket="$dir/my.sock" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$dir/my.pid" --log-error="$dir/server.log" \
      --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --innodb-buffer-pool-size=64M \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci >/dev/null 2>&1 &
    for _ in $(seq 1 100); do
      if [ -S "$dir/my.sock" ] && mariadb --no-defaults -uroot --socket="$dir/my.sock" -e 'select 1' >/dev/null 2>&1; then
        started=$port; break
      fi
      kill -0 $! 2>/dev/null || break
      sleep 0.2
    done
    [ -n "$started" ] && break
    kill $! 2>/dev/null || true; wait $! 2>/dev/null || true
  done
  [ -n "$started" ] || { cat "$dir/server.log" >&2; exit 1; }
  mariadb --no-defaults -uroot --socket="$dir/my.sock" <<SQL
CREATE DATABASE sarn CHARACTER SET utf8mb4;
CREATE USER 'sarn'@'127.0.0.1' IDENTIFIED BY 'sarn';
CREATE USER 'sarn'@'localhost' IDENTIFIED BY 'sarn';
GRANT ALL PRIVILEGES ON *.* TO 'sarn'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'sarn'@'localhost' WITH GRANT OPTION;
SQL
  echo "export SARN_MY_DIR='$dir'"
  echo "export SARN_MY_PORT='$started'"
  echo "export SARN_MY_SOCKET='$dir/my.sock'"
  echo "export SARN_MY_CONNSTR='Driver={MariaDB Unicode};Server=127.0.0.1;Port=$started;Database=sarn;Uid=sarn;Pwd=sarn'"
  ;;
stop)
  dir=${2:?stop needs the data folder}
  if [ -f "$dir/my.pid" ]; then
    pid=$(cat "$dir/my.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: mariadb.sh start | stop DIR" >&2; exit 2 ;;
esac
