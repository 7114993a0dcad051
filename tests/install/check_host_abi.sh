#!/bin/bash
# Checks libicv.so.1 the way C programs rely on it:
#   - its soname is libicv.so.1;
#   - it exports exactly the functions declared in icv_host.h, nothing else
#     (no C++ runtime names leak out of it);
#   - it needs nothing at run time but the C library (and its dynamic
#     loader, which the C++ runtime linked in names for thread-local data).
# Usage: check_host_abi.sh LIBRARY.so HEADER.h
set -u
so=$1
header=$2
fail=0

# A declaration starts a line with its return type and names the function
# before the first parenthesis; comment lines start with "/*" or " *".
want=$(grep -E '^[A-Za-z_][A-Za-z0-9_ *]*\(' "$header" |
    sed -E 's/^[A-Za-z0-9_ *]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\(.*/\1/' | sort -u)
if [ -z "$want" ]; then
    echo "no functions found in $header"
    exit 1
fi
have=$(nm -D --defined-only "$so" | awk '$2 == "T" {print $3}' | sort)
others=$(nm -D --defined-only "$so" | awk '$2 != "T" {print $3}')
if [ "$want" != "$have" ] || [ -n "$others" ]; then
    echo "exported names differ from the functions of $header (< declared, > exported):"
    diff <(echo "$want") <(echo "$have"; echo "$others" | sed '/^$/d')
    fail=1
fi

soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libicv.so.1" ]; then
    echo "soname is '$soname', not libicv.so.1"
    fail=1
fi

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v -x -e libc.so.6 -e ld-linux-x86-64.so.2 -e ld-linux-aarch64.so.1 -e ld64.so.1 || true)
if [ -n "$needed" ]; then
    echo "run-time dependencies other than the C library:"; echo "$needed"
    fail=1
fi

if [ "$fail" = 0 ]; then
    echo "host library ABI ok: $(echo "$want" | wc -l) functions of $(basename "$header"), C library only"
fi
exit $fail
