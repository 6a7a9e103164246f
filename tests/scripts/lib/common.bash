# Shared by the scripted checks (sourced, never run as a test of its own). Every wait here
# is for something that must come, with a generous upper bound, so that a slow or loaded
# machine only takes longer. Set ZOLVA_PID and ZOLVA_LOG to the running program and its
# trace (ZOLVA_TRACE=1 on stderr): the waits then stop as soon as it has ended, and show
# its trace when they give up.

: "${ZOLVA_WAIT:=120}"   # seconds, for each wait

declare -F fail >/dev/null || fail() { echo "FAIL: $*" >&2; exit 1; }

show_log() {
    [[ -n "${ZOLVA_LOG:-}" && -f "$ZOLVA_LOG" ]] || return 0
    echo "---- zolva's trace (last lines)" >&2
    tail -n 40 "$ZOLVA_LOG" >&2
}

zolva_alive() { [[ -z "${ZOLVA_PID:-}" ]] || kill -0 "$ZOLVA_PID" 2>/dev/null; }

# wait_until <what> <command...>: runs the command until it succeeds.
wait_until() {
    local what=$1 deadline=$((SECONDS + ZOLVA_WAIT))
    shift
    until "$@"; do
        zolva_alive || { show_log; fail "zolva ended while waiting for $what"; }
        (( SECONDS < deadline )) || { show_log; fail "no $what within $ZOLVA_WAIT s"; }
        sleep 0.2
    done
}

# The program's trace.
traced() { grep -qF -- "$1" "$ZOLVA_LOG" 2>/dev/null; }
wait_trace() { wait_until "'$1' on zolva's trace" traced "$1"; }
computations_ended() {
    local n=0
    [[ -f "$ZOLVA_LOG" ]] && n=$(grep -c '^computation ended: ' "$ZOLVA_LOG")
    (( n >= $1 ))
}
wait_computations() { wait_until "end of computation $1" computations_ended "$1"; }

# Windows on the X screen.
visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
not_visible() { ! visible "$1"; }
wait_window() { wait_until "window named '$1'" visible "$1"; }
wait_window_gone() { wait_until "closing of the window named '$1'" not_visible "$1"; }
focused() { [[ $(xdotool getwindowfocus getwindowname 2>/dev/null) == "$1" ]]; }
wait_focus() { wait_until "keyboard focus on '$1'" focused "$1"; }

# frame_window <name>: the biggest visible window of that name (the frame; its menus and
# dialogs are smaller).
frame_window() {
    local w best=0 found="" WIDTH HEIGHT X Y SCREEN WINDOW
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        if (( WIDTH * HEIGHT > best )); then found=$w best=$((WIDTH * HEIGHT)); fi
    done
    [[ -n "$found" ]] && echo "$found"
}

# pointer_to <x> <y>: moves the pointer there and waits until it is (xdotool's own --sync
# waits for a motion that never comes when the pointer is there already).
pointer_to() {
    local X Y SCREEN WINDOW
    eval "$(xdotool getmouselocation --shell)"
    if (( X != $1 || Y != $2 )); then xdotool mousemove --sync "$1" "$2"; fi
}

# A menu pops up as one more top-level window of the program's class.
zolva_windows() { xdotool search --onlyvisible --class zolva 2>/dev/null | wc -l; }
more_windows_than() { (( $(zolva_windows) > $1 )); }
# click_menu <x> <y>: clicks there and waits for the menu that opens.
click_menu() {
    local before
    before=$(zolva_windows)
    pointer_to "$1" "$2"
    xdotool click 1
    wait_until "menu after a click at ($1, $2)" more_windows_than "$before"
}

# stable_shot <file>: a screenshot once two taken half a second apart agree: the last rows
# and repaints have reached the screen.
stable_shot() {
    local file=$1 again="${1%.png}.again.png" deadline=$((SECONDS + ZOLVA_WAIT))
    import -window root "$file"
    while :; do
        sleep 0.5
        import -window root "$again"
        if [[ $(compare -metric AE "$file" "$again" null: 2>&1) == 0 ]]; then
            rm -f "$again"
            return 0
        fi
        mv "$again" "$file"
        zolva_alive || { show_log; fail "zolva ended while the screen was changing"; }
        (( SECONDS < deadline )) || fail "the screen does not settle within $ZOLVA_WAIT s"
    done
}

# shot_until <file> <command...>: settled screenshots into the file until the command, given
# the file as its last argument, succeeds; prints the command's output. Returns 1 with the
# last output on stderr when it never does, and leaves the last screenshot for a look.
shot_until() {
    local file=$1 out="${1%.png}.check" deadline=$((SECONDS + ZOLVA_WAIT))
    shift
    while :; do
        stable_shot "$file"
        if "$@" "$file" >"$out" 2>&1; then
            cat "$out"
            rm -f "$out"
            return 0
        fi
        zolva_alive || { cat "$out" >&2; show_log; fail "zolva ended"; }
        (( SECONDS < deadline )) || { cat "$out" >&2; rm -f "$out"; return 1; }
        sleep 0.2
    done
}

same_picture() { [[ $(compare -metric AE "$1" "$2" null: 2>&1) == 0 ]]; }

# xvfb <WxH> <command...>: runs the command on a screen of its own. A display number drawn
# at random: several checks starting at once must not race for the same one.
xvfb() {
    local size=$1
    shift
    xvfb-run -a -n $((100 + RANDOM % 5000)) -s "-screen 0 ${size}x24" "$@"
}
