#!/usr/bin/env bash
# `zolva film` without a display: frames into a folder whose last frame is the window's
# picture, parts made by GNU parallel that join into the same film, a stopped film that goes
# on, an H.264 video that plays and holds the frames, the errors with their exit status.
# Arguments: the zolva executable, the build folder.
set -uo pipefail
zolva=${1:?zolva executable}
fixtures=$(cd "$(dirname "$0")/../fuzz/corpus/docfile" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failed=0
fail() { echo "FAIL $*"; failed=1; }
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
# A window near the seahorse valley, 1/64 wide and turned, at Depth 1000.
python3 "$(dirname "$0")/../../scripts/set-view.py" "$fixtures/condensed_one.mnd" "$work/zoom.mnd" 1000 1 \
  -97/128 3/32 1/64 1/256 -3/1024 3/256
doc=$work/zoom.mnd
film=(film "$doc" --size 160x120 --seconds 1 --fps 12)

check "makes frames" 0 "" "$zolva" "${film[@]}" -o "$work/all/"
[[ $(ls "$work/all" | tr '\n' ' ') == "$(printf '%06d.png ' $(seq 0 11))" ]] || fail "frames: $(ls "$work/all")"
# The last frame is the window's picture, byte for byte; the first the Main Set's view.
"$zolva" render "$doc" --size 160x120 -o "$work/window.png"
cmp -s "$work/all/000011.png" "$work/window.png" && echo "ok   the last frame is the window's picture" || fail "last frame differs from zolva render"
texts=$(identify -verbose "$work/all/000000.png")
grep -q "Zolva Origin: -2.3 -1.5" <<<"$texts" && grep -q "Zolva Axis U: 4 0" <<<"$texts" &&
  grep -q "Zolva Axis V: 0 3" <<<"$texts" && echo "ok   the first frame is the Main Set" || fail "first frame: $texts"
# Each frame is a smaller view than the one before (the widths shrink).
widths=$(for f in "$work"/all/*.png; do identify -verbose "$f" | sed -n 's/.*Zolva Axis U: \([^ ]*\) .*/\1/p'; done)
sort -g -r -c <<<"$widths" 2>/dev/null && [[ $(sort -u <<<"$widths" | wc -l) -eq 12 ]] && echo "ok   the widths shrink" || fail "widths: $widths"

# In parts, as on machines: the same frames.
if parallel --will-cite "'$zolva'" film "'$doc'" --size 160x120 --seconds 1 --fps 12 --frames {} -o "'$work/parts/'" ::: 0:3 4:8 9:11 2>"$work/err"; then
  diff=$(for i in $(seq -f %06g 0 11); do cmp -s "$work/all/$i.png" "$work/parts/$i.png" || echo "$i"; done)
  [[ -z "$diff" ]] && echo "ok   GNU parallel's parts are the film" || fail "parts differ: $diff"
else
  fail "parallel: $(cat "$work/err")"
fi
# Joined with ffmpeg, as the guide shows.
if ffmpeg -loglevel error -framerate 12 -i "$work/parts/%06d.png" -c:v libx264 -pix_fmt yuv420p "$work/joined.mp4" &&
   [[ $(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$work/joined.mp4") == 12 ]]; then
  echo "ok   the parts join into a video"
else
  fail "ffmpeg could not join the parts"
fi

# A stopped film goes on: frames there are kept as they are, missing ones are made.
rm "$work/parts/000005.png"
touch -d 2001-01-01 "$work/parts/000006.png"
check "goes on" 0 "" "$zolva" "${film[@]}" -o "$work/parts/"
cmp -s "$work/parts/000005.png" "$work/all/000005.png" && [[ $(stat -c %Y "$work/parts/000006.png") == $(date -d 2001-01-01 +%s) ]] &&
  echo "ok   made the missing frame, kept the others" || fail "the folder was not taken up again"

# A video: H.264, yuv420p, every frame, the first and last as the PNG frames within
# yuv420p's loss.
check "makes a video" 0 "" "$zolva" "${film[@]}" -o "$work/film.mp4"
probe=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=codec_name,pix_fmt,width,height,nb_read_frames -of default=nw=1 "$work/film.mp4")
for want in codec_name=h264 pix_fmt=yuv420p width=160 height=120 nb_read_frames=12; do
  grep -qx "$want" <<<"$probe" || fail "video: wanted $want in $probe"
done
psnr() {   # psnr VIDEO FRAME PNG: the video frame's PSNR in dB against the PNG
  ffmpeg -loglevel info -i "$1" -i "$3" -lavfi "[0:v]select=eq(n\,$2),format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR .* average:\([0-9.inf]*\).*/\1/p'
}
# The loss of yuv420p alone: the PNG frame through ffmpeg's lossless H.264.
for frame in 0 11; do
  png=$work/all/$(printf %06d "$frame").png
  ffmpeg -loglevel error -i "$png" -c:v libx264 -crf 0 -pix_fmt yuv420p "$work/lossless.mp4"
  db=$(psnr "$work/film.mp4" "$frame" "$png") bound=$(psnr "$work/lossless.mp4" 0 "$png")
  rm "$work/lossless.mp4"
  if awk -v d="$db" -v b="$bound" 'BEGIN { exit !(d != "" && d > b - 1.5) }'; then
    echo "ok   frame $frame of the video is the PNG frame ($db dB; yuv420p alone $bound dB)"
  else
    fail "frame $frame of the video: $db dB, yuv420p alone $bound dB"
  fi
done
check "a Matroska video" 0 "" "$zolva" "${film[@]}" -o "$work/film.mkv"
[[ $(ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 "$work/film.mkv") == matroska*  ]] || fail "not Matroska"

# Errors, before any frame: nothing is made.
check "help" 0 "--frames FIRST:LAST" "$zolva" film --help
check "no size" 2 "no --size given" "$zolva" film "$doc" -o "$work/x/"
check "no output" 2 "no output" "$zolva" film "$doc" --size 30x20
check "output of no kind" 2 "must end in .mp4 or .mkv" "$zolva" film "$doc" --size 30x20 -o "$work/x.avi"
check "odd video" 2 "must be even" "$zolva" film "$doc" --size 31x20 -o "$work/x.mp4"
check "parts of a video" 2 "--frames makes frames into a folder" "$zolva" film "$doc" --size 30x20 --frames 0:3 -o "$work/x.mp4"
check "frames out of range" 2 "within 0..299" "$zolva" film "$doc" --size 30x20 --frames 0:300 -o "$work/x/"
check "one frame" 2 "2 to 1000000 frames" "$zolva" film "$doc" --size 30x20 --seconds 0.01 -o "$work/x/"
check "garbled seconds" 2 "--seconds wants" "$zolva" film "$doc" --size 30x20 --seconds inf -o "$work/x/"
check "fps out of range" 2 "--fps wants 1 to 240" "$zolva" film "$doc" --size 30x20 --fps 0 -o "$work/x/"
check "no such window" 1 "has no window 9 (its windows: 1, 3)" "$zolva" film "$fixtures/full_two.mnd" --window 9 --size 30x20 -o "$work/x/"
check "unreadable file" 1 "Cannot open $work/none.mnd" "$zolva" film "$work/none.mnd" --size 30x20 -o "$work/x/"
echo frame >"$work/plain"
check "a file for a folder" 1 "it is not a folder" "$zolva" film "$doc" --size 30x20 -o "$work/plain/"
check "no folder for the video" 1 "Cannot" "$zolva" film "$doc" --size 30x20 -o "$work/none/x.mp4"
mkfifo "$work/pipe.mp4"
check "a pipe for the video" 1 "it is a named pipe, not a file" "$zolva" film "$doc" --size 30x20 -o "$work/pipe.mp4"
rm "$work/pipe.mp4"
cp "$doc" "$work/-lead.mnd"
check "name after --" 0 "" bash -c "cd '$work' && exec '$zolva' film --size 30x20 --fps 2 -o lead/ -- -lead.mnd"
[[ ! -e "$work/x" && ! -e "$work/x.mp4" && ! -e "$work/none" ]] || fail "a refused film left something"

# SIGTERM: frames made so far stay whole, a video leaves nothing.
costly=("$zolva" film "$doc" --size 1280x960 --samples 4 --seconds 2 --fps 30)
ZOLVA_THREADS=2 "${costly[@]}" -o "$work/stopped/" 2>"$work/err" &
pid=$!
deadline=$((SECONDS + 180))
while kill -0 "$pid" 2>/dev/null && [[ $(ls "$work/stopped" 2>/dev/null | wc -l) -lt 2 ]] && (( SECONDS < deadline )); do
  sleep 0.05
done
kill -TERM "$pid"
wait "$pid"
status=$?
[[ $status -eq 130 ]] && grep -qF "interrupted; the frames made are in $work/stopped/" "$work/err" &&
  echo "ok   SIGTERM stops the frames" || { fail "SIGTERM: status $status"; cat "$work/err"; }
identify "$work"/stopped/*.png >/dev/null 2>&1 && [[ -z $(ls -A "$work/stopped" | grep '^\.') ]] &&
  echo "ok   the frames left are whole" || fail "broken or temporary frames: $(ls -A "$work/stopped")"
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
ZOLVA_THREADS=2 "${costly[@]}" -o "$work/stopped.mp4" 2>"$work/err" &
pid=$!
deadline=$((SECONDS + 180))
while kill -0 "$pid" 2>/dev/null && (( $(ticks $pid) < 2 * $(getconf CLK_TCK) && SECONDS < deadline )); do
  sleep 0.05
done
kill -TERM "$pid"
wait "$pid"
status=$?
[[ $status -eq 130 ]] && grep -qF "interrupted; $work/stopped.mp4 was not written" "$work/err" &&
  [[ ! -e "$work/stopped.mp4" ]] && echo "ok   SIGTERM leaves no video" || { fail "SIGTERM on a video: status $status"; cat "$work/err"; }
[[ $(ls -A "$work" | grep -c '^\.') -eq 0 ]] || { fail "temporary files left"; ls -A "$work"; }
exit $failed
