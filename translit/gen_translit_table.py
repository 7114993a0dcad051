#!/usr/bin/env python3
"""Generate translit/translit_table.inc, the data of cjkv_translit.so.1.

The library is asked for a stand-in whenever a character has no JOHAP92 form.
Every entry here comes from one of a few rules, tried in this order for each
code point that JOHAP92 lacks; the first rule that yields a sequence of at most
eight values, all of them representable in JOHAP92, wins:

  1. NEAREST: a short hand-kept list (below), each with its reason: the cells
     that our table keys under another code point than the published mapping,
     the two characters added to KS X 1001 later, and a few typographic
     characters with an obvious ASCII or JOHAP92 stand-in.
  2. Canonical decomposition (full NFD) with the combining marks dropped:
     letters with diacritics become their base letters (U+00E9 -> 'e',
     U+00C5 -> 'A', U+0151 -> 'o').
  3. Compatibility decomposition (full NFKD, Hangul syllables kept whole) with
     the combining marks dropped: ligatures, super/subscripts, width variants,
     circled and squared forms, fractions.
     In 2 and 3 a value of the decomposition that JOHAP92 lacks may be replaced
     by its own single-character stand-in from rules 1, 4, 5 or 6 (U+2044
     FRACTION SLASH inside a vulgar fraction becomes '/').  A decomposition
     that holds U+0338 COMBINING LONG SOLIDUS OVERLAY is never used: dropping
     that mark turns "not less than" into "less than".
  4. The wide form stands in for its narrow original: a JOHAP92 character whose
     decomposition is <wide> X serves for X (U+00A2 -> U+FFE0).
  5. Conjoining Hangul jamo (as in NFD text) become the Hangul letter of the
     same name: HANGUL JONGSEONG KIYEOK -> HANGUL LETTER KIYEOK.
  6. By general category: space separators become ' ', dash punctuation '-'.
  7. Combining marks of the diacritical-mark blocks become nothing: the base
     letter before them has already been written.

The set of JOHAP92 characters is ASCII, the Hangul syllables U+AC00-U+D7A3,
the user-defined row U+F700-U+F7BB and the code points of the Johab pair table
as tools/gen_johab_tables.py builds it from the same EUC-KR charmap (its
cells read differently, its later additions left out, the old Hangul syllable
code points U+3400-U+3D2D added).  No stand-in uses those old syllable code
points or the user-defined row: written out, they are other characters than
the ones meant.

Python's unicodedata is the character database; its version is written into
the output, so that a regenerated table that differs shows why.

Usage:
  gen_translit_table.py [--charmap EUC-KR.gz] [-o translit_table.inc]
  gen_translit_table.py --check [--charmap EUC-KR.gz] [-o translit_table.inc]
"""

import argparse
import os
import re
import sys
import unicodedata
from pathlib import Path

# The pair table's generator is the one home of the JOHAP92 repertoire: the
# cells it reads differently and those it leaves out.  Imported without
# leaving a bytecode cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import gen_johab_tables as johab  # noqa: E402

MAX_VALUES = 8  # the engine's transliteration area holds 8 UCS-4 values

DEFAULT_CHARMAP = str(johab.DEFAULT_CHARMAP)

# KS X 1001 cells that our table keys under another code point than the
# published mapping: published code point -> the code point we use.
MOVED_CELLS = {published: ours for ours, published, _why in johab.DEVIATIONS.values()}


def s(text):
    return tuple(ord(c) for c in text)


# Rule 1.  Each stand-in with its reason.
NEAREST = {
    # The published code points of the moved cells: the character the cell
    # holds in our table is the one the text meant (a soft hyphen, too, is
    # only shown at a line break, where it is a short dash).  U+FF5E is moved
    # and a target at once; it keeps a form and never gets here.
    **{old: (new,) for old, new in MOVED_CELLS.items()},
    # The later additions, spelt out as they usually are in plain text.
    0x20AC: s("EUR"), 0x00AE: s("(R)"),
    0x00A9: s("(C)"),
    # The won sign: KS X 1001 has it only as the fullwidth form.
    0x20A9: (0xFFE6,),
    # Low and reversed quotation marks that KS X 1001 lacks.
    0x201A: s("'"), 0x201B: s("'"), 0x201E: s('"'), 0x201F: s('"'),
    0x2039: s("<"), 0x203A: s(">"), 0x02BC: s("'"),
    # CJK double prime quotation marks: the curly quotes KS X 1001 has.
    0x301D: (0x201C,), 0x301E: (0x201D,), 0x301F: (0x201D,),
    # Wave dashes: the tilde cell of row 1.
    0x301C: (0xFF5E,), 0x3030: (0xFF5E,),
    # Dots used as bullets and the midline ellipsis.
    0x2022: (0x30FB,), 0x2027: (0x30FB,), 0x2219: (0x30FB,),
    0x22EF: (0x2026,),
    # The minus sign: KS X 1001 has only the fullwidth hyphen-minus, which
    # reads as a dash, so the ASCII one.
    0x2212: s("-"),
    # Slashes of fractions and division.
    0x2044: s("/"), 0x2215: s("/"),
    # Invisible format characters: nothing to show, so nothing to write.
    0x200B: (), 0x200C: (), 0x200D: (), 0x200E: (), 0x200F: (),
    0x202A: (), 0x202B: (), 0x202C: (), 0x202D: (), 0x202E: (),
    0x2060: (), 0x2061: (), 0x2062: (), 0x2063: (), 0x2064: (),
    0xFEFF: (),
}

# Rule 7: the blocks whose nonspacing marks are diacritics of a base letter.
DIACRITIC_BLOCKS = [
    (0x0300, 0x036F),  # Combining Diacritical Marks
    (0x1AB0, 0x1AFF),  # Combining Diacritical Marks Extended
    (0x1DC0, 0x1DFF),  # Combining Diacritical Marks Supplement
    (0x20D0, 0x20FF),  # Combining Diacritical Marks for Symbols
    (0xFE20, 0xFE2F),  # Combining Half Marks
]

NEGATION_MARK = 0x0338

HANGUL_BASE, HANGUL_END = 0xAC00, 0xD7A3
L_BASE, V_BASE, T_BASE = 0x1100, 0x1161, 0x11A7
L_COUNT, V_COUNT, T_COUNT = 19, 21, 28


def johap92_set(charmap_path):
    """Code points that JOHAP92 represents in this module, and those of them
    that a stand-in may use."""
    try:
        pairs = johab.build_pairs(johab.read_charmap(charmap_path))
    except OSError as e:
        sys.exit(f"{charmap_path}: {e.strerror or e}")
    old_syllables = set(range(0x3400, 0x3D2E))
    # Written out, U+3400-U+3D2D become Hangul syllables (their code points
    # in Unicode 1.1) and the user-defined row is private use: both stay
    # out of every stand-in, so a stand-in never turns into another letter.
    out = set(range(0x80))
    out |= set(range(HANGUL_BASE, HANGUL_END + 1))
    out |= {u for u, _code, _where in pairs} - old_syllables
    rep = out | old_syllables | set(range(0xF700, 0xF7BC))
    return frozenset(rep), frozenset(out)


def is_mark(cp):
    return unicodedata.category(chr(cp)).startswith("M")


def compose_hangul(seq):
    """Recompose conjoining jamo into syllables, as NFC would, and nothing else."""
    out = []
    for cp in seq:
        if out:
            last = out[-1]
            if L_BASE <= last < L_BASE + L_COUNT and V_BASE <= cp < V_BASE + V_COUNT:
                out[-1] = HANGUL_BASE + ((last - L_BASE) * V_COUNT + (cp - V_BASE)) * T_COUNT
                continue
            if (HANGUL_BASE <= last <= HANGUL_END and (last - HANGUL_BASE) % T_COUNT == 0
                    and T_BASE < cp < T_BASE + T_COUNT):
                out[-1] = last + (cp - T_BASE)
                continue
        out.append(cp)
    return out


def decomposition(cp, form):
    seq = [ord(c) for c in unicodedata.normalize(form, chr(cp))]
    return compose_hangul(seq)


def wide_originals(rep, usable):
    """Rule 4: X -> the JOHAP92 character whose decomposition is <wide> X."""
    out = {}
    for w in sorted(usable):
        d = unicodedata.decomposition(chr(w)).split()
        if len(d) == 2 and d[0] == "<wide>":
            x = int(d[1], 16)
            if x not in rep:
                out.setdefault(x, (w,))
    return out


def jamo_letter(cp, usable):
    """Rule 5: a conjoining jamo -> the Hangul letter of the same name."""
    name = unicodedata.name(chr(cp), "")
    m = re.match(r"HANGUL (CHOSEONG|JUNGSEONG|JONGSEONG) (.+)$", name)
    if not m:
        return None
    try:
        letter = ord(unicodedata.lookup("HANGUL LETTER " + m.group(2)))
    except KeyError:
        return None
    return (letter,) if letter in usable else None


def by_category(cp):
    """Rule 6 for spaces and dashes; rule 7 for diacritical marks."""
    cat = unicodedata.category(chr(cp))
    if cat == "Zs":
        return (0x20,)
    if cat == "Pd":
        return (0x2D,)
    if cat == "Mn" and any(lo <= cp <= hi for lo, hi in DIACRITIC_BLOCKS):
        return ()
    return None


def build(rep, usable):
    """Code point -> stand-in, for every code point outside rep that a rule
    covers; stand-ins use only values of usable."""
    wide = wide_originals(rep, usable)

    def single(cp):
        """The stand-in of one value, from the rules that need no decomposition."""
        if cp in NEAREST:
            return NEAREST[cp]
        if cp in wide:
            return wide[cp]
        jamo = jamo_letter(cp, usable)
        if jamo is not None:
            return jamo
        return by_category(cp)

    def from_decomposition(cp, form):
        seq = decomposition(cp, form)
        if seq == [cp] or NEGATION_MARK in seq:
            return None
        out = []
        for v in seq:
            if is_mark(v):
                continue
            if v in usable:
                out.append(v)
                continue
            sub = single(v)
            if sub is None:
                return None
            out.extend(sub)
        # A decomposition that is all marks is no letter; rule 7 covers the
        # plain marks.
        return tuple(out) if out else None

    table = {}
    for cp in range(0x110000):
        if cp in rep or 0xD800 <= cp <= 0xDFFF:
            continue
        if unicodedata.category(chr(cp)) in ("Cn", "Co", "Cs"):
            continue
        if cp in NEAREST:
            result = NEAREST[cp]
        else:
            result = from_decomposition(cp, "NFD")
            if result is None:
                result = from_decomposition(cp, "NFKD")
            if result is None:
                result = single(cp)
        if result is None or len(result) > MAX_VALUES:
            continue
        if not all(v in usable for v in result):
            sys.exit(f"U+{cp:04X}: stand-in {result} is not all JOHAP92")
        table[cp] = result
    return table


def render(table, command):
    values = []
    where = {}
    entries = []
    for cp in sorted(table):
        seq = table[cp]
        if seq not in where:
            where[seq] = len(values)
            values.extend(seq)
        entries.append((cp, where[seq] if seq else 0, len(seq)))
    if len(values) > 0xFFFF:
        sys.exit("output values overflow the 16-bit offsets")
    if any(v > 0xFFFF for v in values):
        sys.exit("an output value lies outside the BMP")
    lines = [
        f"// Generated by `{command}`; do not edit.",
        f"// Character data: Python {sys.version_info.major}.{sys.version_info.minor}"
        f" unicodedata {unicodedata.unidata_version}.",
        f"// {len(entries)} entries, {len(values)} output values.",
        "",
        "inline constexpr translit_entry translit_entries[] = {",
    ]
    for cp, off, n in entries:
        name = unicodedata.name(chr(cp), "")
        lines.append(f"    {{0x{cp:05X}, {off}, {n}}},  // {name}")
    lines.append("};")
    lines.append("")
    lines.append("inline constexpr uint16_t translit_values[] = {")
    for i in range(0, len(values), 8):
        chunk = ", ".join(f"0x{v:04X}" for v in values[i:i + 8])
        lines.append(f"    {chunk},")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--charmap", default=DEFAULT_CHARMAP)
    ap.add_argument("-o", "--output", default=os.path.join(here, "translit_table.inc"))
    ap.add_argument("--check", action="store_true",
                    help="regenerate in memory; exit 1 if the file differs")
    args = ap.parse_args()

    command = "python3 translit/gen_translit_table.py"
    if args.charmap != DEFAULT_CHARMAP:
        command += f" --charmap {args.charmap}"
    text = render(build(*johap92_set(args.charmap)), command)
    if args.check:
        output = Path(args.output)
        return johab.check({output.name: text}, output.parent, command)
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
