#!/usr/bin/env bash
# The x87 assembly in the engine is generated: each generator's output must stand, line for
# line, in the file it was pasted into (an edit by hand would lose the register tracking).
# Usage: generated_asm.sh <zolva binary> <build dir>   (neither is used)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
engine=$here/src/core/engine
status=0
for pair in "EngineKernelAsm.py:EngineKernel.cpp" "DeepPairAsm.py:DeepEngine.cpp" \
            "DeepPairAsm.py --skip:DeepEngine.cpp" \
            "DeepPairAsm.py --double-tests:DeepEngine.cpp" \
            "DeepPairAsm.py --scaled-tests:DeepEngine.cpp"; do
    gen=${pair%%:*} file=${pair##*:}
    read -r script options <<<"$gen"
    body=$(python3 "$engine/$script" $options)
    if ! python3 - "$engine/$file" "$body" <<'PY'
import sys
text, body = open(sys.argv[1]).read(), sys.argv[2]
sys.exit(0 if body in text else 1)
PY
    then
        echo "FAIL: the output of $gen is not the body in $file" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "generated assembly: every body stands as generated"
exit $status
