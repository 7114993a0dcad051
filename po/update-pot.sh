#!/usr/bin/env bash
# Writes the template of icvconv's messages, po/icvconv.pot, from the
# sources: every string marked _("..."), with the comments
# that start "TRANSLATORS:" above it.  Locations name the file only, so
# that the template changes when a message does, not when a line moves.
#   po/update-pot.sh [OUT]      (default po/icvconv.pot)
# The build target icvconv-pot runs it; tests/l10n/catalogue_test.sh checks
# that the committed template is what it writes.  A template whose messages
# have not changed is left as it is, date and all, so that running the target
# changes no file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/po/icvconv.pot}
version=$(sed -n 's/^project(icv VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
cd "$root"
new=$(mktemp)
trap 'rm -f "$new"' EXIT
sources=$(find icvconv \( -name '*.cpp' -o -name '*.hpp' \) | LC_ALL=C sort)
# shellcheck disable=SC2086
xgettext --language=C++ --from-code=UTF-8 --keyword=_ \
  --add-comments=TRANSLATORS: --add-location=file --sort-by-file \
  --package-name=icvconv --package-version="$version" \
  --msgid-bugs-address="icv developers" \
  -o "$new" $sources
if [ -f "$out" ] && diff -q -I '^"POT-Creation-Date:' "$out" "$new" > /dev/null; then
  exit 0
fi
cat "$new" > "$out"
