#!/usr/bin/env bash
# Installs every Debian package that Sarnith's build and program need
# (quietly, only what is missing), registers the ODBC drivers the program
# looks for, then configures and builds into build/. With --tests it also
# installs what only the tests use (the servers, the engines' own clients and
# the independent readers of the output formats) and builds the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=OFF
if [ "${1:-}" = "--tests" ]; then with_tests=ON; fi

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libqscintilla2-qt6-dev libgl-dev
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql odbc-mariadb odbc-mdbtools
  libpq-dev libsqlite3-dev libjpeg62-turbo-dev libfreexl-dev libxml2-dev pxlib-dev
  libfbclient2 firebird3.0-server-core firebird-dev
  libmariadb-dev
  iputils-ping
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql mariadb-server mariadb-client sqlite3 firebird3.0-utils firebird3.0-server
  python3 python3-xlrd python3-xlwt python3-dbfread python3-dbf python3-pil libxml2-utils unrtf poppler-utils
  libreoffice-calc-nogui libreoffice-writer-nogui libreoffice-base-drivers locales-all
  xvfb xdotool imagemagick openbox x11-utils dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi
  clang libclang-rt-14-dev llvm
)
if [ "$with_tests" = ON ]; then packages+=("${test_packages[@]}"); fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  log=$(mktemp)
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
         "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: installing ${missing[*]} failed" >&2
    exit 1
  fi
  rm -f "$log"
fi

# Further set-up steps of the program's drivers live in their own script.
if [ -x scripts/register-drivers.sh ]; then
  "${sudo_cmd[@]}" scripts/register-drivers.sh
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARN_BUILD_TESTS=$with_tests >/dev/null
# Progress lines are left out; the build's own status decides (a status
# read after "|| true" would be that of true).
if ! cmake --build build -- -j"$(nproc)" | { grep -vE '^\[[0-9]+/[0-9]+\] ' || true; }; then
  echo "setup: the build failed" >&2
  exit 1
fi
