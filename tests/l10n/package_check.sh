#!/usr/bin/env bash
# With the package installed: /usr/bin/icvconv speaks Korean under a Korean
# locale and English under C, through the installed catalogue, and `man -w`
# finds the Korean manual page there.  One of the system-wide checks of
# tests/install/package_test.sh; run from the source root, no arguments.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. tests/support/failures.sh

# A Korean locale: the system's, or one made here.
locpath=()
if ! locale -a 2>/dev/null | grep -qix 'ko_KR.utf8'; then
    mkdir -p "$work/locale"
    localedef -i ko_KR -f UTF-8 "$work/locale/ko_KR.UTF-8" > "$work/localedef.log" 2>&1 || [ $? -eq 1 ] ||
        { cat "$work/localedef.log"; exit 1; }
    locpath=(LOCPATH="$work/locale")
fi
run=(env -i PATH=/usr/bin:/bin "${locpath[@]}")

printf 'ab\377' > "$work/bad.txt"
status=0
"${run[@]}" LANG=ko_KR.UTF-8 icvconv -f UTF-8 -t JOHAP92 "$work/bad.txt" > /dev/null 2> "$work/ko.err" || status=$?
expected="icvconv: $work/bad.txt: 2 위치에 잘못된 입력 순서열이 있음"
[ "$status" -eq 1 ] && [ "$(cat "$work/ko.err")" = "$expected" ] ||
    fail "icvconv under ko_KR.UTF-8: status $status, \`$(cat "$work/ko.err")', not \`$expected'"
status=0
"${run[@]}" LANG=C icvconv -f UTF-8 -t JOHAP92 "$work/bad.txt" > /dev/null 2> "$work/c.err" || status=$?
expected="icvconv: $work/bad.txt: illegal input sequence at position 2"
[ "$status" -eq 1 ] && [ "$(cat "$work/c.err")" = "$expected" ] ||
    fail "icvconv under C: status $status, \`$(cat "$work/c.err")', not \`$expected'"
"${run[@]}" LANG=ko_KR.UTF-8 icvconv --help | head -1 | grep -q '^사용법: icvconv ' ||
    fail "icvconv --help under ko_KR.UTF-8 is not Korean"

page=$("${run[@]}" LANG=ko_KR.UTF-8 man -w icvconv 2>&1) || true
[ "$page" = /usr/share/man/ko/man1/icvconv.1.gz ] ||
    fail "man -w icvconv under ko_KR.UTF-8: \`$page', not /usr/share/man/ko/man1/icvconv.1.gz"

finish "icvconv installed: Korean under ko_KR.UTF-8, English under C; man -w finds the Korean page"
