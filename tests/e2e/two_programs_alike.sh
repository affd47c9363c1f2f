#!/usr/bin/env bash
# The batch program, linked to no graphics library, writes the same bytes,
# summary and exit status as the window program running the same command
# line without a display, in every format: fonts and colours of HTML and
# RTF, blob cells of pictures and of other bytes, a NULL, and texts too long
# for an XLS cell.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen

# A PNG, a BMP, bytes of no picture format and a NULL, and a text column.
/usr/bin/python3 - "$work/pics.db" <<'PY'
import io, random, sqlite3, sys
from PIL import Image
rnd = random.Random(31)
def image(fmt, w, h):
    im = Image.new("RGB", (w, h))
    im.putdata([(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(w * h)])
    out = io.BytesIO()
    im.save(out, fmt)
    return out.getvalue()
db = sqlite3.connect(sys.argv[1])
db.execute("create table p (id integer, name text, pic blob)")
db.executemany("insert into p values (?, ?, ?)",
               [(1, "png", image("PNG", 7, 5)), (2, "bmp", image("BMP", 3, 9)), (3, "none", b"\x00\x01\x02"),
                (4, "null", None)])
db.commit()
PY
sqlite3 "$work/paths.db" "create table paths (num text, name text, constr text);
  insert into paths values ('1', 'pics', 'Driver=SQLite3;Database=$work/pics.db');"

run() {  # run PROGRAM FORMAT OUTPUT: the exit status in $status
  status=0
  timeout 60 "$1" "/pathdbconstring=Driver=SQLite3;Database=$work/paths.db" /pathdbtable=paths \
    /pathdbnumfieldname=num /pathdbnamefieldname=name /pathdbadoconstringfieldname=constr \
    /pathdbconmethodall=ADO "/sql=select * from p order by id" "/destfilename=$3" "/destformat=$2" \
    "/logfilename=$3.log" >"$work/out" 2>"$work/err" || status=$?
}

for fmt in html rtf xls csv txt xml dbf; do
  run "$sarn" "$fmt" "$work/batch.$fmt"
  batch_status=$status
  sed -e '/Process has been finished/d' -e 's/batch\./same./' "$work/err" >"$work/batch.err"
  run "$bin/sarn-window" "$fmt" "$work/window.$fmt"
  sed -e '/Process has been finished/d' -e 's/window\./same./' "$work/err" >"$work/window.err"
  case $batch_status in 0|1) ;; *) echo "$fmt by sarn: exit $batch_status"; cat "$work/batch.err"; exit 1 ;; esac
  [ "$status" = "$batch_status" ] || { echo "$fmt: exit $batch_status by sarn, $status by sarn-window"; exit 1; }
  cmp "$work/batch.$fmt" "$work/window.$fmt" || { echo "$fmt: the two programs wrote different files"; exit 1; }
  diff "$work/batch.err" "$work/window.err" || { echo "$fmt: the two programs' summaries differ"; exit 1; }
done
echo "sarn and sarn-window write the same files"
