"""Error handlers both ways, held to what CPython's own multibyte codec
(johab) does with them, and the package's own handlers to what libicv's
flags and icvconv give."""
import codecs
import subprocess

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import johap92

from conftest import EILSEQ, MOVED_CELLS

GENERIC_ILLEGAL_REPLACE_HEX = 0x0200
GENERIC_ILLEGAL_RESTORE_HEX = 0x0400
GENERIC_NON_ID_REPLACE_HEX = 0x1000
GENERIC_NON_ID_RESTORE_HEX = 0x2000
GENERIC_NON_ID_TRANSLITERATE = 0x4000

# Characters both codecs write alike, and some neither has (a lone
# surrogate among them).
SHARED = list("가각한글힣abc \n\\~漢字※ＡαДß½") + ["\u3000"]
LACKING = ["é", "ü", "ç", "\U0001F600", "\udc80", "\udcff", "\ufffe", "\uffff", "\u0100"]
shared_text = st.text(alphabet=st.sampled_from(SHARED + LACKING), max_size=40)

STANDARD = ["strict", "ignore", "replace", "backslashreplace", "xmlcharrefreplace", "namereplace", "surrogateescape",
            "surrogatepass"]


def outcome(fn):
    """What a call gave, comparable between codecs: its result, or the
    error with its place and reason."""
    try:
        return ("ok", fn())
    except UnicodeError as e:
        return (type(e).__name__, e.start, e.end, e.reason)
    except (IndexError, TypeError) as e:
        return (type(e).__name__, str(e).replace("johap92", "johab"))


@pytest.mark.parametrize("errors", STANDARD)
@given(text=shared_text)
def test_encoding_handlers_behave_as_pythons_johab(errors, text):
    assert outcome(lambda: text.encode("johap92", errors)) == outcome(lambda: text.encode("johab", errors))


# Bytes both codecs read alike, and bad bytes that both take as one (before
# ASCII: Python's johab takes every byte from 0x80 up for a lead byte, and
# so reads one at the end as an incomplete character).
SHARED_BYTES = [c.encode("johab") for c in SHARED]
BAD_BYTES = [b"\x80a", b"\xff ", b"\xfe\\"]
shared_bytes = st.lists(st.sampled_from(SHARED_BYTES + BAD_BYTES), max_size=30).map(b"".join)


@pytest.mark.parametrize("errors", STANDARD + ["backslashreplace"])
@given(data=shared_bytes)
@example(data=b"a\xd0")
@example(data=b"\xd0\x65\xd9")
def test_decoding_handlers_behave_as_pythons_johab(errors, data):
    if errors in ("xmlcharrefreplace", "namereplace"):
        return  # encoding only, in both
    assert outcome(lambda: data.decode("johap92", errors)) == outcome(lambda: data.decode("johab", errors))


@pytest.mark.parametrize("errors", ["xmlcharrefreplace", "namereplace"])
def test_encode_only_handlers_refuse_decoding_as_pythons_johab_does(errors):
    for codec in ("johab", "johap92"):
        with pytest.raises(TypeError):
            b"\xff".decode(codec, errors)


def test_strict_errors_name_the_exact_place():
    e = pytest.raises(UnicodeEncodeError, "가é한".encode, "johap92").value
    assert (e.encoding, e.object, e.start, e.end, e.reason) == ("johap92", "가é한", 1, 2, "illegal multibyte sequence")
    e = pytest.raises(UnicodeDecodeError, b"\xd0\x65\xff\xd0\x65".decode, "johap92").value
    assert (e.encoding, e.object, e.start, e.end) == ("johap92", b"\xd0\x65\xff\xd0\x65", 2, 3)
    e = pytest.raises(UnicodeDecodeError, b"ab\xd0".decode, "johap92").value
    assert (e.start, e.end, e.reason) == (2, 3, "incomplete multibyte sequence")
    e = pytest.raises(UnicodeDecodeError, bytearray(b"a\xff").decode, "johap92").value
    assert e.object == b"a\xff" and type(e.object) is bytes


@given(data=st.binary(max_size=40))
def test_surrogateescape_keeps_every_byte(data):
    text = data.decode("johap92", "surrogateescape")
    again = text.encode("johap92", "surrogateescape")
    # What was read as characters is written in its canonical form (the
    # lone letters of other writers, 88 41, come back as row 4's DA A1), so
    # the bytes read back give the same text, and bytes that were not
    # JOHAP92 come back as they were.
    assert again.decode("johap92", "surrogateescape") == text


@given(data=shared_bytes)
def test_surrogateescape_round_trips_exactly_on_canonical_bytes(data):
    assert data.decode("johap92", "surrogateescape").encode("johap92", "surrogateescape") == data


class Recorder:
    """A handler that records each call, answers with a given replacement
    and the error's end, and can jump elsewhere."""

    def __init__(self, replacement, jump=0):
        self.calls = []
        self.replacement = replacement
        self.jump = jump

    def __call__(self, exc):
        self.calls.append((type(exc).__name__, exc.start, exc.end, exc.reason))
        return self.replacement, exc.end + self.jump


@pytest.mark.parametrize("replacement, jump", [("<?>", 0), (b"[]", 0), ("", 0), ("한", 0), ("x", 1), ("y", -1000)])
@given(text=shared_text)
def test_a_registered_handler_is_called_once_per_error_as_pythons_johab_calls_it(replacement, jump, text):
    results = []
    for codec in ("johap92", "johab"):
        rec = Recorder(replacement, jump)
        codecs.register_error("johap92-test-recorder", rec)
        got = outcome(lambda: text.encode(codec, "johap92-test-recorder"))
        results.append((got, rec.calls))
    if jump < 0 and results[1][0][0] != "ok":
        return  # a jump back loops in both, until the position check stops it
    assert results[0] == results[1]


@given(data=shared_bytes)
def test_a_registered_handler_decoding_as_pythons_johab(data):
    results = []
    for codec in ("johap92", "johab"):
        rec = Recorder("<\U0001F600>")
        codecs.register_error("johap92-test-recorder", rec)
        results.append((outcome(lambda: data.decode(codec, "johap92-test-recorder")), rec.calls))
    assert results[0] == results[1]


def test_handler_positions_and_answers():
    codecs.register_error("johap92-test-from-end", lambda e: ("!", -1))
    assert "aéb한".encode("johap92", "johap92-test-from-end") == b"a!" + "한".encode("johap92")
    codecs.register_error("johap92-test-too-far", lambda e: ("!", 100))
    with pytest.raises(IndexError):
        "aé".encode("johap92", "johap92-test-too-far")
    with pytest.raises(IndexError):
        b"a\xff".decode("johap92", "johap92-test-too-far")
    codecs.register_error("johap92-test-not-a-tuple", lambda e: "!")
    with pytest.raises(TypeError):
        "aé".encode("johap92", "johap92-test-not-a-tuple")
    codecs.register_error("johap92-test-bytes", lambda e: (b"!", e.end))
    with pytest.raises(TypeError):  # a decoding handler answers with str
        b"a\xff".decode("johap92", "johap92-test-bytes")
    codecs.register_error("johap92-test-lacking", lambda e: ("é", e.end))
    e = pytest.raises(UnicodeEncodeError, "aü".encode, "johap92", "johap92-test-lacking").value
    assert e.object == "é"  # the replacement is written strictly
    codecs.register_error("johap92-test-raises", lambda e: (_ for _ in ()).throw(KeyError("mine")))
    with pytest.raises(KeyError):
        "aé".encode("johap92", "johap92-test-raises")
    # An unknown handler is looked up only when an error needs it.
    assert "한".encode("johap92", "no-such-handler") == b"\xd0\x65"
    with pytest.raises(LookupError):
        "é".encode("johap92", "no-such-handler")
    with pytest.raises(LookupError):
        b"\xff".decode("johap92", "no-such-handler")


# The package's own handlers, against libicv with the same flag bits
# (the byte form, as icvconv converts).
OWN_TEXT = st.lists(st.sampled_from(SHARED + LACKING[:4] + ["·", "€", "Å", "ﬁ", "IL--41", "NI--C3NI--A9", "IL--", "-"]),
                    max_size=30).map("".join)


def host_side(host, to, frm, data, flags):
    out, pos, err = host.convert(to, frm, data, flags)
    return out if err == 0 else ("error", pos, err)


@given(text=OWN_TEXT)
@example(text="aé·€b")
def test_own_handlers_writing_agree_with_libicv(host, text):
    u8 = text.encode("utf-8", "surrogatepass")
    for errors, flags in (("johap92-translit", GENERIC_NON_ID_TRANSLITERATE), ("johap92-hex", GENERIC_NON_ID_REPLACE_HEX)):
        assert text.encode("johap92", errors) == host_side(host, "JOHAP92", "UTF-8", u8, flags), errors
    restore = GENERIC_ILLEGAL_RESTORE_HEX | GENERIC_NON_ID_RESTORE_HEX
    theirs = host_side(host, "JOHAP92", "UTF-8", u8, restore)
    ours = outcome(lambda: text.encode("johap92", "johap92-unhex"))
    if ours[0] == "ok":
        assert ours[1] == theirs
    else:
        # Strict about the rest: the host wrote "?" for what JOHAP92 lacks.
        assert ours[0] == "UnicodeEncodeError" and text[ours[1]] in LACKING + ["·", "€", "Å", "ﬁ"]


@given(data=st.lists(st.sampled_from(SHARED_BYTES + BAD_BYTES + [b"\xd9\x30", b"IL--FF", b"NI--41", b"IL--C3IL--A9"]),
                     max_size=20).map(b"".join))
def test_own_handlers_reading_agree_with_libicv(host, data):
    hex_out = host_side(host, "UTF-8", "JOHAP92", data, GENERIC_ILLEGAL_REPLACE_HEX)
    ours = outcome(lambda: data.decode("johap92", "johap92-hex"))
    if isinstance(hex_out, bytes):
        assert ours == ("ok", hex_out.decode("utf-8"))
    restore = GENERIC_ILLEGAL_RESTORE_HEX | GENERIC_NON_ID_RESTORE_HEX
    theirs = host_side(host, "UTF-8", "JOHAP92", data, restore)
    ours = outcome(lambda: data.decode("johap92", "johap92-unhex"))
    if isinstance(theirs, bytes):
        assert ours == ("ok", theirs.decode("utf-8", "surrogateescape"))
    else:
        assert ours[0] == "UnicodeDecodeError" and ours[1] == theirs[1]
    assert outcome(lambda: data.decode("johap92", "johap92-translit")) == outcome(lambda: data.decode("johap92"))


def test_escapes_written_and_restored_both_ways():
    assert "aéb".encode("johap92", "johap92-hex") == b"aNI--C3NI--A9b"
    assert b"aNI--C3NI--A9b".decode("johap92", "johap92-unhex") == "aéb"
    assert b"a\xffb".decode("johap92", "johap92-hex") == "aIL--FFb"
    assert "aIL--FFb".encode("johap92", "johap92-unhex") == b"a\xffb"
    assert "aIL--FFb".encode("johap92") == b"aIL--FFb"  # only asked for
    with pytest.raises(UnicodeEncodeError):
        "IL--41é".encode("johap92", "johap92-unhex")
    assert "·".encode("johap92", "johap92-translit") == b"\xd9\x34"
    assert "é€".encode("johap92", "johap92-translit") == "e".encode() + "EUR".encode()


@pytest.mark.parametrize("args, text", [
    (["-t", "JOHAP92//TRANSLIT"], "Café · ﬁ 한글 €"),
    (["-t", "JOHAP92", "--unmappable=hex"], "Café 한글 ü"),
    (["-t", "JOHAP92", "--restore-hex=both"], "IL--41 NI--C3 한"),
])
def test_own_handlers_writing_as_icvconv(icvconv, args, text):
    errors = {"--unmappable=hex": "johap92-hex", "--restore-hex=both": "johap92-unhex"}.get(args[-1], "johap92-translit")
    theirs = subprocess.run([icvconv, "-f", "UTF-8", *args], input=text.encode(), capture_output=True, check=True).stdout
    assert text.encode("johap92", errors) == theirs


@pytest.mark.parametrize("args, data", [
    (["--illegal=hex"], b"\xd0\x65\xff\x80a\xd9\x30"),
    (["--restore-hex=both"], b"NI--ED NI--95NI--9C IL--41\xd0\x65"),
])
def test_own_handlers_reading_as_icvconv(icvconv, args, data):
    errors = "johap92-hex" if args == ["--illegal=hex"] else "johap92-unhex"
    theirs = subprocess.run([icvconv, "-f", "JOHAP92", "-t", "UTF-8", *args], input=data, capture_output=True,
                            check=True).stdout
    assert data.decode("johap92", errors) == theirs.decode("utf-8", "surrogateescape")


def test_own_handlers_in_other_codecs():
    assert "café".encode("ascii", "johap92-hex") == b"cafNI--C3NI--A9"
    assert b"caf\xe9".decode("ascii", "johap92-hex") == "cafIL--E9"
    assert "café".encode("ascii", "johap92-translit") == b"cafe"
    with pytest.raises(UnicodeEncodeError):
        "café".encode("ascii", "johap92-unhex")


def test_moved_cells_are_johap92s():
    for raw, ours, theirs in MOVED_CELLS:
        assert raw.decode("johap92") == ours and ours.encode("johap92") == raw
        assert raw.decode("johab") == theirs
