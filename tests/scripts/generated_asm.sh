#!/usr/bin/env bash
# The x87 assembly in the engine is generated: each generator's output must stand, line for
# line, in the file it was pasted into, or be the whole of its own file (an edit by hand
# would lose the register tracking).
# Usage: generated_asm.sh <zolva binary> <build dir>   (neither is used)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
engine=$here/src/core/engine
status=0
for pair in "EngineKernelAsm.py:EngineKernel.cpp" "DeepPairAsm.py:DeepPairAsm/RunPair.inc" \
            "DeepPairAsm.py --skip:DeepPairAsm/SkipPairs.inc" \
            "DeepPairAsm.py --double-tests:DeepPairAsm/RunPairDoubleTests.inc" \
            "DeepPairAsm.py --scaled-tests:DeepPairAsm/RunPairScaledTests.inc"; do
    gen=${pair%%:*} file=${pair##*:}
    read -r script options <<<"$gen"
    body=$(python3 "$engine/$script" $options)
    if ! python3 - "$engine/$file" "$body" <<'PY'
import sys
text, body = open(sys.argv[1]).read(), sys.argv[2]
# A body of its own (.inc) is the output whole; else it stands inside the file.
sys.exit(0 if (text.rstrip('\n') == body.rstrip('\n') if sys.argv[1].endswith('.inc') else body in text) else 1)
PY
    then
        echo "FAIL: the output of $gen is not the body in $file" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "generated assembly: every body stands as generated"
exit $status
