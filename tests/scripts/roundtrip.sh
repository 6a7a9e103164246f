#!/usr/bin/env bash
# A document's round trip on a real X screen: zolva starts, the user zooms three times
# through the reticle with real mouse and key events (double-click shows the reticle, a drag
# moves it, F2 generates its area), saves with Save As, quits, starts zolva again and opens
# the file. The screen after the open must show every window exactly as before the save:
# same places, same captions, same pixels.
# Arguments: the zolva executable, the build folder (screenshots are left there).
set -euo pipefail
zolva=${1:?zolva executable}
build=${2:?build folder}
for tool in xvfb-run xdotool import convert compare python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$build/roundtrip"
rm -rf "$out"
mkdir -p "$out"

# Where the active image window is: the outline of its (active) title bar, then its image
# below it. Prints "x y" of a point well inside the image.
cat >"$work/active.py" <<'EOF'
import subprocess, sys
shot = sys.argv[1]
w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", shot]).split())
data = subprocess.check_output(["convert", shot, "-depth", "8", "rgb:-"])
outline = (27, 78, 110)   # the active title bar's frame
xs, ys = [], []
for y in range(20, h):
    row = data[3 * y * w: 3 * (y + 1) * w]
    for x in range(w):
        if tuple(row[3 * x: 3 * x + 3]) == outline:
            xs.append(x); ys.append(y)
if not xs:
    sys.exit("no active image window on the screen")
x0, x1, bottom = min(xs), max(xs), max(ys)
print((x0 + x1) // 2, bottom + 80)
EOF

cat >"$work/inner.sh" <<'EOF'
set -u
zolva=$1 work=$2 out=$3
export ZOLVA_SETTINGS="$work/settings.ini" ZOLVA_TRACE=1
unset QT_QPA_PLATFORM
doc="$work/roundtrip.mnd"
pid=""
fail() { echo "FAIL: $*"; [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; exit 1; }
wait_for() {   # wait_for <text>: the program printed it (120 s at most)
  for _ in $(seq 1 1200); do
    grep -qF "$1" "$work/stderr.txt" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "zolva ended while waiting for '$1'"
    sleep 0.1
  done
  fail "no '$1'"
}
settle() { sleep 1; }   # the last rows and repaints reach the screen
menu_file() {  # opens the File menu with the mouse and picks the item by its access letter
  xdotool mousemove 20 8 click 1; sleep 0.5; xdotool key "$1"; sleep 1
}
choose_file() {   # types the path into the file dialog that has just opened
  xdotool type --delay 20 "$1"; sleep 0.3; xdotool key Return; sleep 1
}

"$zolva" 2>"$work/stderr.txt" &
pid=$!
wait_for "computation ended: Main Set"
settle
for n in 2 3 4; do
  import -window root "$work/before-zoom.png"
  read -r x y < <(python3 "$work/active.py" "$work/before-zoom.png") || fail "no active window"
  xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1   # shows the reticle
  sleep 0.5
  xdotool mousemove "$x" "$y" mousedown 1 mousemove $((x + 6)) $((y + 4)) sleep 0.2 \
    mousemove $((x + 12)) $((y + 8)) sleep 0.2 mouseup 1       # drags it a little
  sleep 0.3
  xdotool key F2
  wait_for "computation ended: #$n  @"
  settle
done
import -window root "$out/before-save.png"
menu_file a                      # Save As
choose_file "$doc"
for _ in $(seq 1 100); do [[ -s "$doc" ]] && break; sleep 0.1; done
[[ -s "$doc" ]] || fail "Save As wrote no file"
settle
import -window root "$out/after-save.png"
menu_file x                      # Exit: saved, so no question
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "zolva did not end after Exit"
pid=""

"$zolva" 2>"$work/stderr.txt" &
pid=$!
wait_for "computation ended: Main Set"
settle
menu_file o                      # Open (the Main Set has ended: no question)
choose_file "$doc"
sleep 3
import -window root "$out/after-open.png"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
EOF

xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/inner.sh" "$zolva" "$work" "$out" \
  || { echo "the session under Xvfb failed"; exit 1; }
for f in before-save after-save after-open; do
  [[ -s "$out/$f.png" ]] || { echo "no screenshot $f"; exit 1; }
done

# Saving changes nothing on the screen; the opened document shows what was saved.
for pair in "before-save after-save" "before-save after-open"; do
  set -- $pair
  diff=$(compare -metric AE "$out/$1.png" "$out/$2.png" "$out/diff-$2.png" 2>&1 >/dev/null || true)
  if [[ "$diff" != "0" ]]; then
    box=$(convert "$out/$1.png" "$out/$2.png" -compose difference -composite -threshold 0 \
          -format "%@" info: 2>/dev/null || true)
    echo "FAIL: $2 differs from $1 in $diff pixels (region $box); see $out/diff-$2.png"
    exit 1
  fi
  echo "$2 is pixel for pixel $1"
done
echo "the round trip keeps every window"
