#!/usr/bin/env bash
# A display that answers once and then refuses every connection (a server
# under load or on its way down, met between the program's check and the
# platform's own connection): a command line still runs, as in batch mode,
# and ends with the batch run's exit status instead of an abort.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  [ -n "${socket:-}" ] && rm -f "$socket"
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# A display number nobody listens on (the client library looks for the
# socket in the system's X socket folder).
mkdir -p /tmp/.X11-unix
for n in $(seq 700 799); do
  [ -e "/tmp/.X11-unix/X$n" ] || { display=$n; break; }
done
socket=/tmp/.X11-unix/X$display

# The server accepts one connection with a minimal but valid setup reply,
# then closes its listening socket: the next connection is refused.
python3 - "$socket" "$work/ready" <<'EOF' &
import os, socket, struct, sys
path, ready = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(1)
open(ready, "w").close()
c, _ = s.accept()
s.close()
os.unlink(path)
head = c.recv(12)
order = "<" if head[:1] == b"l" else ">"
_, _, _, name_len, data_len = struct.unpack(order + "BxHHHHxx", head)
pad = lambda n: (n + 3) // 4 * 4
want = pad(name_len) + pad(data_len)
while want > 0:
    got = c.recv(want)
    if not got:
        break
    want -= len(got)
# Success, protocol 11.0, 8 words after the header: release, resource id
# base and mask, motion buffer, no vendor, max request length, no screens,
# no formats, byte orders, scanline unit and pad, keycodes 8-255.
body = struct.pack(order + "IIIIHHBBBBBBBB4x", 0, 0x200000, 0x1FFFFF, 0, 0, 0xFFFF, 0, 0, 0, 0, 32, 32, 8, 255)
c.sendall(struct.pack(order + "BxHHH", 1, 11, 0, len(body) // 4) + body)
c.recv(1)
c.close()
EOF
server=$!
for _ in $(seq 1 100); do [ -e "$work/ready" ] && break; sleep 0.05; done
[ -e "$work/ready" ] || { echo "the fake display did not start"; exit 1; }

status=0
DISPLAY=":$display" timeout 60 "$sarn" "/pathdbfile=$bin/Examples/DBFPath.dbf" /pathdbnumfieldname=DBNUM \
  /pathdbnamefieldname=DBNAME /pathdbdirfieldname=DIRNAME /pathdbdriverfieldname=DRV /destformat=csv \
  "/sqlfile=$work/missing.sql" "/destfilename=$work/b.csv" /closewhendone >"$work/out" 2>&1 || status=$?
[ "$status" = 2 ] || { echo "a refused display: exit status $status (2 expected)"; cat "$work/out"; exit 1; }
grep -q "Unable to load the file" "$work/out" || { echo "the batch run did not say why it was refused"; cat "$work/out"; exit 1; }
echo "a refused display runs the command line in batch mode"
