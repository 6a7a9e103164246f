#!/usr/bin/env bash
# `zolva render` without a display: a picture, bands that join into it, and the errors
# (no such window, size out of range, unreadable file, a full disk, an output that is no
# plain file) with their exit status, and a stop by SIGTERM.
# Arguments: the zolva executable, the build folder.
set -uo pipefail
zolva=${1:?zolva executable}
fixtures=$(cd "$(dirname "$0")/../fuzz/corpus/docfile" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failed=0
check() {   # check NAME WANTED-STATUS WANTED-TEXT command...
  local name=$1 want=$2 text=$3; shift 3
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  if [[ $status -ne $want ]] || { [[ -n "$text" ]] && ! grep -qF -- "$text" "$work/err" "$work/out"; }; then
    echo "FAIL $name: status $status (wanted $want), output:"; cat "$work/out" "$work/err"
    failed=1
  else
    echo "ok   $name"
  fi
}
doc=$fixtures/full_two.mnd

check "makes a picture" 0 "" "$zolva" render "$doc" --window 3 --size 300x200 --samples 2 -o "$work/whole.png"
identify -format "%w %h\n" "$work/whole.png" | grep -qx "300 200" || { echo "FAIL size"; failed=1; }
for band in 0:69 70:139 140:199; do
  check "band $band" 0 "" "$zolva" render "$doc" --window 3 --size 300x200 --samples 2 --rows "$band" -o "$work/band-${band%%:*}.png"
done
convert "$work/band-0.png" "$work/band-70.png" "$work/band-140.png" -append "$work/joined.png"
diff=$(compare -metric AE "$work/whole.png" "$work/joined.png" null: 2>&1)
[[ "$diff" == "0" ]] && echo "ok   the bands join into the whole picture" || { echo "FAIL joined bands differ by $diff pixels"; failed=1; }
[[ $(ls -A "$work" | grep -c '^\.') -eq 0 ]] || { echo "FAIL temporary files left"; failed=1; }

check "help" 0 "--rows FIRST:LAST" "$zolva" render --help
# After --, a name that starts with '-' is the document's.
cp "$doc" "$work/-lead.mnd"
check "name after --" 0 "" bash -c "cd '$work' && exec '$zolva' render --size 30x20 -o lead.png -- -lead.mnd"
check "option for a name" 2 "unknown option -lead.mnd" bash -c "cd '$work' && exec '$zolva' render -lead.mnd --size 30x20 -o lead.png"
check "no such window" 1 "has no window 9 (its windows: 1, 3)" "$zolva" render "$doc" --window 9 --size 30x20 -o "$work/x.png"
check "size out of range" 2 "between 1x1 and 65535x65535" "$zolva" render "$doc" --size 70000x20 -o "$work/x.png"
check "garbled size" 2 "--size wants WIDTHxHEIGHT" "$zolva" render "$doc" --size big -o "$work/x.png"
check "samples out of range" 2 "1 to 4 samples" "$zolva" render "$doc" --size 30x20 --samples 5 -o "$work/x.png"
check "rows out of range" 2 "rows must lie within 0..19" "$zolva" render "$doc" --size 30x20 --rows 10:20 -o "$work/x.png"
check "no output" 2 "no output file" "$zolva" render "$doc" --size 30x20
check "unreadable file" 1 "Cannot open $work/none.mnd" "$zolva" render "$work/none.mnd" --size 30x20 -o "$work/x.png"
head -c 100 /dev/urandom >"$work/junk.mnd"
check "foreign file" 1 "File type Not Recognized!" "$zolva" render "$work/junk.mnd" --size 30x20 -o "$work/x.png"
head -c 5000 "$doc" >"$work/cut.mnd"
check "damaged file" 1 "damaged" "$zolva" render "$work/cut.mnd" --size 30x20 -o "$work/x.png"
# A view that holds no number (the first window's origin a NaN, its axis V infinite).
python3 - "$doc" "$work/nan.mnd" "$work/inf.mnd" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
nan = bytes([0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F])
inf = bytes([0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F])
open(sys.argv[2], 'wb').write(b[:1528] + nan + b[1538:])
open(sys.argv[3], 'wb').write(b[:1578] + inf + b[1588:])
PY
check "origin not a number" 1 "has the origin (nan, " "$zolva" render "$work/nan.mnd" --window 3 --size 30x20 -o "$work/x.png"
check "infinite axis" 1 "has the axis V (" "$zolva" render "$work/inf.mnd" --window 3 --size 30x20 -o "$work/x.png"
# A full disk: the file may not grow past 8 KB.
check "full disk" 1 "Cannot write $work/full.png: File too large" bash -c "ulimit -f 8; exec '$zolva' render '$doc' --size 2000x1500 -o '$work/full.png'"
# Outputs that are not plain files are refused before any work (before the document is
# read, and a 65535x65535 picture is not computed first) and stay the very same node.
nodes=$work/nodes
mkdir "$nodes" "$nodes/folder"
mknod "$nodes/full" c 1 7
mkfifo "$nodes/pipe"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$nodes/socket"
ln -s full "$nodes/link-to-full"
listing=$(ls -A "$nodes")
for case in "full:character device" "pipe:named pipe" "socket:socket" "folder:folder" "link-to-full:character device"; do
  name=${case%%:*} kind=${case#*:}
  before=$(stat -L -c '%F %t:%T %i %a' "$nodes/$name")
  check "refuses $name" 1 "Cannot write $nodes/$name: it is a $kind, not a file" "$zolva" render "$doc" --size 100x80 -o "$nodes/$name"
  check "refuses $name before any work" 1 "Cannot write $nodes/$name: it is a $kind, not a file" "$zolva" render "$work/none.mnd" --size 65535x65535 -o "$nodes/$name"
  [[ $(stat -L -c '%F %t:%T %i %a' "$nodes/$name") == "$before" ]] || { echo "FAIL $name was replaced: $(stat -L -c '%F %t:%T %i %a' "$nodes/$name"), was $before"; failed=1; }
done
[[ $(ls -A "$nodes") == "$listing" && -z $(ls -A "$nodes/folder") ]] || { echo "FAIL files appeared beside the refused outputs:"; ls -AR "$nodes"; failed=1; }
# A link to a plain file is still written through, and stays a link.
echo old >"$nodes/real.png"
ln -s real.png "$nodes/link.png"
check "writes through a link" 0 "" "$zolva" render "$doc" --size 30x20 -o "$nodes/link.png"
[[ -L "$nodes/link.png" ]] && identify -format "%w %h\n" "$nodes/real.png" | grep -qx "30 20" && echo "ok   the link's file holds the picture" || { echo "FAIL the link was not written through"; failed=1; }
rm -rf "$nodes"

[[ ! -e "$work/x.png" && ! -e "$work/full.png" ]] || { echo "FAIL a refused picture left a file"; failed=1; }

# SIGTERM while rows are computed that take half a minute each (65535 x 4 samples wide, every
# point inside the set at the deepest Depth): the stop reaches the rows, so the program ends
# at once, says so, and leaves no file.
# Inside the cardioid.
python3 "$(dirname "$0")/../../scripts/set-view.py" "$fixtures/condensed_one.mnd" "$work/costly.mnd" 32736 6 \
  -7/16 -3/16 7/16 0 0 3/8
ZOLVA_THREADS=2 "$zolva" render "$work/costly.mnd" --size 65535x2 --samples 4 -o "$work/costly.png" 2>"$work/err" &
pid=$!
# Under way: two seconds of work are far past reading the file and far short of a row.
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0; }
deadline=$((SECONDS + 180))
while kill -0 "$pid" 2>/dev/null && (( $(ticks) < 2 * $(getconf CLK_TCK) && SECONDS < deadline )); do
  sleep 0.05
done
asked=$(date +%s%N)
kill -TERM "$pid"
wait "$pid"
status=$?
took=$(( ($(date +%s%N) - asked) / 1000000 ))
if [[ $status -eq 130 ]] && grep -qF "interrupted; $work/costly.png was not written" "$work/err" && (( took < 5000 )); then
  echo "ok   SIGTERM stops a costly picture at once ($took ms)"
else
  echo "FAIL SIGTERM: status $status after $took ms (wanted 130 within 5 s), output:"; cat "$work/err"
  failed=1
fi
[[ ! -e "$work/costly.png" ]] || { echo "FAIL a stopped picture left its file"; failed=1; }
rm -f "$work/costly.mnd"
[[ $(ls -A "$work" | grep -c '^\.') -eq 0 ]] || { echo "FAIL temporary files left"; ls -A "$work"; failed=1; }
exit $failed
