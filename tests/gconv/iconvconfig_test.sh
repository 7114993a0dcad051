#!/usr/bin/env bash
# iconvconfig, the tool a package runs after installing a gconv module,
# accepts the bridge's module file and caches both of its steps.  It runs on
# a private copy of the system's gconv folder with the bridge added, so the
# system's own cache is never touched.
#
# usage: iconvconfig_test.sh ICONVCONFIG BRIDGE MODULE_FILE SYSTEM_GCONV_DIR
set -euo pipefail
iconvconfig=$1 bridge=$2 conf=$3 system=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/gconv/gconv-modules.d"
cp "$bridge" "$work/gconv/"
cp "$conf" "$work/gconv/gconv-modules.d/"
# The library's own module files beside ours, as in an installed system.
cp "$system"/gconv-modules "$work/gconv/" 2>/dev/null || true
cp "$system"/gconv-modules.d/*.conf "$work/gconv/gconv-modules.d/" 2>/dev/null || true

"$iconvconfig" --nostdlib -o "$work/gconv-modules.cache" "$work/gconv"
# The cache names the code set and the bridge that serves it.
grep -aq 'JOHAP92//' "$work/gconv-modules.cache" || { echo "FAIL: JOHAP92 not in the cache" >&2; exit 1; }
grep -aq "$(basename "$bridge")" "$work/gconv-modules.cache" || { echo "FAIL: the bridge is not in the cache" >&2; exit 1; }
echo "iconvconfig accepts the module file"
