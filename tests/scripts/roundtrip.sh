#!/usr/bin/env bash
# A document's round trip on a real X screen: zolva starts, the user zooms three times
# through the reticle with real mouse and key events (a double-click shows the reticle, a
# drag by its centre moves it onto the set's boundary, F2 generates its area), saves with
# Save As, quits, starts zolva again and opens the file. The screen after the open must show
# every window exactly as before the save: same places, same captions, same pixels.
# Arguments: the zolva executable, the build folder (screenshots are left there).
set -euo pipefail
zolva=${1:?zolva executable}
build=${2:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in xvfb-run xdotool import convert compare identify python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$build/roundtrip"
rm -rf "$out"
mkdir -p "$out"

cat >"$work/inner.sh" <<'INNER'
set -u
zolva=$1 work=$2 out=$3 here=$4
export ZOLVA_SETTINGS="$work/settings.ini" ZOLVA_TRACE=1
unset QT_QPA_PLATFORM
doc="$work/roundtrip.mnd"
pid=""
fail() { echo "FAIL: $*"; [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; exit 1; }
wait_for() {   # wait_for <text>: until the program printed it (120 s at most)
  for _ in $(seq 1 1200); do
    grep -qF "$1" "$work/stderr.txt" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "zolva ended while waiting for '$1'"
    sleep 0.1
  done
  fail "no '$1'"
}
settle() { sleep 1; }   # the last rows and repaints reach the screen
shot() {   # shot <file>: a screenshot once two taken half a second apart agree (10 s at most)
  import -window root "$1"
  for _ in $(seq 1 20); do
    sleep 0.5
    import -window root "$work/again.png"
    [[ $(compare -metric AE "$1" "$work/again.png" null: 2>&1) == 0 ]] && return 0
    mv "$work/again.png" "$1"
  done
  fail "the screen does not settle"
}
menu_file() {   # opens the File menu with the mouse, picks an item by its access letter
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
  shot "$out/zoom-from-$((n - 1)).png"
  read -r x y tx ty < <(python3 "$here/roundtrip_active.py" "$out/zoom-from-$((n - 1)).png") \
    || fail "no active image window"
  xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1   # shows the reticle
  sleep 0.5
  # Drags the reticle by its centre onto the boundary of the set, in four steps.
  xdotool mousemove "$x" "$y" mousedown 1
  for i in 1 2 3 4; do
    xdotool mousemove $((x + (tx - x) * i / 4)) $((y + (ty - y) * i / 4)); sleep 0.2
  done
  xdotool mouseup 1
  sleep 0.3
  echo "zoom to #$n: reticle from ($x, $y) to ($tx, $ty)"
  xdotool key F2
  wait_for "computation ended: #$n  @"
  settle
done
shot "$out/before-save.png"
menu_file a                      # Save As
choose_file "$doc"
for _ in $(seq 1 100); do [[ -s "$doc" ]] && break; sleep 0.1; done
[[ -s "$doc" ]] || fail "Save As wrote no file"
settle
shot "$out/after-save.png"
menu_file x                      # Exit: saved, so no question
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "zolva did not end after Exit"
wait "$pid" 2>/dev/null
pid=""

"$zolva" 2>"$work/stderr.txt" &
pid=$!
wait_for "computation ended: Main Set"
settle
menu_file o                      # Open (the Main Set has ended: no question)
choose_file "$doc"
sleep 1
shot "$out/after-open.png"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INNER

xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/inner.sh" "$zolva" "$work" "$out" "$here" \
  || { echo "the session under Xvfb failed"; exit 1; }
for f in before-save after-save after-open; do
  [[ -s "$out/$f.png" ]] || { echo "no screenshot $f"; exit 1; }
done

# Four image windows, each with more than one colour: the zooms looked at the boundary.
python3 "$here/roundtrip_active.py" --count "$out/before-save.png" || exit 1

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
