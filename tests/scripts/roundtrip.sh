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
source "$here/lib/common.bash"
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
source "$here/lib/common.bash"
export ZOLVA_SETTINGS="$work/settings.ini" ZOLVA_TRACE=1
unset QT_QPA_PLATFORM
doc="$work/roundtrip.mnd"
pid=""
fail() { echo "FAIL: $*" >&2; [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; exit 1; }
start() {
  "$zolva" 2>"$work/stderr.txt" &
  pid=$!
  ZOLVA_PID=$pid ZOLVA_LOG="$work/stderr.txt"
}
menu_file() {   # opens the File menu with the mouse, picks an item by its access letter
  click_menu 20 8
  xdotool key "$1"
}
choose_file() {   # choose_file <caption> <path>: types the path into the file dialog
  wait_window "^$1\$"
  wait_focus "$1"
  xdotool type --delay 20 "$2"
  xdotool key Return
  wait_window_gone "^$1\$"
}
doc_written() { [[ -s "$doc" ]]; }
ended() { ! kill -0 "$pid" 2>/dev/null; }

start
wait_trace "computation ended: Main Set"
for n in 2 3 4; do
  shot_until "$out/zoom-from-$((n - 1)).png" python3 "$here/roundtrip_active.py" >"$work/active.txt" \
    || fail "no active image window"
  read -r x y tx ty <"$work/active.txt"
  pointer_to "$x" "$y"
  xdotool click --repeat 2 --delay 80 1   # shows the reticle
  sleep 0.5   # apart from the double-click, so the next press starts a drag
  # Drags the reticle by its centre onto the boundary of the set, in four steps.
  xdotool mousedown 1
  for i in 1 2 3 4; do
    pointer_to $((x + (tx - x) * i / 4)) $((y + (ty - y) * i / 4)); sleep 0.2
  done
  xdotool mouseup 1
  sleep 0.3
  echo "zoom to #$n: reticle from ($x, $y) to ($tx, $ty)"
  xdotool key F2
  wait_trace "computation ended: #$n  @"
done
# The last zoom shows the boundary once its window is painted.
shot_until "$out/before-save.png" python3 "$here/roundtrip_active.py" --count ||
  fail "the last zoom does not show the boundary of the set"
menu_file a                      # Save As
choose_file "Save As" "$doc"
wait_until "document written by Save As" doc_written
# Saving changes nothing on the screen: the screen comes back to what it was. When it does
# not, the comparison below shows where it differs.
shot_until "$out/after-save.png" same_picture "$out/before-save.png" || true
menu_file x                      # Exit: saved, so no question
ZOLVA_PID=""
wait_until "end of zolva after Exit" ended
wait "$pid" 2>/dev/null
pid=""

start
wait_trace "computation ended: Main Set"
menu_file o                      # Open (the Main Set has ended: no question)
choose_file "Open" "$doc"
shot_until "$out/after-open.png" same_picture "$out/before-save.png" || true
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INNER

xvfb 1024x768 bash "$work/inner.sh" "$zolva" "$work" "$out" "$here" \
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
