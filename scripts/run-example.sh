#!/usr/bin/env bash
# Installs, builds, then runs the shipped example script over the shipped
# example databases in batch mode and prints where the output and log are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
out=${SARN_EXAMPLE_OUT:-$PWD/build/example-output}
mkdir -p "$out"
bin=build/bin
status=0
"$bin/sarn" "/pathdbfile=$PWD/$bin/Examples/DBFPath.dbf" "/sqlfile=$PWD/$bin/Examples/query2.sql" \
  "/destfilename=$out/example.csv" /destformat=csv \
  /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME \
  /pathdbdirfieldname=DIRNAME /pathdbdriverfieldname=DRV \
  "/logfilename=$out/example.log" || status=$?
echo "output: $out/example.csv"
echo "log:    $out/example.log"
exit $status
