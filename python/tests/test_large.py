"""Large inputs: the widening in chunks and the calls that let the GIL go,
made to happen on small inputs; several threads at once; and, where the
machine has the memory, a real input beyond 2 GiB."""
import concurrent.futures
import os

import pytest
from hypothesis import given
from hypothesis import strategies as st

import johap92
from johap92 import _johap92

PIECES = list("가한글 a\n※漢±") + ["é", "\udcff", "\U0001F600", "\x00"]
texts = st.lists(st.sampled_from(PIECES), min_size=1, max_size=60).map("".join)


@pytest.fixture
def small_limits():
    """Chunks of a few values and no GIL from the first byte."""
    old = _johap92._set_limits(3, 0)
    yield
    _johap92._set_limits(*old)


def outcome(fn):
    try:
        return fn()
    except UnicodeError as e:
        return ("error", e.start, e.end)


@pytest.mark.parametrize("errors", ["strict", "replace", "ignore", "surrogateescape", "backslashreplace"])
@given(text=texts)
def test_chunked_conversions_give_what_whole_ones_give(errors, text):
    # Long enough for the paths past the stack buffers: a str of several
    # hundred characters, and its bytes.
    text = text * (300 // len(text) + 1)
    # Its bytes, with the bad byte that \udcff stands for.
    data = text.replace("é", "?").replace("\U0001F600", "?").encode("johap92", "surrogateescape")
    readers = ("strict", "replace", "surrogateescape", "johap92-hex")
    whole = (outcome(lambda: text.encode("johap92", errors)),
             [outcome(lambda: data.decode("johap92", r)) for r in readers])
    old = _johap92._set_limits(3, 0)
    try:
        chunked = (outcome(lambda: text.encode("johap92", errors)),
                   [outcome(lambda: data.decode("johap92", r)) for r in readers])
    finally:
        _johap92._set_limits(*old)
    assert chunked == whole


def test_limits_are_checked():
    with pytest.raises(ValueError):
        _johap92._set_limits(0, 0)
    with pytest.raises(ValueError):
        _johap92._set_limits(5000, 0)


def test_threads_convert_at_once_without_the_gil(small_limits):
    texts = [("한글 漢字 abc é\n" * (200 + 37 * i)) for i in range(16)]
    expect = [t.encode("johap92", "replace") for t in texts]

    def work(i):
        for _ in range(20):
            data = texts[i].encode("johap92", "replace")
            assert data == expect[i]
            assert data.decode("johap92") == texts[i].replace("é", "?")
            assert bytearray(data).decode("johap92", "surrogateescape") == texts[i].replace("é", "?")
        return i

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert sorted(pool.map(work, range(16))) == list(range(16))


def available_memory():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


BIG = 2**31 + 4096
NEEDED = 14 * 2**30


@pytest.mark.skipif(available_memory() < NEEDED, reason="needs 14 GiB of free memory for a str and bytes beyond 2 GiB")
def test_beyond_2_gib_both_ways():
    # Two-byte characters at the start and the end, so that neither the
    # ASCII shortcut nor one stack buffer serves, and every length in
    # between is past 2**31.
    text = "한" + "a" * BIG + "글"
    data = text.encode("johap92")
    assert len(data) == BIG + 4
    assert data[:2] == b"\xd0\x65" and data[-2:] == "글".encode("johap92")
    del text
    back = data.decode("johap92")
    assert len(back) == BIG + 2 and back[0] == "한" and back[-1] == "글" and back[1] == back[-2] == "a"
    del back
    bad = memoryview(data)[: BIG + 3]  # ends inside the last character
    with pytest.raises(UnicodeDecodeError) as e:
        codecs_decode(bad)
    assert e.value.start == BIG + 2 and e.value.end == BIG + 3


def codecs_decode(obj):
    import codecs
    return codecs.decode(obj, "johap92")
