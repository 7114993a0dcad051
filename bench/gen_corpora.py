#!/usr/bin/env python3
"""Writes the benchmark corpora into a directory (the build tree, never the
repository): the same bytes on every run, from a fixed seed.

  korean.txt  Korean prose: syllables drawn with a Zipf-like frequency over a
              ranked list of common syllables, a long tail over the 2,350
              syllables of KS X 1001, particles and endings after words.
  ascii.txt   English-like ASCII text without backslash (the C library's
              Johab converter writes 0x5C for the WON SIGN, not for '\\').
  hanja.txt   the Korean prose with about 10 % of its characters replaced by
              Hanja and KS X 1001 symbols.
  lines.txt   100,000 short lines of mixed Korean and ASCII.
  big.txt     (with --big N) the Korean prose repeated to at least N MiB.

Every Hanja and symbol used is one that this module's table and the C
library's "JOHAB" converter write as the same two bytes, so that both sides
of the benchmark must produce identical output.

Usage: gen_corpora.py OUTDIR [--size MIB] [--big MIB]
"""
import argparse
import ctypes
import ctypes.util
import itertools
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "modules", "utf2njh_tbl.inc")
SEED = 20260

# Common syllables of Korean running text, most frequent first (particles,
# endings and the commonest Sino-Korean morphemes).
COMMON = (
    "이다는에의가을고하지기서리사로도한자어수일대나으인시아니해전정들게장주상부스구적요"
    "라보제우경거원만성연소내면여국중무위조비관신화동과문공물미회생행마세개분오실학르러음"
    "선계용치발방할진된모식결있것없았었했데까며터때말문제년월후날집손눈길속님명점간강개"
    "그저우리너무많좋알같씨들오늘더또잘못되든받살알려놓던왔갔쓰드림보겠습니다까요죠네")
PARTICLES = ["은", "는", "이", "가", "을", "를", "에", "의", "로", "에서", "와", "과",
             "도", "하고", "에게", "까지", "부터", "만"]
ENDINGS = ["다.", "었다.", "했다.", "습니다.", "어요.", "지요?", "니다.", "고,", "며,", "는데,"]
ENGLISH = ("the of and to in is was that for it with as his on be at by had are but from "
           "not have this which or one you were her all she there would their we him been "
           "has when who will more no if out so said what up its about into than them can "
           "only other new some could time these two may then do first any my now such like "
           "our over man me even most made after also did many before must through back "
           "years where much your way well down should because each just those people how "
           "too little state good very make world still own see men work long get here "
           "between both life being under never day same another know while last might us "
           "great old year off come since against go came right used take three").split()


def ks_x_1001_syllables():
    """The 2,350 Hangul syllables of KS X 1001 rows 16-40."""
    out = []
    for lead in range(0xB0, 0xC9):
        for trail in range(0xA1, 0xFF):
            try:
                out.append(bytes([lead, trail]).decode("euc_kr"))
            except UnicodeDecodeError:
                pass
    return out


def module_table():
    """{code point: Johab code} from the module's generated table."""
    pairs = {}
    with open(TABLE, encoding="utf-8") as f:
        for m in re.finditer(r"\{0x([0-9A-Fa-f]+), 0x([0-9A-Fa-f]+)\}", f.read()):
            pairs[int(m.group(1), 16)] = int(m.group(2), 16)
    if len(pairs) != 8224:
        sys.exit(f"gen_corpora: {TABLE} holds {len(pairs)} pairs, expected 8224")
    return pairs


class Peer:
    """The C library's iconv(3) from UTF-8 to JOHAB, one character a call."""

    def __init__(self):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.libc.iconv.restype = ctypes.c_size_t
        self.libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
        self.cd = self.libc.iconv_open(b"JOHAB", b"UTF-8")
        if self.cd in (None, ctypes.c_void_p(-1).value):
            sys.exit("gen_corpora: the C library has no UTF-8 to JOHAB converter")

    def convert(self, ch):
        src = ch.encode("utf-8")
        inbuf = ctypes.create_string_buffer(src, len(src))
        outbuf = ctypes.create_string_buffer(16)
        inp = ctypes.c_char_p(ctypes.addressof(inbuf))
        outp = ctypes.c_char_p(ctypes.addressof(outbuf))
        inleft = ctypes.c_size_t(len(src))
        outleft = ctypes.c_size_t(16)
        self.libc.iconv(self.cd, None, None, None, None)
        r = self.libc.iconv(self.cd, ctypes.byref(inp), ctypes.byref(inleft),
                            ctypes.byref(outp), ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value != 0:
            return None
        return outbuf.raw[:16 - outleft.value]


def agreed_hanja_and_symbols():
    """Hanja and symbols that the module's table and the peer write alike."""
    peer = Peer()
    hanja, symbols = [], []
    for cp, code in sorted(module_table().items()):
        got = peer.convert(chr(cp))
        if got != bytes([code >> 8, code & 0xFF]):
            continue
        (hanja if code >> 8 >= 0xE0 else symbols).append(chr(cp))
    return hanja, symbols


def zipf_weights(n, s=1.0, q=2.7):
    return [1.0 / (r + q) ** s for r in range(n)]


ENGLISH_CUM = list(itertools.accumulate(zipf_weights(len(ENGLISH), s=0.9)))


class Korean:
    def __init__(self, rng):
        self.rng = rng
        common = list(dict.fromkeys(COMMON))
        tail = [s for s in ks_x_1001_syllables() if s not in set(common)]
        rng.shuffle(tail)
        self.syllables = common + tail
        # Shaped like running text: the top 100 syllables make up about 60 %
        # of it, the top 1,000 about 95 %.
        self.cum = list(itertools.accumulate(zipf_weights(len(self.syllables), s=1.8, q=60)))

    def word(self):
        n = self.rng.choices([1, 2, 3, 4], [20, 50, 22, 8])[0]
        return "".join(self.rng.choices(self.syllables, cum_weights=self.cum, k=n))

    def sentence(self):
        words = [self.word() + (self.rng.choice(PARTICLES) if self.rng.random() < 0.55 else "")
                 for _ in range(self.rng.randint(3, 12))]
        if self.rng.random() < 0.08:
            words.insert(self.rng.randrange(len(words)), str(self.rng.randint(1, 2026)))
        return " ".join(words) + self.rng.choice(ENDINGS)


def lines_of(make, size):
    """Sentences joined into lines of about 70 characters, `size` bytes or more."""
    out, total, line = [], 0, ""
    while total < size:
        line = (line + " " if line else "") + make()
        if len(line) >= 70:
            out.append(line + "\n")
            total += len(out[-1].encode("utf-8"))
            line = ""
    return "".join(out)


def english_sentence(rng):
    words = rng.choices(ENGLISH, cum_weights=ENGLISH_CUM, k=rng.randint(4, 16))
    words[0] = words[0].capitalize()
    if rng.random() < 0.1:
        words.insert(rng.randrange(len(words)), str(rng.randint(1, 9999)))
    return " ".join(words) + rng.choice([".", ".", ".", ",", ";", "?", "!", ":"])


def sprinkle(text, rng, hanja, symbols, share=0.10):
    """Replaces about `share` of the non-space characters with Hanja (8 in 10)
    and symbols (2 in 10), each drawn by a Zipf-like weight."""
    hw = list(itertools.accumulate(zipf_weights(len(hanja), s=0.9, q=10)))
    sw = list(itertools.accumulate(zipf_weights(len(symbols), s=0.9, q=5)))
    hanja = hanja[:]
    symbols = symbols[:]
    rng.shuffle(hanja)
    rng.shuffle(symbols)
    out = []
    for ch in text:
        if ch not in " \n" and rng.random() < share:
            ch = (rng.choices(hanja, cum_weights=hw)[0] if rng.random() < 0.8
                  else rng.choices(symbols, cum_weights=sw)[0])
        out.append(ch)
    return "".join(out)


def write(path, text):
    data = text.encode("utf-8")
    assert b"\\" not in data and b"\0" not in data
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("--size", type=float, default=4, help="MiB per text corpus (default 4)")
    ap.add_argument("--big", type=float, default=0, help="also write big.txt of this many MiB")
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    size = int(args.size * 1024 * 1024)

    rng = random.Random(SEED)
    ko = Korean(rng)
    korean = lines_of(ko.sentence, size)
    ascii_text = lines_of(lambda: english_sentence(rng), size)
    hanja, symbols = agreed_hanja_and_symbols()
    mixed = sprinkle(lines_of(ko.sentence, size), rng, hanja, symbols)

    short = []
    for i in range(100_000):
        kind = rng.random()
        if kind < 0.5:
            line = " ".join(ko.word() for _ in range(rng.randint(1, 4)))
        elif kind < 0.8:
            line = " ".join(rng.choices(ENGLISH, k=rng.randint(1, 5)))
        else:
            line = f"{ko.word()} {rng.randint(0, 99999)} {rng.choice(ENGLISH)}"
        short.append(line + "\n")

    sizes = {
        "korean.txt": write(os.path.join(args.outdir, "korean.txt"), korean),
        "ascii.txt": write(os.path.join(args.outdir, "ascii.txt"), ascii_text),
        "hanja.txt": write(os.path.join(args.outdir, "hanja.txt"), mixed),
        "lines.txt": write(os.path.join(args.outdir, "lines.txt"), "".join(short)),
    }
    if args.big:
        want = int(args.big * 1024 * 1024)
        block = korean.encode("utf-8")
        path = os.path.join(args.outdir, "big.txt")
        with open(path, "wb") as f:
            written = 0
            while written < want:
                f.write(block)
                written += len(block)
        sizes["big.txt"] = written
    for name, n in sizes.items():
        print(f"{name:11} {n:>11} bytes")
    print(f"hanja.txt draws on {len(hanja)} Hanja and {len(symbols)} symbols")


if __name__ == "__main__":
    main()
