#!/usr/bin/env bash
# icvconv's catalogues against its sources:
#   - po/icvconv.pot is what po/update-pot.sh writes from the sources now,
#     and po/update-pot.sh leaves it as it is (its date too);
#   - each po/<lang>.po of po/LINGUAS compiles with `msgfmt --check` (its
#     format directives match the messages') and converts to the legacy
#     code set of its language (Korean: EUC-KR), so that gettext can give it
#     to a user of such a locale whole;
#   - it translates every message of the sources (msgcmp), and holds none
#     that the sources no longer use.
# Each failure names the messages, so that a translator knows what to do.
# Usage: catalogue_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
source "$(dirname "$0")/../support/failures.sh"

# The header's date is the only line allowed to differ.
pot="$work/icvconv.pot"
bash "$source/po/update-pot.sh" "$pot"
if ! diff -u -I '^"POT-Creation-Date:' "$source/po/icvconv.pot" "$pot" > "$work/pot.diff"; then
    fail "po/icvconv.pot is not what the sources give; run \`cmake --build build --target icvconv-pot':"
    cat "$work/pot.diff"
else
    # A current template is left as it is, date and all: the target that
    # regenerates it changes no file when no message changed.
    cp "$source/po/icvconv.pot" "$work/current.pot"
    bash "$source/po/update-pot.sh" "$work/current.pot"
    cmp -s "$source/po/icvconv.pot" "$work/current.pot" ||
        fail "po/update-pot.sh rewrote a template whose messages had not changed: $(diff "$source/po/icvconv.pot" "$work/current.pot" | head -5)"
fi

# Prints the msgids of a catalogue's entries, one message a paragraph (the
# tools write no file where no entry is left).
msgids() {
    [ -s "$1" ] || return 0
    msgexec -i "$1" bash -c 'printf "    %s\n\n" "$MSGEXEC_MSGID" | sed "2,\$s/^/    /"' | sed '/^ *$/d'
}

legacy_of() { case $1 in ko) echo EUC-KR ;; *) echo "" ;; esac; }

while read -r lang; do
    case $lang in ''|'#'*) continue ;; esac
    po="$source/po/$lang.po"
    [ -f "$po" ] || { fail "po/LINGUAS names $lang, and po/$lang.po is missing"; continue; }
    msgfmt --check -o /dev/null "$po" 2> "$work/$lang.check" ||
        fail "po/$lang.po does not pass \`msgfmt --check': $(cat "$work/$lang.check")"
    legacy=$(legacy_of "$lang")
    if [ -n "$legacy" ] && ! msgconv -t "$legacy" -o /dev/null "$po" 2> "$work/$lang.conv"; then
        fail "po/$lang.po has text that $legacy cannot hold: $(cat "$work/$lang.conv")"
    fi

    # Merged with the template, without guessing: what the sources use and
    # the catalogue does not translate comes out untranslated (or fuzzy,
    # where the catalogue marks it so), what it holds and the sources do
    # not use comes out obsolete.
    merged="$work/$lang.merged.po"
    msgmerge --quiet --no-fuzzy-matching -o "$merged" "$po" "$pot"
    msgattrib --untranslated --no-obsolete -o "$work/$lang.missing.po" "$merged"
    msgattrib --only-fuzzy --no-obsolete -o "$work/$lang.fuzzy.po" "$merged"
    msgattrib --only-obsolete -o "$work/$lang.obsolete.po" "$merged"
    if ! msgcmp "$po" "$pot" > "$work/$lang.msgcmp" 2>&1; then
        fail "po/$lang.po lacks translations of messages that the sources use (msgcmp); translate these msgids:"
        msgids "$work/$lang.missing.po"
        msgids "$work/$lang.fuzzy.po"
    fi
    if [ -s "$work/$lang.obsolete.po" ]; then
        # Obsolete entries are commented out (#~); turn them back for msgexec.
        sed 's/^#~ \{0,1\}//' "$work/$lang.obsolete.po" > "$work/$lang.obsolete.plain.po"
        fail "po/$lang.po holds messages that the sources no longer use; remove these msgids:"
        msgids "$work/$lang.obsolete.plain.po"
    fi
done < "$source/po/LINGUAS"

finish "icvconv's catalogues match its sources"
