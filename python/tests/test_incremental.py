"""Incremental and stream codecs give what one call gives, wherever the
input is cut, for every handler."""
import codecs
import io

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import johap92

from conftest import seek_to_every_character

PIECES = list("가한글 a\n※漢") + ["é", "\udcff", "IL--41", "NI--C3NI--A9", "IL--", "NI--E", "I", "IL-", "\U0001F600"]
texts = st.lists(st.sampled_from(PIECES), max_size=12).map("".join)
BYTE_PIECES = [c.encode("johap92") for c in "가한글 a\n※漢"] + [b"\xff", b"\x80", b"\xd9\x30", b"\xd9\xe6", b"\xd0",
                                                               b"IL--41", b"NI--C3NI--A9", b"IL--C3IL--A9", b"NI--", b"I"]
datas = st.lists(st.sampled_from(BYTE_PIECES), max_size=12).map(b"".join)

ENCODING_HANDLERS = ["strict", "replace", "ignore", "backslashreplace", "surrogateescape", "johap92-translit",
                     "johap92-hex", "johap92-unhex"]
DECODING_HANDLERS = ["strict", "replace", "ignore", "backslashreplace", "surrogateescape", "johap92-hex",
                     "johap92-unhex"]


def result(fn):
    try:
        return fn()
    except UnicodeError as e:
        return type(e).__name__


def in_two(kind, value, cut, errors):
    """The value converted in two pieces cut at `cut`, the state carried
    over into a fresh codec after the first, as TextIOWrapper does."""
    make = codecs.getincrementalencoder if kind == "encode" else codecs.getincrementaldecoder
    first_codec = make("johap92")(errors)
    first = getattr(first_codec, kind)(value[:cut])
    other = make("johap92")(errors)
    other.setstate(first_codec.getstate())
    return first + getattr(other, kind)(value[cut:], final=True)


@pytest.mark.parametrize("errors", ENCODING_HANDLERS)
@given(text=texts)
@example(text="aIL--41b")
@example(text="NI--C3NI--A9")
def test_incremental_encoding_at_every_cut(errors, text):
    whole = result(lambda: text.encode("johap92", errors))
    for cut in range(len(text) + 1):
        assert result(lambda: in_two("encode", text, cut, errors)) == whole, cut


@pytest.mark.parametrize("errors", DECODING_HANDLERS)
@given(data=datas)
@example(data=b"IL--C3IL--A9")
@example(data=b"aNI--C3NI--A9b")
def test_incremental_decoding_at_every_cut(errors, data):
    whole = result(lambda: data.decode("johap92", errors))
    for cut in range(len(data) + 1):
        assert result(lambda: in_two("decode", data, cut, errors)) == whole, cut


@given(data=datas)
def test_one_byte_at_a_time(data):
    whole = data.decode("johap92", "replace")
    dec = codecs.getincrementaldecoder("johap92")("replace")
    assert "".join(dec.decode(data[i : i + 1]) for i in range(len(data))) + dec.decode(b"", final=True) == whole


def read_in_threes(data, errors):
    reader = codecs.getreader("johap92")(io.BytesIO(data), errors)
    got = []
    while True:
        piece = reader.read(3)
        if not piece:
            return "".join(got)
        got.append(piece)


@pytest.mark.parametrize("errors", ["strict", "replace", "surrogateescape", "johap92-unhex"])
@given(data=datas)
@example(data=b"NI--NI--")
@example(data=b"a\xd0")
def test_stream_reader_in_small_reads(errors, data):
    # What the stream ends inside is an error at the end, or the
    # handler's, as in one call.
    assert result(lambda: read_in_threes(data, errors)) == result(lambda: data.decode("johap92", errors))


@given(text=texts)
def test_text_file_tell_seek_through_every_character(tmp_path_factory, text):
    text = text.encode("johap92", "replace").decode("johap92")
    path = tmp_path_factory.mktemp("t") / "f.txt"
    path.write_bytes(text.encode("johap92"))
    with open(path, encoding="johap92", newline="") as f:
        assert "".join(ch for _, ch in seek_to_every_character(f)) == text
