#!/usr/bin/env bash
# A screen of device pixel ratio 2 (QT_SCALE_FACTOR=2 on Xvfb): the Main Set must be
# computed at the screen's own pixels, not at half of them and shown in blocks of 2 x 2, and
# the reticle's lines must be one screen pixel wide and inverted exactly.
# Arguments: the zolva executable, the build folder (the screenshots are left there).
set -euo pipefail
zolva=$(realpath "${1:?zolva executable}")
build=${2:?build folder}
for tool in xvfb-run xdotool import convert python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shot="$build/hidpi.png"
rm -f "$shot" "${shot%.png}-reticle.png"

cat >"$work/inner.sh" <<'INNER'
set -u
zolva=$1 work=$2 shot=$3
export ZOLVA_SETTINGS="$work/settings.ini" ZOLVA_TRACE=1 QT_SCALE_FACTOR=2
unset QT_QPA_PLATFORM QT_AUTO_SCREEN_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
"$zolva" 2>"$work/stderr.txt" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
for _ in $(seq 1 600); do
  grep -q "computation ended: Main Set" "$work/stderr.txt" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "computation ended: Main Set" "$work/stderr.txt" || { echo "the Main Set was not computed"; cat "$work/stderr.txt"; exit 1; }
sleep 1   # the last rows reach the screen
import -window root "$shot"
# The middle of the screen is inside the image window; F9 shows a fresh reticle.
xdotool mousemove 800 640 click 1
sleep 0.3
xdotool key F9
sleep 1
import -window root "${shot%.png}-reticle.png"
INNER

xvfb-run -a -n $((100 + RANDOM % 5000)) -s "-screen 0 1600x1200x24" bash "$work/inner.sh" "$zolva" "$work" "$shot"
[[ -s "$shot" && -s "${shot%.png}-reticle.png" ]] || { echo "no screenshots"; exit 1; }

convert "$shot" -depth 8 rgb:"$work/a.rgb"
convert "${shot%.png}-reticle.png" -depth 8 rgb:"$work/b.rgb"
python3 - "$work/a.rgb" "$work/b.rgb" $(identify -format "%w %h" "$shot") <<'EOF'
import sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
w, h = int(sys.argv[3]), int(sys.argv[4])
px = lambda d, x, y: d[3 * (y * w + x): 3 * (y * w + x) + 3]
background = bytes((160, 255, 192))
xs, ys = [], []
for y in range(80, h, 2):
    for x in range(0, w, 2):
        if px(a, x, y) != background:
            xs.append(x); ys.append(y)
x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
print(f"image window at ({x0}, {y0}) .. ({x1}, {y1}) of a {w}x{h} screen")
assert 0.3 * w < x1 - x0 < 0.7 * w, "the image window is not half the frame wide"
# Well inside the image (below the sub-window's title bar).
L, R, T, B = x0 + 20, x1 - 20, y0 + 80, y1 - 20

# Neighbours that differ, by the parity of the first one's column (row): an image
# enlarged 2 x 2 changes only between blocks, so one parity would have no changes at all.
def changes(horizontal):
    n = [0, 0]
    for y in range(T, B):
        for x in range(L, R):
            q = (x + 1, y) if horizontal else (x, y + 1)
            if px(a, x, y) != px(a, *q):
                n[(x if horizontal else y) % 2] += 1
    return n
for name, horizontal in (("columns", True), ("rows", False)):
    n = changes(horizontal)
    print(f"changes between {name}: even {n[0]}, odd {n[1]}")
    assert min(n) > 1000, f"too little detail between {name}"
    assert min(n) > 0.5 * max(n), f"the image changes only every second {name[:-1]}: 2 x 2 blocks"

# The reticle: every changed pixel inverted exactly, and each side one pixel thick.
changed = set()
for y in range(y0, y1 + 1):
    for x in range(x0, x1 + 1):
        p, q = px(a, x, y), px(b, x, y)
        if p != q:
            assert bytes(255 - c for c in p) == q, f"({x}, {y}) is not inverted: {p.hex()} -> {q.hex()}"
            changed.add((x, y))
print(f"reticle: {len(changed)} pixels inverted")
assert len(changed) > 500, "no reticle"
cols = sorted({x for x, _ in changed})
rx0, rx1 = cols[0], cols[-1]
column = rx0 + (rx1 - rx0) * 2 // 5   # away from the crossing of the diagonals
runs, run, last = [], 0, None
for y in range(y0, y1 + 1):
    if (column, y) in changed:
        run = run + 1 if last == y - 1 else 1
        last = y
        if run == 1: runs.append(1)
        else: runs[-1] = run
print(f"column {column}: runs {runs}")
assert len(runs) >= 4 and all(r == 1 for r in runs), "the reticle's lines are not one pixel wide"
print("the image and the reticle are at device pixels")
EOF
