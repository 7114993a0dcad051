#!/usr/bin/env bash
# Builds the project in Release, generates the corpora and runs every
# benchmark: the in-process comparison with iconv(3) and the whole-process
# comparison of icvconv with iconv(1).
#
# Usage: bench/run.sh [BUILD_DIR] [-- icv_bench options, e.g. --rounds 15]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$root/build-bench
if [[ $# -gt 0 && $1 != -- ]]; then build=$1; shift; fi
[[ ${1:-} == -- ]] && shift
mkdir -p "$build"
build=$(cd "$build" && pwd)
translit=$build/translit/cjkv_translit.so.1

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DICV_WERROR=ON \
  -DICV_BUILD_TESTS=OFF -DICV_TRANSLIT_LIBRARY="$translit" >/dev/null
cmake --build "$build"

# The harness is part of the project's build when the top level adds this
# folder; otherwise it is built on its own next to it.
harness=$build/bench/icv_bench
if [[ ! -x $harness ]]; then
  cmake -S "$here" -B "$build/bench-harness" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DICV_TRANSLIT_LIBRARY="$translit" >/dev/null
  cmake --build "$build/bench-harness"
  harness=$build/bench-harness/icv_bench
fi

corpora=$build/corpora
if [[ ! -f $corpora/lines.txt || $here/gen_corpora.py -nt $corpora/lines.txt || $here/run.sh -nt $corpora/lines.txt ]]; then
  python3 "$here/gen_corpora.py" "$corpora" --size 32 --big 110
fi

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "== in-process: module against iconv(3)"
"$harness" --module "$build/modules/UTF-8%JOHAP92.so" --reading-module "$build/modules/JOHAP92%UTF-8.so" \
  --levels "$build/kernel-levels" --corpora "$corpora" --translit "$translit" "$@"
echo
echo "== in-process: Python's johab codec"
python3 "$here/python_johab.py" "$corpora"
echo
echo "== whole process: icvconv against iconv(1)"
"$here/icvconv_vs_iconv.sh" "$build"
echo
echo "== whole path: icvconv against the module alone"
"$here/whole_path.sh" "$build"
