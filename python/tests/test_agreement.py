"""The codec against the module it runs on (through libicv's own calls),
against Python's johab on the repertoire both have, and against the
system's iconv through the gconv bridge."""
import codecs
import subprocess

import pytest
from hypothesis import given
from hypothesis import strategies as st

import johap92

from conftest import EILSEQ, EINVAL, MOVED_CELLS


GENERIC_ILLEGAL_REPLACE = 0x0002
codecs.register_error("johap92-test-fffd", lambda e: ("\ufffd", e.end))


def every_two_byte_code():
    return [bytes([a, b]) for a in range(0x80, 0x100) for b in range(0x100)]


def test_every_code_reads_as_libicv_reads_it(host):
    # Each two-byte code, and each single byte, alone and followed by ASCII.
    for code in every_two_byte_code() + [bytes([b]) for b in range(0x100)]:
        for data in (code, code + b"a"):
            out, pos, err = host.convert("UTF-8", "JOHAP92", data)
            try:
                ours = data.decode("johap92")
            except UnicodeDecodeError as e:
                assert err in (EILSEQ, EINVAL) and e.start == pos, data
                assert (e.reason == "incomplete multibyte sequence") == (err == EINVAL), data
                # Each error spans the sequence the module replaces as one.
                replaced, _, rerr = host.convert("UTF-8", "JOHAP92", data, GENERIC_ILLEGAL_REPLACE)
                if rerr == 0:
                    assert data.decode("johap92", "johap92-test-fffd") == replaced.decode("utf-8"), data
            else:
                assert err == 0 and ours == out.decode("utf-8"), data


def test_every_bmp_character_writes_as_libicv_writes_it(host):
    for cp in range(0x10000):
        ch = chr(cp)
        out, pos, err = host.convert("JOHAP92", "UTF-8", ch.encode("utf-8", "surrogatepass"), 0)
        try:
            ours = ch.encode("johap92")
        except UnicodeEncodeError:
            # The host's default writes "?" for what JOHAP92 lacks; the
            # codec's strict mode stops there, as Python's codecs do.
            assert out == b"?" or err == EILSEQ, hex(cp)
        else:
            assert err == 0 and ours == out, hex(cp)


@given(text=st.text(max_size=60))
def test_random_text_writes_as_libicv_writes_it(host, text):
    out, _, err = host.convert("JOHAP92", "UTF-8", text.encode("utf-8", "surrogatepass"))
    assert err == 0
    assert text.encode("johap92", "replace") == out


def test_pythons_johab_differs_only_in_the_ten_cells():
    moved = {raw for raw, _, _ in MOVED_CELLS}
    differ = []
    shared = 0
    for code in every_two_byte_code():
        try:
            theirs = code.decode("johab")
        except UnicodeDecodeError:
            continue
        try:
            ours = code.decode("johap92")
        except UnicodeDecodeError:
            ours = None
        if ours == theirs:
            shared += 1
            assert theirs.encode("johap92") == theirs.encode("johab") == code or code[0] < 0xD8, code
        else:
            differ.append(code)
    # Beside the ten cells: the euro and registered signs that KS X 1001
    # gained in 1998, which the 1992 repertoire lacks, and the filler of
    # the syllable area, which Python's johab reads as IDEOGRAPHIC SPACE
    # and JOHAP92 as HANGUL FILLER.
    assert set(differ) == moved | {b"\xd9\xe6", b"\xd9\xe7", b"\x84\x41"}, sorted(set(differ) ^ moved)
    assert shared > 11000


def test_writing_the_shared_repertoire_as_pythons_johab():
    moved_chars = {c for _, ours, theirs in MOVED_CELLS for c in (ours, theirs)}
    for cp in range(0x10000):
        ch = chr(cp)
        # The lone letters: Python's johab writes them in the syllable
        # area, KS X 1001's Johab in row 4.
        if ch in moved_chars or 0x3131 <= cp <= 0x318E or ch in "\u20ac\u00ae":
            continue
        try:
            theirs = ch.encode("johab")
        except UnicodeEncodeError:
            theirs = None
        try:
            ours = ch.encode("johap92")
        except UnicodeEncodeError:
            ours = None
        if theirs is None and ours is not None:
            # What Python's johab refuses and the codec writes: the Hangul
            # syllables of Unicode 1.1 (U+3400-U+3D2D), as their current
            # forms, and the private use area, as the user-defined row.
            assert 0x3400 <= cp <= 0x3D2D or 0xE000 <= cp <= 0xF8FF, hex(cp)
        else:
            assert ours == theirs, hex(cp)


def system_iconv(env, args, data):
    return subprocess.run(["iconv", *args], input=data, capture_output=True, env=env)


def test_the_system_iconv_through_the_bridge_agrees(system_iconv_env, sample):
    text = sample.decode("utf-8")
    mixed = text + "漢字 ※ ～ ・ ＃ ㄱㄴㄷ ß ½ \\\n"
    r = system_iconv(system_iconv_env, ["-f", "UTF-8", "-t", "JOHAP92"], mixed.encode())
    if r.returncode != 0 and b"JOHAP92" in r.stderr and b"not supported" in r.stderr:
        pytest.skip("the system's iconv has no JOHAP92 (no bridge installed, no JOHAP92_TEST_GCONV_PATH)")
    assert r.returncode == 0, r.stderr
    assert r.stdout == mixed.encode("johap92")
    back = system_iconv(system_iconv_env, ["-f", "JOHAP92", "-t", "UTF-8"], r.stdout)
    assert back.returncode == 0 and back.stdout.decode() == r.stdout.decode("johap92")
    # //TRANSLIT as the package's handler.
    lacking = "Café · € ﬁ 한\n"
    tr = system_iconv(system_iconv_env, ["-f", "UTF-8", "-t", "JOHAP92//TRANSLIT"], lacking.encode())
    assert tr.stdout == lacking.encode("johap92", "johap92-translit")
    # And a bad byte at the same place.
    bad = system_iconv(system_iconv_env, ["-f", "JOHAP92", "-t", "UTF-8"], b"\xd0\x65ab\xff\xd0\x65")
    e = pytest.raises(UnicodeDecodeError, b"\xd0\x65ab\xff\xd0\x65".decode, "johap92").value
    assert bad.returncode == 1 and bad.stdout.decode() == "한ab" and e.start == 4
    assert b"position 4" in bad.stderr or b"4" in bad.stderr


def test_the_sample_round_trips_and_matches_icvconv(icvconv, sample):
    theirs = subprocess.run([icvconv, "-f", "UTF-8", "-t", "JOHAP92"], input=sample, capture_output=True,
                            check=True).stdout
    text = sample.decode("utf-8")
    assert text.encode("johap92") == theirs
    assert theirs.decode("johap92") == text
