"""What the tests compare with: the host library itself (through ctypes),
icvconv and the system's iconv.  Run from the build tree (tests/python/
run_tests.sh) they are the build tree's, named by JOHAP92_TEST_* variables;
run against an installed package they are the installed ones."""
import ctypes
import ctypes.util
import errno
import os
import pathlib
import shutil

import pytest
from hypothesis import settings

settings.register_profile("johap92", max_examples=200, deadline=None)
settings.load_profile("johap92")

ROOT = pathlib.Path(__file__).resolve().parent.parent
SAMPLE_CANDIDATES = [ROOT.parent / "examples" / "korean-sample.txt", ROOT / "tests" / "korean-sample.txt"]

# The ten cells JOHAP92 reads otherwise than the published mapping:
# bytes, JOHAP92's character, the C library's and Python's johab's.
MOVED_CELLS = [
    (b"\xd9\x34", "\u30fb", "\u00b7"),
    (b"\xd9\x39", "\u2013", "\u00ad"),
    (b"\xd9\x3a", "\u2014", "\u2015"),
    (b"\xd9\x3b", "\u2016", "\u2225"),
    (b"\xd9\x3d", "\uff5e", "\u223c"),
    (b"\xd9\x7c", "\u00ab", "\u226a"),
    (b"\xd9\x7d", "\u00bb", "\u226b"),
    (b"\xd9\xa6", "\u02dc", "\uff5e"),
    (b"\xd9\xb0", "\u2236", "\u02d0"),
    (b"\xd9\xc1", "\u25c9", "\u2299"),
]


class Host:
    """libicv's iconv-style calls: a whole conversion in one call."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path, use_errno=True)
        self.lib.icv_open_flags.restype = ctypes.c_void_p
        self.lib.icv_open_flags.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.icv.restype = ctypes.c_size_t
        self.lib.icv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                                 ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
        self.lib.icv_close.argtypes = [ctypes.c_void_p]

    def convert(self, to, frm, data, flags=0):
        """(output, position of the first error or None, errno)."""
        cd = self.lib.icv_open_flags(to.encode(), frm.encode(), flags)
        assert cd is not None and cd != ctypes.c_void_p(-1).value
        try:
            room = 32 * len(data) + 64
            buf = ctypes.create_string_buffer(room)
            inp = ctypes.c_char_p(data)
            start = ctypes.cast(inp, ctypes.c_void_p).value
            inleft = ctypes.c_size_t(len(data))
            outp = ctypes.c_char_p(ctypes.addressof(buf))
            outleft = ctypes.c_size_t(room)
            r = self.lib.icv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft))
            err = ctypes.get_errno() if r == ctypes.c_size_t(-1).value else 0
            if err == 0:
                r = self.lib.icv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft))
            out = buf.raw[: room - outleft.value]
            pos = ctypes.cast(inp, ctypes.c_void_p).value - start if err else None
            return out, pos, err
        finally:
            self.lib.icv_close(cd)


@pytest.fixture(scope="session")
def host():
    path = os.environ.get("JOHAP92_TEST_LIBICV") or ctypes.util.find_library("icv")
    assert path, "no libicv to compare with"
    return Host(path)


@pytest.fixture(scope="session")
def icvconv():
    path = os.environ.get("JOHAP92_TEST_ICVCONV") or shutil.which("icvconv")
    if path is None:
        pytest.skip("no icvconv (the package icvconv, or JOHAP92_TEST_ICVCONV)")
    return path


@pytest.fixture(scope="session")
def system_iconv_env():
    """The environment in which the system's iconv knows JOHAP92: the build
    tree's bridge through GCONV_PATH, or the installed bridge."""
    env = dict(os.environ)
    if "JOHAP92_TEST_GCONV_PATH" in os.environ:
        env["GCONV_PATH"] = os.environ["JOHAP92_TEST_GCONV_PATH"]
    return env


@pytest.fixture(scope="session")
def sample():
    if "JOHAP92_TEST_SAMPLE" in os.environ:
        return pathlib.Path(os.environ["JOHAP92_TEST_SAMPLE"]).read_bytes()
    for p in SAMPLE_CANDIDATES:
        if p.exists():
            return p.read_bytes()
    pytest.skip("no examples/korean-sample.txt beside the package")


EILSEQ, EINVAL = errno.EILSEQ, errno.EINVAL


def seek_to_every_character(f):
    """Reads a text file a character at a time with the position tell()
    gives before each (positions where the decoder holds half a character
    among them), then seeks back to each, last first, and reads the same
    character again.  The (position, character) pairs."""
    marks = []
    while True:
        pos = f.tell()
        ch = f.read(1)
        if not ch:
            break
        marks.append((pos, ch))
    for pos, ch in reversed(marks):
        f.seek(pos)
        assert f.read(1) == ch, pos
    return marks
