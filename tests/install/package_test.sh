#!/bin/bash
# The Debian package as a system administrator meets it.  Builds it in a
# Release tree configured for /usr, checks it with lintian, installs it with
# dpkg and uses what it installed the way users do: icvconv from PATH with
# an empty environment, its manual page, a C program through pkg-config, a
# CMake project through find_package(icv), and the system-wide checks of
# other pieces; and that no installed file names the source or build
# folder.  Then purges it and checks that nothing it installed is left
# and that the system's iconv works as before.  Needs root; refuses to run
# while a package named icv is installed.
#   tests/install/package_test.sh [BUILD_DIR]     (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
dir=${1:-build-deb}
work="$source/$dir/package-test"
sample="$source/examples/korean-sample.txt"

# System-wide checks run while the package is installed, each a script run
# with bash and no arguments from the source root, failing with a non-zero
# exit.  Another piece that the package installs adds its own here.
system_checks=(
    tests/gconv/installed_test.sh
    tests/l10n/package_check.sh
)

if dpkg-query -W -f='${Status}' icv 2>/dev/null | grep -q "ok installed"; then
    echo "package_test: a package icv is installed already; dpkg --purge icv first" >&2
    exit 1
fi

echo "== the package"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DICV_BUILD_TESTS=OFF -DICV_WERROR=ON > /dev/null
cmake --build "$dir" > /dev/null
rm -rf "$work" "$dir"/icv_*.deb
mkdir -p "$work"
(cd "$dir" && cpack -G DEB > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
debs=("$dir"/icv_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] || { echo "package_test: expected one package, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "$(basename "$deb"): $(dpkg-deb -c "$deb" | grep -c -v '/$') files"
lint_status=0
lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || lint_status=$?
grep -v "running with root privileges" "$work/lintian.log" || true
[ "$lint_status" -eq 0 ] || { echo "package_test: lintian reports errors"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What the system's iconv does before the package comes, to compare after it left.
gconv_dir="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/gconv"
system_iconv() {
    iconv -l | sort
    md5sum "$gconv_dir"/gconv-modules.cache 2>/dev/null || echo "no gconv cache"
    iconv -f UTF-8 -t JOHAB "$sample" | md5sum
    iconv -f UTF-8 -t UTF-16LE "$sample" | iconv -f UTF-16LE -t EUC-KR -c | md5sum
}
system_iconv > "$work/iconv-before"
bash tests/gconv/installed_test.sh --record "$work/gconv-before"
# The package's paths that exist before it is installed (shared folders).
dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | sed 's|/$||' | grep -v '^$' > "$work/paths"
while read -r p; do
    if [ -e "$p" ] || [ -L "$p" ]; then echo "$p"; fi
done < "$work/paths" > "$work/paths-before"

echo "== installed"
# A check that stops the script early still leaves the system as it was.
trap 'dpkg --purge icv > /dev/null 2>&1 || true' EXIT
dpkg -i "$deb" > "$work/dpkg-i.log"

build_abs=$(cd "$dir" && pwd)
named=$(dpkg -L icv | while read -r f; do [ -f "$f" ] && echo "$f"; done |
    xargs grep -lF -e "$source" -e "$build_abs" || true)
[ -z "$named" ] || fail "installed files name the source or build folder: $(echo $named)"

input="$work/input.txt"
{ cat "$sample"; printf 'caf\xc3\xa9 na\xc3\xafve\n'; } > "$input"
expected="$work/expected.johab"
{ iconv -f UTF-8 -t JOHAB "$sample"; printf 'cafe naive\n'; } > "$expected"
run=(env -i PATH=/usr/bin:/bin)

[ "$("${run[@]}" sh -c 'command -v icvconv')" = /usr/bin/icvconv ] || fail "icvconv is not /usr/bin/icvconv on PATH"
if ! "${run[@]}" icvconv -f UTF-8 -t JOHAP92//TRANSLIT "$input" > "$work/out.johab"; then
    fail "icvconv -f UTF-8 -t JOHAP92//TRANSLIT failed"
elif ! cmp "$work/out.johab" "$expected"; then
    fail "icvconv -t JOHAP92//TRANSLIT: not the system's JOHAB with é and ï transliterated"
else
    echo "icvconv UTF-8 to JOHAP92//TRANSLIT: as iconv -t JOHAB, é and ï transliterated"
fi
if "${run[@]}" icvconv -f JOHAP92 -t UTF-8//TRANSLIT "$work/out.johab" > "$work/back.txt" &&
   cmp -s "$work/back.txt" <(cat "$sample"; printf 'cafe naive\n'); then
    echo "icvconv JOHAP92 to UTF-8//TRANSLIT: reads it back"
else
    fail "icvconv -f JOHAP92 -t UTF-8//TRANSLIT does not read the output back"
fi

page=$("${run[@]}" man -w icvconv) && echo "man -w icvconv: $page" || fail "man -w icvconv finds no page"

# Word splitting of pkg-config's output is what a user's shell does.
# shellcheck disable=SC2046
if cc -Wall -Wextra -Werror -o "$work/pkg-config-consumer" tests/install/icv_convert.c $(pkg-config --cflags --libs icv) &&
   "${run[@]}" "$work/pkg-config-consumer" UTF-8 JOHAP92 < "$sample" | cmp -s - <(iconv -f UTF-8 -t JOHAB "$sample"); then
    echo "C program through pkg-config: converts as iconv -t JOHAB does"
else
    fail "the C program built with pkg-config's flags does not convert the sample"
fi
if cmake -S tests/install/consumer -B "$work/cmake-consumer" -G Ninja > "$work/consumer.log" 2>&1 &&
   cmake --build "$work/cmake-consumer" >> "$work/consumer.log" 2>&1 &&
   "${run[@]}" "$work/cmake-consumer/icv_convert" UTF-8 JOHAP92 < "$sample" | cmp -s - <(iconv -f UTF-8 -t JOHAB "$sample"); then
    echo "CMake project through find_package(icv): converts as iconv -t JOHAB does"
else
    fail "the CMake project with find_package(icv) does not build or convert"; tail -20 "$work/consumer.log"
fi

for check in "${system_checks[@]}"; do
    bash "$check" || fail "$check"
done

echo "== purged"
dpkg --purge icv > "$work/dpkg-purge.log"
trap - EXIT
dpkg-query -W -f='${Status}' icv 2>/dev/null | grep -q "ok installed" && fail "icv is still installed"
while read -r p; do
    if { [ -e "$p" ] || [ -L "$p" ]; } && ! grep -qxF "$p" "$work/paths-before"; then
        fail "left behind: $p"
    fi
done < "$work/paths"
system_iconv > "$work/iconv-after"
bash tests/gconv/installed_test.sh --compare "$work/gconv-before" || fail "the system's iconv after the purge differs from its record"
if diff "$work/iconv-before" "$work/iconv-after"; then
    echo "the system's iconv is as before: $(grep -c . "$work/iconv-before") lines of code sets, cache and conversions alike"
else
    fail "the system's iconv differs from before the package (< before, > after)"
fi

if [ "$failures" -ne 0 ]; then
    echo "package_test: $failures failures"
    exit 1
fi
echo "package_test: all checks passed"
