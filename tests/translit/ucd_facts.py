#!/usr/bin/env python3
"""Print the character-database facts that translit_test checks the
transliteration library against, one code point a line:

    CODEPOINT;CATEGORY;NFD;NFKD;NAME

code points in hex, NFD and NFKD as space-separated hex values.  NAME is given
only for Hangul letters and jamo (empty otherwise).  Letters (but modifier
letters) and digits whose decompositions are themselves are left out: nothing can be said about them
but that they have no stand-in.
"""

import sys
import unicodedata


def hexes(text):
    return " ".join(f"{ord(c):X}" for c in text)


def main():
    out = sys.stdout
    out.write(f"# unicodedata {unicodedata.unidata_version}\n")
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        ch = chr(cp)
        cat = unicodedata.category(ch)
        if cat in ("Cn", "Co"):
            continue
        nfd = unicodedata.normalize("NFD", ch)
        nfkd = unicodedata.normalize("NFKD", ch)
        name = unicodedata.name(ch, "")
        hangul = name.startswith("HANGUL ") and not name.startswith("HANGUL SYLLABLE")
        if nfd == ch and nfkd == ch and cat[0] in "LN" and cat != "Lm" and not hangul:
            continue
        out.write(f"{cp:X};{cat};{hexes(nfd)};{hexes(nfkd)};{name if hangul else ''}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
