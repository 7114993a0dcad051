#!/bin/bash
# Checks a built conversion module the way a host system would rely on it:
#   - it exports exactly the C names of its version script, nothing else;
#   - it needs nothing at run time but the C library;
#   - it holds no writable global data of its own.
# Usage: check_module_abi.sh MODULE.so EXPORTS.map
set -u
so=$1
map=$2
fail=0

# The names between "global:" and "local:", one per line.
want=$(sed -n '/global:/,/local:/{/global:\|local:/d;s/[[:space:];]//g;/./p}' "$map" | sort)
if [ -z "$want" ]; then
    echo "no exported names found in $map"
    exit 1
fi
have=$(nm -D --defined-only "$so" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
    echo "exported names differ (< expected, > found):"
    diff <(echo "$want") <(echo "$have")
    fail=1
fi

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ "$needed" != "libc.so.6" ]; then
    echo "run-time dependencies other than the C library:"; echo "$needed"
    fail=1
fi

# Symbols in the writable sections (.data, .bss), less what the C start-up
# files put in every shared object.  Descriptors hold pointers and so live in
# .data.rel.ro, which the loader makes read-only after relocation.  On arm64
# the start-up files also mark their data with mapping symbols ($d), which
# name no object.
writable=$(objdump -t "$so" | awk 'NF >= 3 && ($(NF-2) == ".data" || $(NF-2) == ".bss") {print $NF}' |
    grep -v -x -E '__dso_handle|completed\.[0-9]+|__TMC_END__|\.data|\.bss|\$d(\..*)?' || true)
if [ -n "$writable" ]; then
    echo "writable global data:"; echo "$writable"
    fail=1
fi

if [ "$fail" = 0 ]; then
    echo "module ABI ok: $(echo "$want" | wc -l) names, C library only, no writable data"
fi
exit $fail
