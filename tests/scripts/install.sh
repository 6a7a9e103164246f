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

cmake --install "$build" --strip --prefix "$tmp/first" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install"; }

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
for line in "Type=Application" "Name=Zolva" "Exec=zolva %f" "Icon=zolva" "Categories=Education;Math;" \
            "MimeType=application/x-zolva-document;"; do
    grep -qxF "$line" "$desktop" || fail "desktop file lacks '$line'"
done
# Hints count too: a second main category puts the program in two menus.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[[ -z "$out" ]] || fail "desktop-file-validate: $out"

# The software centre's entry and the document type.
metainfo="$p/share/metainfo/org.zolva.zolva.metainfo.xml"
[[ -f "$metainfo" ]] || fail "share/metainfo/org.zolva.zolva.metainfo.xml missing"
appstreamcli validate --no-net --pedantic "$metainfo" >"$tmp/appstream.log" 2>&1 || { cat "$tmp/appstream.log"; fail "appstreamcli validate"; }
for caption in "The Main Set as Zolva starts" "Three zoom steps"; do
    grep -qF "<caption>$caption" "$metainfo" || fail "metainfo lacks the caption '$caption'"
done
mime="$p/share/mime/packages/zolva.xml"
[[ -f "$mime" ]] || fail "share/mime/packages/zolva.xml missing"
xmllint --noout "$mime" || fail "xmllint: share/mime/packages/zolva.xml"
# The install brought the caches up to date; a fresh database from the package alone
# must hold the type as well.
[[ -f "$p/share/mime/mime.cache" ]] || fail "the install did not run update-mime-database"
grep -q "application/x-zolva-document" "$p/share/applications/mimeinfo.cache" || fail "the install did not run update-desktop-database"
mkdir -p "$tmp/fresh/mime/packages"
cp "$mime" "$tmp/fresh/mime/packages/"
update-mime-database "$tmp/fresh/mime" 2>/dev/null || fail "update-mime-database refuses the package"
grep -q "^application/x-zolva-document:\*\.mnd$" "$tmp/fresh/mime/globs" || fail "no *.mnd glob in the database"

# A document Zolva wrote is of our type, by its name and, renamed, by its magic number.
cp "$source_dir/tests/fixtures/desktop/condensed.mnd" "$tmp/saved.mnd"
cp "$tmp/saved.mnd" "$tmp/saved-without-extension"
for doc in "$tmp/saved.mnd" "$tmp/saved-without-extension"; do
    type=$(XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME="$p/share" XDG_DATA_DIRS="$p/share:/usr/share" \
           xdg-mime query filetype "$doc") || fail "xdg-mime query filetype $doc"
    [[ $type == "application/x-zolva-document" ]] || fail "xdg-mime says $doc is '$type'"
done
# xdg-mime's own search for the default application splits folder names at blanks.
ln -s "$p" "$tmp/prefix"
app=$(XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME="$tmp/prefix/share" XDG_DATA_DIRS="$tmp/prefix/share:/usr/share" \
      xdg-mime query default application/x-zolva-document)
[[ $app == "zolva.desktop" ]] || fail "xdg-mime opens Zolva documents with '$app'"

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
# Started as a desktop launcher starts it: the entry's Exec line with %f replaced by a
# document in another folder, from the home folder, the program found on the PATH.
cat >"$tmp/help.sh" <<'EOS'
set -u
source "$LIB"
exec_line=$(sed -n 's/^Exec=//p' "$DESKTOP")
read -r -a command <<<"${exec_line/\%f/DOCUMENT}"
for i in "${!command[@]}"; do [[ ${command[$i]} == DOCUMENT ]] && command[$i]=$DOC; done
cd "$HOME_DIR"
PATH="$PREFIX/bin:$PATH" "${command[@]}" 2>"$LOG" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
ZOLVA_PID=$pid ZOLVA_LOG=$LOG
wait_trace "computation ended: Test Document"
wait_until "frame window" frame_window zolva >/dev/null
frame=$(frame_window zolva)
xprop -id "$frame" _NET_WM_ICON | grep -q '=' || fail "no window icon"
eval "$(xdotool getwindowgeometry --shell "$frame")"
pointer_to $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
xdotool key F1
help_answered() { visible '^Zolva Help$' || visible '^Help Unavailable$'; }
wait_until "help window after F1" help_answered
visible '^Zolva Help$' || fail "Help Unavailable: the installed help file was not found"
EOS
mkdir -p "$tmp/home" "$tmp/documents"
cp "$source_dir/tests/fixtures/desktop/condensed.mnd" "$tmp/documents/a document.mnd"
DESKTOP="$desktop" PREFIX="$p" DOC="$tmp/documents/a document.mnd" HOME_DIR="$tmp/home" \
    LIB="$source_dir/tests/scripts/lib/common.bash" LOG="$tmp/xvfb.log" \
    ZOLVA_TRACE=1 ZOLVA_SETTINGS="$tmp/settings" \
    xvfb 1280x800 bash "$tmp/help.sh" || { cat "$tmp/xvfb.log" >&2; fail "help under Xvfb"; }
echo "install: ok"
