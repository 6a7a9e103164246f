#!/usr/bin/env bash
# Zolva's own icon, not the toolkit's logo: the frame's window icon as the desktop sees it
# (_NET_WM_ICON), and the icon in the title bars of the Main Set and of a generated window,
# found in a screenshot under Xvfb.
# Usage: window_icon.sh <zolva binary> <build dir>
set -euo pipefail
zolva=${1:?usage: window_icon.sh <zolva binary> <build dir>}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export ICON16="$source_dir/resources/zolva-icon-16.png" ICON32="$source_dir/resources/zolva-icon-32.png"
export WORK=$tmp ZOLVA=$zolva HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

cat >"$tmp/inner.sh" <<'EOS'
set -euo pipefail
source "$HERE/lib/common.bash"
log=$WORK/trace.log
ZOLVA_TRACE=1 ZOLVA_SETTINGS="$WORK/settings" "$ZOLVA" 2>"$log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
ZOLVA_PID=$pid ZOLVA_LOG=$log
wait_computations 1

name=$(basename "$ZOLVA")
wait_until "frame window" frame_window "$name" >/dev/null
frame=$(frame_window "$name")
eval "$(xdotool getwindowgeometry --shell "$frame")"
FX=$X FY=$Y FW=$WIDTH FH=$HEIGHT

# The frame: the 16x16 entry of _NET_WM_ICON (width, height, then ARGB words row by row)
# holds the pixels of our 16-pixel icon.
xprop -id "$frame" -notype 32c _NET_WM_ICON >"$WORK/wm-icon.txt" || true
grep -q '=' "$WORK/wm-icon.txt" || fail "the frame has no window icon (_NET_WM_ICON)"
convert "$ICON16" -depth 8 txt:- | sed -n 's/^[0-9]*,[0-9]*: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' >"$WORK/icon16.txt"
awk -v want="$WORK/icon16.txt" '
    BEGIN { while ((getline line < want) > 0) { n++; split(line, p, " "); r[n] = p[1]; g[n] = p[2]; b[n] = p[3] } }
    { sub(/^[^=]*= */, ""); gsub(/,/, " "); for (i = 1; i <= NF; i++) v[++m] = $i }
    END {
        for (i = 1; i + 1 <= m; i += 2 + v[i] * v[i + 1]) {
            if (v[i] != 16 || v[i + 1] != 16) continue
            bad = 0
            for (k = 1; k <= 256; k++) {
                x = v[i + 1 + k]
                pr = int(x / 65536) % 256; pg = int(x / 256) % 256; pb = x % 256
                if ((pr - r[k])^2 > 4 || (pg - g[k])^2 > 4 || (pb - b[k])^2 > 4) bad++
            }
            exit bad == 0 ? 0 : 2
        }
        exit 3
    }' "$WORK/wm-icon.txt" || case $? in
        2) fail "the frame's 16x16 window icon is not resources/zolva-icon-16.png" ;;
        *) fail "the frame's window icon has no 16x16 picture" ;;
    esac

frame_of() {   # frame_of <screenshot> <name>: the frame's rectangle of it as $WORK/<name>.png
    convert "$1" -crop "${FW}x${FH}+${FX}+${FY}" +repage "$WORK/$2.png"
}
# The title bars draw the icon at the style's size (16 to 24 pixels), scaled by the toolkit
# from the nearest picture; our 32-pixel picture scaled alike matches it closely, while the
# toolkit's logo does not match at all.
icon_at() {   # icon_at <size>: our icon as the title bar would show it at that size
    [[ -f "$WORK/icon-$1.png" ]] || convert "$ICON32" -resize "${1}x${1}" "$WORK/icon-$1.png"
    echo "$WORK/icon-$1.png"
}
match() {   # match <picture> <size>: "<normalised RMSE> <x> <y>" of the best place
    local r
    r=$(compare -metric RMSE -dissimilarity-threshold 1 -subimage-search "$1" "$(icon_at "$2")" null: 2>&1 |
        sed -n 's/^[0-9.e+-]* (\([0-9.e+-]*\)) @ \([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -n1)
    echo "${r:-1 0 0}"
}
good() { awk -v e="$1" 'BEGIN { exit !(e < 0.05) }'; }

# The Main Set's window sits alone on the frame's background (#A0FFC0); its title bar is at
# the top of what is not background. The icon is near the title bar's left end.
top="" sw=0 sh=0 sx=0 sy=0 best=1 size=0 ix=0 iy=0
main_icon() {   # main_icon <screenshot>: finds the Main Set's title bar and our icon in it
    frame_of "$1" main
    top=$(convert "$WORK/main.png" -crop "1x${FH}+3+0" +repage -depth 8 txt:- |
          sed -n 's/^0,\([0-9]*\):.*#A0FFC0.*/\1/p' | head -n1)
    [[ -n "$top" ]] || { echo "no MDI area in the frame"; return 1; }
    read -r sw sh sx sy <<<"$(convert "$WORK/main.png" -crop "${FW}x$((FH - top))+0+$top" +repage \
        -format '%@' info: | sed 's/[x+]/ /g')"
    sy=$((sy + top))
    convert "$WORK/main.png" -crop "48x40+$sx+$sy" +repage "$WORK/main-title.png"
    local n e x y
    best=1 size=0
    for n in 16 17 18 19 20 21 22 23 24; do
        read -r e x y <<<"$(match "$WORK/main-title.png" $n)"
        if awk -v e="$e" -v b="$best" 'BEGIN { exit !(e < b) }'; then best=$e size=$n ix=$x iy=$y; fi
    done
    good "$best" || { echo "the Main Set's title bar does not show our icon (best match $best)"; return 1; }
}
shot_until "$WORK/screen-main.png" main_icon || fail "no icon in the Main Set's title bar"

# A generated window: F9 shows a reticle over the Main Set, F2 opens the zoom. Its title
# bar is wherever the frame put it; the Main Set's own icon is painted over first.
pointer_to $((FX + sx + sw / 2)) $((FY + sy + sh / 2))
xdotool key F9; sleep 0.3
xdotool key F2
wait_computations 2
grep -q '^computation ended: #2' "$log" || fail "no window #2"
zoom_icon() {   # zoom_icon <screenshot>: our icon in the title bar of the generated window
    local err x y
    frame_of "$1" zoom
    convert "$WORK/zoom.png" -fill '#A0FFC0' \
        -draw "rectangle $((sx + ix)),$((sy + iy)) $((sx + ix + size - 1)),$((sy + iy + size - 1))" \
        -crop "${FW}x$((FH - top))+0+$top" +repage "$WORK/zoom-area.png"
    read -r err x y <<<"$(match "$WORK/zoom-area.png" $size)"
    good "$err" || { echo "the generated window's title bar does not show our icon (best match $err)"; return 1; }
}
shot_until "$WORK/screen-zoom.png" zoom_icon || fail "no icon in the generated window's title bar"
EOS
source "$HERE/lib/common.bash"
xvfb 1280x800 bash "$tmp/inner.sh"
echo "window icon: ok"
