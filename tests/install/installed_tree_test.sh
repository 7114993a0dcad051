#!/bin/bash
# Installs the build tree into a staging folder (DESTDIR) and checks the
# installed tree as its users meet it:
#   - every file lies where the prefix says, the transliteration library
#     where the installed modules load it;
#   - no installed file names the build or the source folder;
#   - installing under a prefix other than the configured one, or a tree
#     whose modules would load a library from the build tree, is refused
#     before anything is written;
#   - a C program built with `cc ... $(pkg-config --cflags --libs icv)` and
#     one built by a CMake project with find_package(icv), against the
#     staged tree alone, convert UTF-8 to JOHAP92 and back as the C
#     library's iconv does.
# Usage: installed_tree_test.sh BUILD_DIR SOURCE_DIR PREFIX LIBDIR TRANSLIT CC SAMPLE
set -euo pipefail
build=$1 source=$2 prefix=$3 libdir=$4 translit=$5 cc=$6 sample=$7

work="$build/tests/install/work"
stage="$work/stage"
rm -rf "$work"
mkdir -p "$work"
source "$(dirname "$0")/../support/failures.sh"

DESTDIR="$stage" cmake --install "$build" > "$work/install.log"
root="$stage$prefix"
lib="$stage$libdir"

for f in "$root/bin/icvconv" "$lib/libicv.so.1" "$root/include/icv/icv_host.h" \
         "$root/include/icv/generic_iconv.h" "$lib/pkgconfig/icv.pc" \
         "$lib/cmake/icv/icv-config.cmake" "$lib/icv/UTF-8%JOHAP92.so" \
         "$lib/icv/JOHAP92%UTF-8.so" "$stage$translit"; do
    [ -f "$f" ] || fail "not installed: ${f#"$stage"}"
done
outside=$(find "$stage" -type f | grep -v -F "$root/" || true)
[ -z "$outside" ] || fail "installed outside the prefix $prefix: $outside"

# The folders as given and as the file system resolves them.
paths=("$build" "$source" "$(realpath "$build")" "$(realpath "$source")")
patterns=()
for p in "${paths[@]}"; do patterns+=(-e "$p"); done
named=$(grep -rlF "${patterns[@]}" "$stage" || true)
if [ -n "$named" ]; then
    for f in $named; do
        fail "${f#"$stage"} names a build or source folder:"
        strings "$f" | grep -F "${patterns[@]}" | head -3 | sed 's/^/    /'
    done
fi

other="$work/other-prefix"
if cmake --install "$build" --prefix "$other" > "$work/other.log" 2>&1; then
    fail "an install under another prefix than the configured one was not refused"
elif ! grep -q "configured for the prefix" "$work/other.log"; then
    fail "the refused install does not say why: $(cat "$work/other.log")"
fi
[ ! -e "$other" ] || fail "the refused install wrote into $other"

# A tree whose installed modules would load a library from the build tree
# is never installed, and the refusal says why.
stale="$work/stale-tree"
if ! cmake -S "$source" -B "$stale" -G Ninja -DICV_BUILD_TESTS=OFF \
        -DICV_TRANSLIT_LIBRARY="$build/translit/cjkv_translit.so.1" > "$work/stale.log" 2>&1; then
    fail "a tree with the transliteration library in the build tree does not configure"
elif DESTDIR="$stale/stage" cmake --install "$stale" >> "$work/stale.log" 2>&1; then
    fail "a tree whose modules would load a library from the build tree was installed"
elif ! grep -q "The installed modules would load" "$work/stale.log"; then
    fail "the refused install does not say why: $(tail -5 "$work/stale.log")"
fi
[ ! -e "$stale/stage" ] || fail "the refused install wrote into $stale/stage"

# Runs a consumer program against the staged tree alone, both ways.
expected="$work/expected.johab"
iconv -f UTF-8 -t JOHAB "$sample" > "$expected"
check_consumer() {
    local name=$1 prog=$2
    local run=(env -i "LD_LIBRARY_PATH=$lib" "ICV_MODULE_PATH=$lib/icv" "$prog")
    if ! "${run[@]}" UTF-8 JOHAP92 < "$sample" > "$work/$name.johab"; then
        fail "$name: UTF-8 to JOHAP92 failed"
    elif ! cmp -s "$work/$name.johab" "$expected"; then
        fail "$name: UTF-8 to JOHAP92 differs from iconv -t JOHAB"
    elif ! "${run[@]}" JOHAP92 UTF-8 < "$work/$name.johab" | cmp -s - "$sample"; then
        fail "$name: JOHAP92 back to UTF-8 differs from the sample"
    else
        echo "$name: converts $(wc -c < "$sample") bytes both ways as iconv does"
    fi
}

export PKG_CONFIG_SYSROOT_DIR="$stage" PKG_CONFIG_LIBDIR="$lib/pkgconfig"
# Word splitting of pkg-config's output is what a user's shell does.
# shellcheck disable=SC2046
if "$cc" -Wall -Wextra -Werror -o "$work/pkg-config-consumer" "$source/tests/install/icv_convert.c" \
        $(pkg-config --cflags --libs icv); then
    check_consumer pkg-config "$work/pkg-config-consumer"
else
    fail "the C program does not build with pkg-config's flags: $(pkg-config --cflags --libs icv)"
fi
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR

if cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" -G Ninja \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$root" > "$work/consumer.log" 2>&1 &&
   cmake --build "$work/cmake-consumer" >> "$work/consumer.log" 2>&1; then
    check_consumer find_package "$work/cmake-consumer/icv_convert"
else
    fail "the CMake consumer does not build:"; tail -20 "$work/consumer.log"
fi

finish "installed tree ok: $(find "$stage" -type f | wc -l) files under $prefix"
