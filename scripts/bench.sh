#!/usr/bin/env bash
# Measures the program against the fastest peer tool for each job, in one run:
# installs the peers (sqlite3, ogr2ogr, psql, python3-xlwt, python3-dbf),
# builds, starts the private PostgreSQL and MariaDB servers and runs bench/pairs.py, which
# prints the time ratios
# (minimum and median) and peak memories. Arguments go to bench/pairs.py, e.g.
#   scripts/bench.sh --repeat 5 --cases csv,html
#   scripts/bench.sh --baseline OLD/sarn   (also checks outputs are identical)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
if ! command -v ogr2ogr >/dev/null || [ ! -x /usr/bin/time ] || ! /usr/bin/python3 -c 'import xlwt, dbf' 2>/dev/null; then
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gdal-bin time python3-xlwt python3-dbf >/dev/null
fi
eval "$(scripts/pg.sh start)"
eval "$(scripts/mariadb.sh start)"
trap 'scripts/pg.sh stop "$SARN_PG_DIR"; scripts/mariadb.sh stop "$SARN_MY_DIR"' EXIT
python3 bench/pairs.py --program "$PWD/build/bin/sarn" "$@"
