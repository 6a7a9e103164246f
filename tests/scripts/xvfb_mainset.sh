#!/usr/bin/env bash
# Starts zolva on a virtual X screen, waits for the Main Set to be computed, takes a
# screenshot and checks that the image window shows the set: black interior around the
# centre of the image, coloured bands around it, on the frame's green background.
# Arguments: the zolva executable, the build folder (the screenshot is left there).
set -euo pipefail
zolva=${1:?zolva executable}
build=${2:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib/common.bash"
for tool in xvfb-run import convert compare python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shot="$build/xvfb_mainset.png"
rm -f "$shot" "${shot%.png}-zoom.png"

cat >"$work/mainset.py" <<'EOF_PY'
import subprocess
import sys
shot = sys.argv[1]
w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", shot]).split())
data = subprocess.check_output(["convert", shot, "-depth", "8", "rgb:-"])
px = lambda x, y: tuple(data[3 * (y * w + x): 3 * (y * w + x) + 3])
background = (160, 255, 192)
top = 40   # below the menu bar
bg = 0
xs, ys = [], []
for y in range(top, h):
    for x in range(w):
        if px(x, y) == background:
            bg += 1
        else:
            xs.append(x); ys.append(y)
area = (h - top) * w
print(f"background {bg / area:.0%} of the frame's area")
assert bg > 0.3 * area, "the frame's background does not fill the frame"
x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
print(f"image window at ({x0}, {y0}) .. ({x1}, {y1})")
ww, wh = x1 - x0 + 1, y1 - y0 + 1
assert 0.3 * w < ww < 0.7 * w, "the image window is not half the frame wide"
# The set's interior: black around the centre of the image (the title bar is above it).
cx, cy = x0 + ww // 2, y0 + (wh + 24) // 2
box = [px(x, y) for y in range(cy - 8, cy + 9) for x in range(cx - 8, cx + 9)]
black = sum(1 for p in box if p == (0, 0, 0))
print(f"black around the centre ({cx}, {cy}): {black} of {len(box)}")
assert black > 0.9 * len(box), "no interior at the centre of the image"
# Outside the set the escape bands are coloured.
window = [px(x, y) for y in range(y0 + 30, y1 - 4, 2) for x in range(x0 + 4, x1 - 4, 2)]
coloured = sum(1 for p in window if p != (0, 0, 0) and p != background)
blacks = sum(1 for p in window if p == (0, 0, 0))
print(f"coloured {coloured / len(window):.0%}, black {blacks / len(window):.0%} of the image window")
assert coloured > 0.4 * len(window), "no coloured bands around the set"
assert 0.05 * len(window) < blacks < 0.5 * len(window), "the interior is not the set's"
print("the Main Set is on the screen")
EOF_PY

cat >"$work/inner.sh" <<'EOF'
set -u
zolva=$1 work=$2 shot=$3 here=$4
source "$here/lib/common.bash"
export ZOLVA_SETTINGS="$work/settings.ini" ZOLVA_TRACE=1
unset QT_QPA_PLATFORM
"$zolva" 2>"$work/stderr.txt" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
ZOLVA_PID=$pid ZOLVA_LOG="$work/stderr.txt"
wait_trace "computation ended: Main Set"
# The last rows reach the screen after the trace line: the check runs until it passes.
shot_until "$shot" python3 "$work/mainset.py" || fail "the Main Set is not on the screen (see $shot)"
# The keyboard reaches the image window: F9 shows the reticle, F2 generates its area.
if command -v xdotool >/dev/null; then
  pointer_to 512 420
  xdotool click 1
  sleep 0.3
  xdotool key F9
  sleep 0.3
  xdotool key F2
  wait_until "second window after F9 and F2" traced "computation ended: #2  @"
  stable_shot "${shot%.png}-zoom.png"
fi
exit 0
EOF

xvfb 1024x768 bash "$work/inner.sh" "$zolva" "$work" "$shot" "$here" || fail "the session under Xvfb failed"
[[ -s "$shot" ]] || fail "no screenshot"
