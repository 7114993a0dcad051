#!/usr/bin/env bash
# The main job on a fresh machine: build, then convert the Korean sample text
# from UTF-8 to JOHAP92, show the first bytes of the result, and decode it
# again, with this project's reading module and with the system's own
# converter, to show that it reads back.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the build needs: scripts/test.sh and CI install the rest.
scripts/setup.sh --build
scripts/configure.sh build
cmake --build build -j "$(nproc)" >/dev/null
sample=examples/korean-sample.txt
build/icvconv/icvconv -f UTF-8 -t JOHAP92 -o build/korean-sample.johab "$sample"
echo "== $sample converted to JOHAP92 ($(wc -c < build/korean-sample.johab) bytes); the first lines as hex:"
od -A d -t x1 build/korean-sample.johab | sed -n 1,6p
echo "== read back with this project's JOHAP92 to UTF-8 module:"
build/icvconv/icvconv -f JOHAP92 -t UTF-8 -o build/korean-sample.back.txt build/korean-sample.johab
sed -n 1,8p build/korean-sample.back.txt
cmp build/korean-sample.back.txt "$sample" && echo "(identical to $sample)"
echo "== and with the system's iconv -f JOHAB -t UTF-8:"
iconv -f JOHAB -t UTF-8 build/korean-sample.johab > build/korean-sample.system.txt
cmp build/korean-sample.system.txt "$sample" && echo "(identical to $sample)"
