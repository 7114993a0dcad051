#!/usr/bin/env python3
"""Generates the KS X 1001 pair tables of the JOHAP92 encoding.

    modules/utf2njh_tbl.inc  {code point, Johab code}, 8,224 pairs by code point
    modules/njh2utf_tbl.inc  {Johab code, code point}, 5,874 pairs by Johab code
    encodings/johap92_cells.inc  which codes of the symbol and Hanja rows with
                             an ASCII trail byte stand for a character, the
                             reader's answer whatever table its module carries
    icvconv/johab_moved_cells.inc  the cells JOHAP92 reads as other characters
                             than the charmap, for icvconv's hint

The source is the published KS X 1001 to Unicode mapping as the C library
ships it, the EUC-KR charmap (Debian's `locales`), in which a character at
row r, cell c (both 1-94) has the bytes 0xA0 + r, 0xA0 + c.  Everything else
-- which rows count, the ten cells read differently, the Johab code of a row
and cell, the Hangul syllables' codes -- is a rule written down below.

    python3 tools/gen_johab_tables.py            rewrite the four files
    python3 tools/gen_johab_tables.py --check    exit 1 if they are stale

Standard library only, so that the check runs wherever CMake finds Python.
"""

import argparse
import difflib
import gzip
import re
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DEFAULT_CHARMAP = Path("/usr/share/i18n/charmaps/EUC-KR.gz")
COMMAND = "python3 tools/gen_johab_tables.py"
# The code set these tables are of, as the host names it: icvconv gives the
# moved cells' hint on a conversion into it.
CODE_SET = "JOHAP92"

UTF2NJH_LEN = 8224  # KS X 1001 less its later additions
NJH2UTF_LEN = 5874  # rows 1-12 (986) and 42-93 (4,888)

SYMBOL_ROWS = range(1, 13)   # symbols and letters, the Hangul letters in row 4
SYLLABLE_ROWS = range(16, 41)  # the 2,350 precomposed Hangul syllables
HANJA_ROWS = range(42, 94)

# Cells that the charmap carries but that are not part of the 1992 code this
# encoding implements: later editions of KS X 1001 filled them, and a Johab
# writer of 1992 text must not claim them.
#   2-70 EURO SIGN and 2-71 REGISTERED SIGN: added in 1998;
#   2-72 CIRCLED HANGUL IEUNG U (U+327E): added in 2002.
LATER_ADDITIONS = {(2, 70): 0x20AC, (2, 71): 0x00AE, (2, 72): 0x327E}

# Cells whose code point here differs from the charmap's:
#   (row, cell): (code point here, code point in the charmap, reason).
# These readings go by what the glyph is used for in Korean text, where the
# published mapping goes by its shape; they are the readings this encoding
# has always written, and text converted earlier must keep its codes.
# The charmap value is recorded too, so that a charmap that changes under us
# stops the generator instead of silently moving a cell.  Each charmap value
# that is replaced is left with no Johab form at all (a code point cannot key
# two cells, and a second home for it would make the reverse table
# ambiguous).  translit/gen_translit_table.py imports this list and the
# built pairs; the tests keep their own in tests/support/ksx1001.hpp.
DEVIATIONS = {
    (1, 4): (0x30FB, 0x00B7,
             "a full-width centred dot of CJK typesetting; the narrow Latin "
             "MIDDLE DOT is the wrong width, KATAKANA MIDDLE DOT is the "
             "full-width dot CJK text uses"),
    (1, 9): (0x2013, 0x00AD,
             "a visible short dash; SOFT HYPHEN is an invisible format "
             "control that renderers drop, so the dash would vanish"),
    (1, 10): (0x2014, 0x2015,
              "the long dash of running text, which keyboards and word "
              "processors produce as EM DASH, not HORIZONTAL BAR"),
    (1, 11): (0x2016, 0x2225,
              "the double bar of punctuation, between the dashes and the "
              "backslash, not the mathematical relation PARALLEL TO"),
    (1, 13): (0xFF5E, 0x223C,
              "the wave dash of Korean text; input methods produce "
              "FULLWIDTH TILDE for it, TILDE OPERATOR is a math operator"),
    (1, 76): (0x00AB, 0x226A,
              "double angle marks written as quotation marks, so the "
              "guillemet rather than the relation MUCH LESS-THAN"),
    (1, 77): (0x00BB, 0x226B,
              "the closing guillemet, the pair of 1-76"),
    (2, 6): (0x02DC, 0xFF5E,
             "it stands among the spacing accents of row 2 (acute 2-5, caron "
             "2-7), so SMALL TILDE; FULLWIDTH TILDE now keys 1-13"),
    (2, 16): (0x2236, 0x02D0,
              "the colon of ratios among the mathematical signs (contour "
              "integral and sum follow), not a phonetic length mark"),
    (2, 33): (0x25C9, 0x2299,
              "a dot in a circle among row 2's geometric shapes (diamonds, "
              "squares and half-black circles follow), so FISHEYE, not the "
              "mathematical CIRCLED DOT OPERATOR"),
}

CHARMAP_LINE = re.compile(
    r"^<U([0-9A-Fa-f]{4,8})>\s+/x([0-9A-Fa-f]{2})/x([0-9A-Fa-f]{2})\s")


def read_charmap(path):
    """The charmap's two-byte entries as {(row, cell): code point}."""
    cells = {}
    with gzip.open(path, "rt", encoding="ascii", errors="strict") as f:
        for line in f:
            m = CHARMAP_LINE.match(line)
            if m is None:
                continue
            code_point = int(m.group(1), 16)
            lead, trail = int(m.group(2), 16), int(m.group(3), 16)
            if not (0xA1 <= lead <= 0xFE and 0xA1 <= trail <= 0xFE):
                sys.exit(f"{path}: unexpected EUC-KR code {lead:02X}{trail:02X}")
            key = (lead - 0xA0, trail - 0xA0)
            if key in cells:
                sys.exit(f"{path}: cell {key[0]}-{key[1]} listed twice")
            cells[key] = code_point
    return cells


def johab_of_cell(row, cell):
    """The Johab code of a symbol or Hanja cell (annex 3 of KS C 5601-1992).

    Two rows share a lead byte: rows 1-12 lead 0xD9 + (r - 1) / 2, rows 42-93
    lead 0xE0 + (r - 42) / 2.  The first row of a pair takes the trail bytes
    0x31-0x7E and 0x91-0xA0 (c + 0x30, then c + 0x42 from cell 79, skipping
    0x7F-0x90 as every Johab trail byte does), the second 0xA1-0xFE (c + 0xA0).
    1-1 -> 0xD931, 2-14 -> 0xD9AE, 4-1 -> 0xDAA1, 42-1 -> 0xE031.
    """
    assert 1 <= cell <= 94
    if row in SYMBOL_ROWS:
        lead, first = 0xD9 + (row - 1) // 2, row % 2 == 1
    elif row in HANJA_ROWS:
        lead, first = 0xE0 + (row - 42) // 2, row % 2 == 0
    else:
        raise AssertionError(f"row {row} has no cell rule")
    if first:
        trail = cell + 0x30 if cell <= 78 else cell + 0x42
    else:
        trail = cell + 0xA0
    return lead << 8 | trail


def syllable_code(u):
    """The Johab code of the syllable U+AC00 + S.

    L = S / 588, V = S % 588 / 28, T = S % 28 pack as
    0x8000 | initial << 10 | medial << 5 | final, with the codes skipping the
    field values Johab reserves: initial L + 2; medial V + 3, + 5, + 7, + 9
    for V in 0-4, 5-10, 11-16, 17-20; final 1 for none, T + 1 for 1-16, T + 2
    for 17-27.  U+AC00 -> 0x8861, U+AC11 -> 0x8873, U+D7A3 -> 0xD3BD.
    """
    s = u - 0xAC00
    assert 0 <= s < 11172
    l, v, t = s // 588, s % 588 // 28, s % 28
    medial = v + (3 if v < 5 else 5 if v < 11 else 7 if v < 17 else 9)
    final = 1 if t == 0 else t + 1 if t < 17 else t + 2
    return 0x8000 | (l + 2) << 10 | medial << 5 | final


def build_pairs(cells):
    """[(code point, Johab code, comment)] for utf2njh_tbl, sorted."""
    pairs = []

    for (row, cell), (ours, published, _reason) in DEVIATIONS.items():
        if cells.get((row, cell)) != published:
            sys.exit(f"charmap cell {row}-{cell} is not U+{published:04X}; "
                     "review the deviations")
    for (row, cell), published in LATER_ADDITIONS.items():
        if cells.get((row, cell)) not in (None, published):
            sys.exit(f"charmap cell {row}-{cell} is not U+{published:04X}")

    for (row, cell), code_point in cells.items():
        if row in SYMBOL_ROWS or row in HANJA_ROWS:
            if (row, cell) in LATER_ADDITIONS:
                continue
            if (row, cell) in DEVIATIONS:
                code_point = DEVIATIONS[row, cell][0]
            pairs.append((code_point, johab_of_cell(row, cell), f"{row}-{cell}"))

    # KS X 1001 lists its syllables in Unicode order.  Unicode 1.1 had them,
    # in that order, at U+3400 onwards (the block Unicode 2.0 moved and
    # filled up to U+AC00-U+D7A3); text of that time still reaches us under
    # the old code points, so the i-th syllable is keyed by U+3400 + i and
    # gets the Johab code of its current code point.  U+AC00-U+D7A3 itself
    # is converted by arithmetic and stays out of the table.
    syllables = sorted((rc, u) for rc, u in cells.items() if rc[0] in SYLLABLE_ROWS)
    previous = 0
    for i, ((row, cell), u) in enumerate(syllables):
        if not (0xAC00 <= u <= 0xD7A3 and u > previous):
            sys.exit(f"charmap cell {row}-{cell} (U+{u:04X}) breaks the "
                     "syllables' Unicode order")
        previous = u
        pairs.append((0x3400 + i, syllable_code(u), f"{row}-{cell} U+{u:04X}"))

    pairs.sort()
    check_pairs(pairs)
    return pairs


def check_pairs(pairs):
    """What the encoding's binary search and writer rely on."""
    def fail(why):
        sys.exit(f"generated table is wrong: {why}")

    if len(pairs) != UTF2NJH_LEN:
        fail(f"{len(pairs)} pairs, not {UTF2NJH_LEN}")
    if len({p[0] for p in pairs}) != len(pairs):
        fail("a code point keys two cells")
    if len({p[1] for p in pairs}) != len(pairs):
        fail("two code points share a Johab code")
    for u, code, where in pairs:
        # Below 0x80, in the syllable block or the private use area the
        # encoding answers before it searches, so such a pair would be dead.
        if u < 0x80 or u > 0xFFFF or 0xAC00 <= u <= 0xD7A3 or 0xE000 <= u <= 0xF8FF:
            fail(f"{where}: U+{u:04X} cannot be reached by the search")
        lead, trail = code >> 8, code & 0xFF
        if not (0x8861 <= code <= 0xF9FE) or lead == 0xD8:
            fail(f"{where}: 0x{code:04X} is outside the Johab table ranges")
        if lead > 0xD3 and not (0x31 <= trail <= 0x7E or 0x91 <= trail <= 0xFE):
            fail(f"{where}: trail byte of 0x{code:04X}")


def reverse_pairs(pairs):
    """njh2utf_tbl: the symbol and Hanja pairs turned round, by Johab code.

    The syllables are left out: a reader turns every syllable code into
    U+AC00-U+D7A3 by arithmetic, never into the old U+3400 keys.
    """
    reverse = sorted((code, u, where) for u, code, where in pairs if code >> 8 >= 0xD9)
    if len(reverse) != NJH2UTF_LEN:
        sys.exit(f"generated reverse table has {len(reverse)} pairs, not {NJH2UTF_LEN}")
    return reverse


def render(name, description, pairs):
    lines = [
        f"// Generated by `{COMMAND}` from the EUC-KR charmap; do not edit.",
        f"// {name}: {description}.",
    ]
    lines += [f"{{0x{a:04X}, 0x{b:04X}}}, // {where}" for a, b, where in pairs]
    return "\n".join(lines) + "\n"


FIRST_ROW_LEAD, LAST_ROW_LEAD = 0xD9, 0xF9


def render_cells(reverse):
    """johap92_cells.inc: for each lead byte of the symbol and Hanja rows,
    two 64-bit words whose bit trail - 0x31 (word 0 for 0x31-0x70, word 1 for
    0x71-0x7E) is set when that code stands for a character.  These codes
    end before their trail byte when they stand for none, so the reader must
    know them without the reading table, which only one module carries."""
    words = {lead: [0, 0] for lead in range(FIRST_ROW_LEAD, LAST_ROW_LEAD + 1)}
    for code, _u, _where in reverse:
        lead, trail = code >> 8, code & 0xFF
        if trail < 0x80:
            bit = trail - 0x31
            words[lead][bit // 64] |= 1 << (bit % 64)
    lines = [
        f"// Generated by `{COMMAND}` from the EUC-KR charmap; do not edit.",
        f"// Codes 0x{FIRST_ROW_LEAD:02X}31-0x{LAST_ROW_LEAD:02X}7E that stand for a character: per lead byte,",
        "// bit trail - 0x31 of two words (0x31-0x70, 0x71-0x7E).",
    ]
    lines += [f"{{0x{w[0]:016X}, 0x{w[1]:016X}}}, // 0x{lead:02X}" for lead, w in words.items()]
    return "\n".join(lines) + "\n"


def render_moved(pairs):
    """The cells read differently, by the charmap's code point: that code
    point, the one this encoding has for the cell, and the cell's Johab
    code; with the code set's name, for icvconv's messages about the
    charmap's code points on a conversion into it.  Definitions for a file
    that has defined `moved_cell` (icvconv/convert.cpp)."""
    code_of = {u: code for u, code, _where in pairs}
    rows = sorted((published, ours, code_of[ours], f"{row}-{cell}")
                  for (row, cell), (ours, published, _reason) in DEVIATIONS.items())
    lines = [
        f"// Generated by `{COMMAND}` from its list of deviations; do not edit.",
        f"// The cells that {CODE_SET} reads as other characters than the charmap:",
        f"// {{charmap code point, code point here, Johab code}}, {len(rows)} cells.",
        f'constexpr char moved_cells_code_set[] = "{CODE_SET}";',
        "constexpr moved_cell moved_cells[] = {",
    ]
    lines += [f"    {{0x{a:04X}, 0x{b:04X}, 0x{c:04X}}}, // {where}" for a, b, c, where in rows]
    lines.append("};")
    return "\n".join(lines) + "\n"


def generate(charmap):
    """{path below the repository: contents} of the generated files."""
    pairs = build_pairs(read_charmap(charmap))
    reverse = reverse_pairs(pairs)
    return {
        "icvconv/johab_moved_cells.inc": render_moved(pairs),
        "modules/utf2njh_tbl.inc": render(
            "utf2njh_tbl", f"{{code point, Johab code}}, {len(pairs)} pairs by code point",
            pairs),
        "modules/njh2utf_tbl.inc": render(
            "njh2utf_tbl", f"{{Johab code, code point}}, {NJH2UTF_LEN} pairs by Johab code",
            reverse),
        "encodings/johap92_cells.inc": render_cells(reverse),
    }


def check(files, out_dir, command=COMMAND):
    """Compares generated {file name: contents} with the files in out_dir;
    shows how a stale file differs and returns 1 when any is, else 0.  The
    transliteration table's generator checks its file through this too."""
    stale = 0
    for name, wanted in files.items():
        path = out_dir / name
        try:
            have = path.read_text(encoding="utf-8")
        except OSError as e:
            print(f"{path}: {e.strerror}", file=sys.stderr)
            stale += 1
            continue
        if have == wanted:
            continue
        stale += 1
        diff = list(difflib.unified_diff(have.splitlines(), wanted.splitlines(),
                                         f"{name} (checked in)", f"{name} (generated)",
                                         n=0, lineterm=""))
        changed = sum(1 for d in diff if d[:1] in "+-" and d[:3] not in ("+++", "---"))
        print(f"{path} differs from the generator's output: {changed} lines changed",
              file=sys.stderr)
        for d in diff[:24]:
            print("  " + d, file=sys.stderr)
        if len(diff) > 24:
            print(f"  ... {len(diff) - 24} more diff lines", file=sys.stderr)
    if stale:
        print(f"run `{command}` to regenerate", file=sys.stderr)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--charmap", type=Path, default=DEFAULT_CHARMAP,
                        help=f"the gzipped EUC-KR charmap (default {DEFAULT_CHARMAP})")
    parser.add_argument("--output-dir", type=Path, default=REPO,
                        help="the tree the files live in, below modules/, encodings/ and icvconv/ "
                             "(default: the repository)")
    parser.add_argument("--check", action="store_true",
                        help="compare with the files instead of writing them")
    args = parser.parse_args()

    try:
        files = generate(args.charmap)
    except OSError as e:
        sys.exit(f"{args.charmap}: {e.strerror or e}")
    if args.check:
        return check(files, args.output_dir)
    for name, text in files.items():
        (args.output_dir / name).write_text(text, encoding="ascii")
    return 0


if __name__ == "__main__":
    sys.exit(main())
