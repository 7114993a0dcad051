#!/bin/bash
# Builds the package johap92 from a copy of python/ against the build
# tree's libicv (pkg-config's icv.pc in OUT/pkgconfig) and runs its tests
# with pytest; nothing is written into the source tree.
#   run_tests.sh PYTHON PACKAGE_SRC OUT LIBICV ICVCONV GCONV_DIR|- [PYTEST_ARGS...]
set -euo pipefail
python=$1 src=$2 out=$3 libicv=$4 icvconv=$5 gconv=$6
shift 6
rm -rf "$out/src" "$out/lib"
cp -r "$src" "$out/src"
rm -rf "$out/src/build" "$out/src"/src/*.egg-info
(cd "$out/src" && PKG_CONFIG_PATH="$out/pkgconfig" "$python" setup.py -q build --build-base "$out/build" \
     --build-lib "$out/lib" > "$out/build.log" 2>&1) || { cat "$out/build.log"; echo "run_tests: the package does not build"; exit 1; }
export JOHAP92_TEST_LIBICV=$libicv JOHAP92_TEST_ICVCONV=$icvconv JOHAP92_TEST_SAMPLE="$src/../examples/korean-sample.txt"
[ "$gconv" = - ] || export JOHAP92_TEST_GCONV_PATH=$gconv
export PYTHONPATH="$out/lib" PYTHONDONTWRITEBYTECODE=1
cd "$out"
exec "$python" -m pytest -p no:cacheprovider -q -rs "$out/src/tests" "$@"
