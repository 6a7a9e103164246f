#!/usr/bin/env bash
# File ▸ Save Picture… through the real dialog on a virtual X screen: the Main Set is
# saved at four times the window's size, and the PNG holds the view it came from.
# Arguments: the zolva executable, the build folder (screenshots are left there).
set -euo pipefail
zolva=${1:?zolva executable}
build=${2:?build folder}
for tool in xvfb-run xdotool import identify; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/inner.sh" <<'EOF2'
set -u
zolva=$1 work=$2 build=$3
export ZOLVA_SETTINGS="$work/settings.ini" ZOLVA_TRACE=1
unset QT_QPA_PLATFORM
wait_for() {   # wait_for SECONDS command...: until the command succeeds
  local n=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
"$zolva" 2>"$work/stderr.txt" &
pid=$!
wait_for 60 grep -q "computation ended: Main Set" "$work/stderr.txt" || { echo "no Main Set"; cat "$work/stderr.txt"; kill $pid; exit 1; }
xdotool mousemove 20 8 click 1
wait_for 10 xdotool search --onlyvisible --name '^File$' >/dev/null 2>&1 || true
xdotool key c
wait_for 20 xdotool search --onlyvisible --name '^Save Picture$' >/dev/null 2>&1 || { echo "no dialog"; kill $pid; exit 1; }
dialog=$(xdotool search --onlyvisible --name '^Save Picture$' | head -n1)
xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
xdotool key ctrl+a
xdotool type --delay 10 "$work/poster.png"
import -window root "$build/save_picture-dialog.png"
xdotool key Return
wait_for 20 xdotool search --onlyvisible --name '^Making Picture$' >/dev/null 2>&1 && import -window root "$build/save_picture-progress.png"
wait_for 120 grep -q "picture ended: " "$work/stderr.txt" || { echo "the picture did not end"; cat "$work/stderr.txt"; kill $pid; exit 1; }
grep "picture ended: " "$work/stderr.txt"
kill $pid; wait $pid 2>/dev/null
exit 0
EOF2

xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/inner.sh" "$zolva" "$work" "$build"
[[ -s "$work/poster.png" ]] || { echo "no picture was written"; exit 1; }
ls -A "$work" | grep -q '^\.poster' && { echo "a temporary file was left"; exit 1; }
read -r w h < <(identify -format "%w %h\n" "$work/poster.png")
echo "picture $w x $h"
(( w % 4 == 0 && h % 4 == 0 && w > 1000 )) || { echo "not four times the window's size"; exit 1; }
identify -verbose "$work/poster.png" | grep -q "Zolva Origin: -" || { echo "no view in the file"; exit 1; }
identify -verbose "$work/poster.png" | grep -q "Software: Zolva" || { echo "no program in the file"; exit 1; }
echo "the picture was saved through the dialog"
