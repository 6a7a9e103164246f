#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what lands where a desktop looks for
# it, moves the prefix elsewhere and starts the installed program from there: once under the
# offscreen platform, once under Xvfb where F1 must open the installed help text.
# Usage: install.sh <zolva binary> <build dir>
set -euo pipefail
build=${2:?usage: install.sh <zolva binary> <build dir>}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tmp=$(mktemp -d)
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
source "$source_dir/tests/scripts/lib/common.bash"

cmake --install "$build" --strip --prefix "$tmp/first" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }

# The moved prefix has a blank in its name: nothing may depend on where it was installed.
mv "$tmp/first" "$tmp/moved prefix"
p="$tmp/moved prefix"

[[ -x "$p/bin/zolva" ]] || fail "bin/zolva missing or not executable"
! readelf -S "$p/bin/zolva" | grep -qE '\.(debug_info|symtab)' || fail "bin/zolva is installed unstripped"
[[ ! -e "$p/bin/Zolva.hlp" ]] || fail "the help file belongs in share/zolva, not bin/"
cmp -s "$p/share/zolva/Zolva.hlp" "$source_dir/resources/Zolva.hlp" || fail "share/zolva/Zolva.hlp differs from resources/Zolva.hlp"

desktop="$p/share/applications/zolva.desktop"
[[ -f "$desktop" ]] || fail "share/applications/zolva.desktop missing"
[[ $(head -n1 "$desktop") == "[Desktop Entry]" ]] || fail "desktop file does not start with [Desktop Entry]"
for line in "Type=Application" "Name=Zolva" "Exec=zolva" "Icon=zolva" "Categories=Graphics;Education;Science;"; do
    grep -qxF "$line" "$desktop" || fail "desktop file lacks '$line'"
done
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi

# Every icon we ship, at its own size; 48x48 is the size the hicolor theme must have.
shopt -s nullglob
icons=("$source_dir"/resources/zolva-icon-*.png)
(( ${#icons[@]} > 0 )) || fail "no resources/zolva-icon-*.png"
[[ -f "$source_dir/resources/zolva-icon-48.png" ]] || fail "no 48x48 icon"
for icon in "${icons[@]}"; do
    n=$(basename "$icon" .png); n=${n#zolva-icon-}
    installed="$p/share/icons/hicolor/${n}x${n}/apps/zolva.png"
    [[ -f "$installed" ]] || fail "$installed missing"
    [[ $(identify -format '%wx%h' "$installed") == "${n}x${n}" ]] || fail "$installed is not ${n}x${n}"
    cmp -s "$icon" "$installed" || fail "$installed differs from $icon"
done

# Start under the offscreen platform; the Main Set must be computed and the program alive.
start() {   # start <log> [env...]: runs the installed program in the background
    local log=$1; shift
    env "$@" ZOLVA_TRACE=1 ZOLVA_SETTINGS="$tmp/settings" "$p/bin/zolva" 2>"$log" &
    pid=$!
    ZOLVA_PID=$pid ZOLVA_LOG=$log
}
start "$tmp/offscreen.log" QT_QPA_PLATFORM=offscreen
wait_trace "computation ended: Main Set"
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

# Under Xvfb: F1 over the frame opens the help window, which exists only when the file was read
# (a missing file brings up "Help Unavailable" instead).
cat >"$tmp/help.sh" <<'EOS'
set -u
source "$LIB"
"$ZOLVA" 2>"$LOG" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
ZOLVA_PID=$pid ZOLVA_LOG=$LOG
wait_trace "computation ended: Main Set"
wait_until "frame window" frame_window zolva >/dev/null
eval "$(xdotool getwindowgeometry --shell "$(frame_window zolva)")"
pointer_to $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
xdotool key F1
help_answered() { visible '^Zolva Help$' || visible '^Help Unavailable$'; }
wait_until "help window after F1" help_answered
visible '^Zolva Help$' || fail "Help Unavailable: the installed help file was not found"
EOS
ZOLVA="$p/bin/zolva" LOG="$tmp/xvfb.log" LIB="$source_dir/tests/scripts/lib/common.bash" \
    ZOLVA_TRACE=1 ZOLVA_SETTINGS="$tmp/settings" \
    xvfb 1280x800 bash "$tmp/help.sh" || fail "help under Xvfb"
echo "install: ok"
