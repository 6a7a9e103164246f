#!/usr/bin/env bash
# The README's key table and the help text (resources/Zolva.hlp) name the same keys: the
# nineteen keys an image window acts on.
# Usage: help_keys.sh <zolva binary> <build dir>   (neither is used)
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readme="$source_dir/README.md"
help="$source_dir/resources/Zolva.hlp"
fail() { echo "FAIL: $*" >&2; exit 1; }

# What an image window's key handler acts on; every other key does nothing.
expected="B F1 F10 F11 F12 F2 F3 F4 F5 F6 F7 F8 F9 G O R S T X"

# The README: the first column of the table under the heading "## Keys".
readme_keys=$(awk '
    /^## / { inside = ($0 ~ /^## Keys/) ; next }
    inside && /^\|/ {
        split($0, cell, "|"); k = cell[2]; gsub(/[ `*]/, "", k)
        if (k ~ /^(F[0-9]+|[A-Z])$/) print k
    }' "$readme" | sort | tr '\n' ' ' | sed 's/ $//')
[[ -n "$readme_keys" ]] || fail "README.md has no key table under '## Keys'"
[[ "$readme_keys" == "$expected" ]] || fail "README key table lists [$readme_keys], expected [$expected]"
dups=$(awk '/^## / { inside = ($0 ~ /^## Keys/); next } inside && /^\|/ { split($0, c, "|"); k = c[2]; gsub(/[ `*]/, "", k); print k }' "$readme" | sort | uniq -d | grep -E '^(F[0-9]+|[A-Z])$' || true)
[[ -z "$dups" ]] || fail "README key table lists twice: $dups"

# The help text: a key is listed when a line starts with it (after indentation), followed by
# the end of the line, blanks or a colon.
[[ -f "$help" ]] || fail "resources/Zolva.hlp is missing"
missing=""
for k in $expected; do
    grep -Eq "^[[:space:]]*$k([[:space:]:]|\$)" "$help" || missing+=" $k"
done
[[ -z "$missing" ]] || fail "resources/Zolva.hlp does not list the keys:$missing"

# And the help lists no key the README leaves out.
extra=""
for k in $(grep -Eo '^[[:space:]]*(F[0-9]{1,2}|[A-Z])([[:space:]]{2,}|[[:space:]]*:|\t)' "$help" | tr -d ' \t:' | sort -u); do
    [[ " $expected " == *" $k "* ]] || extra+=" $k"
done
[[ -z "$extra" ]] || fail "resources/Zolva.hlp lists keys the README does not:$extra"
echo "help keys: ok"
