#!/usr/bin/env bash
# Configures the plain build tree (default build/) with the settings that
# scripts/test.sh and scripts/convert-sample.sh share: a second run with the
# same settings rebuilds nothing.  Further cmake arguments may follow.
#   scripts/configure.sh [DIR] [-DNAME=VALUE...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
cmake -S . -B "$dir" -G Ninja -DICV_WERROR=ON "$@" >/dev/null
