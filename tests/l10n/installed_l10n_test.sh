#!/usr/bin/env bash
# What `cmake --install` puts in place for other languages, staged with
# DESTDIR: the Korean catalogue and manual page where gettext and man look
# for them, the installed icvconv bound to the installed catalogue folder,
# and `man -w icvconv` finding the Korean page under a Korean locale and the
# English one under C.
# Usage: installed_l10n_test.sh BUILD_DIR PREFIX LOCALEDIR MANDIR
set -euo pipefail
build=$1 prefix=$2 localedir=$3 mandir=$4

work="$build/tests/l10n/installed-work"
stage="$work/stage"
rm -rf "$work"
mkdir -p "$work"
source "$(dirname "$0")/../support/failures.sh"

DESTDIR="$stage" cmake --install "$build" > "$work/install.log"

mo="$stage$localedir/ko/LC_MESSAGES/icvconv.mo"
ko_page="$stage$mandir/ko/man1/icvconv.1.gz"
en_page="$stage$mandir/man1/icvconv.1.gz"
for f in "$mo" "$ko_page" "$en_page"; do
    [ -f "$f" ] || fail "not installed: ${f#"$stage"}"
done
if [ -f "$mo" ]; then
    msgunfmt "$mo" > "$work/ko.po"
    grep -q '위치에 잘못된 입력 순서열이 있음' "$work/ko.po" ||
        fail "${mo#"$stage"} is not the Korean catalogue"
fi
# The installed program binds its text domain to the installed folder.
strings "$stage$prefix/bin/icvconv" > "$work/icvconv.strings"
grep -qxF "$localedir" "$work/icvconv.strings" ||
    fail "the installed icvconv does not name $localedir"

# A Korean locale for man: the system's, or one made here.
locpath=()
if ! locale -a 2>/dev/null | grep -qix 'ko_KR.utf8'; then
    mkdir -p "$work/locale"
    localedef -i ko_KR -f UTF-8 "$work/locale/ko_KR.UTF-8" > "$work/localedef.log" 2>&1 || [ $? -eq 1 ]
    locpath=(LOCPATH="$work/locale")
fi
man_env=(env -i PATH="$PATH" "${locpath[@]}" MANPATH="$stage$mandir" MANOPT= MAN_KEEP_FORMATTING=)
found=$("${man_env[@]}" LANG=ko_KR.UTF-8 man -w icvconv 2>&1) || true
[ "$found" = "$ko_page" ] || fail "man -w icvconv under ko_KR.UTF-8: \`$found', not $ko_page"
found=$("${man_env[@]}" LANG=C man -w icvconv 2>&1) || true
[ "$found" = "$en_page" ] || fail "man -w icvconv under C: \`$found', not $en_page"

# The Korean page reads without a warning from the formatter, and in Korean.
if [ -f "$ko_page" ]; then
    "${man_env[@]}" LANG=ko_KR.UTF-8 MANWIDTH=80 man --warnings -l "$ko_page" > "$work/ko.txt" 2> "$work/ko.warnings" ||
        fail "man -l ${ko_page#"$stage"} failed: $(cat "$work/ko.warnings")"
    [ ! -s "$work/ko.warnings" ] || fail "the Korean page has warnings: $(cat "$work/ko.warnings")"
    grep -q '^설명' "$work/ko.txt" || fail "the Korean page does not read as Korean: $(head -5 "$work/ko.txt")"
fi

finish "the Korean catalogue and manual page are installed where gettext and man find them"
