"""The codec as Python's codec machinery offers it: names, one-shot calls,
files, incremental and stream codecs, argument types."""
import codecs
import io
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import johap92

from conftest import seek_to_every_character

TEXT = "한국어 텍스트, 漢字와 기호 ※ ＃ 그리고 ASCII.\n둘째 줄: 가나다라마바사\n"


@pytest.mark.parametrize("name", ["johap92", "JOHAP92", "Johap92", "johap-92", "JOHAP_92", "johap 92", " johap92 "])
def test_every_spelling_finds_the_codec(name):
    assert codecs.lookup(name.strip() if name.startswith(" ") else name).name == "johap92"
    assert TEXT.encode(name.strip()) == TEXT.encode("johap92")


def test_other_names_are_not_taken():
    for name in ("johap", "johap9", "johap920", "x-johap92"):
        with pytest.raises(LookupError):
            codecs.lookup(name)


def test_one_shot_calls_and_their_results(sample):
    text = sample.decode("utf-8")
    data = text.encode("johap92")
    assert data.decode("johap92") == text
    assert codecs.encode(text, "johap92") == data
    assert codecs.decode(data, "johap92") == text
    info = codecs.lookup("johap92")
    assert info.encode(text) == (data, len(text))
    assert info.decode(data) == (text, len(data))
    assert johap92.encode("") == (b"", 0) and johap92.decode(b"") == ("", 0)


def test_known_bytes():
    assert "한".encode("johap92") == b"\xd0\x65"
    assert "ㄱ".encode("johap92") == b"\xda\xa1"  # row 4, where KS X 1001's Johab puts the letters
    assert "\\".encode("johap92") == b"\\"
    assert b"\x88\x41".decode("johap92") == "ㄱ"  # other writers' code for the lone letter


@pytest.mark.parametrize("text", ["abc", "a\xb1", "a한", "\xb1" * 300, "한" * 300, "a" * 300 + "한"])
def test_results_have_the_narrowest_kind_and_compare_equal(text):
    # A decoded str must be in CPython's canonical form, or equality and
    # hashing with a literal go wrong.
    back = text.encode("johap92").decode("johap92")
    assert back == text and hash(back) == hash(text)
    astral = b"a\xff\xd0\x65".decode("johap92", "johap92-test-astral")
    assert astral == "a\U0001F600한" and hash(astral) == hash("a\U0001F600한")


codecs.register_error("johap92-test-astral", lambda e: ("\U0001F600", e.end))


def test_bytes_like_inputs_decode_alike():
    data = TEXT.encode("johap92")
    for obj in (data, bytearray(data), memoryview(data), memoryview(b"xx" + data)[2:]):
        assert codecs.decode(obj, "johap92") == TEXT
        assert johap92.decode(obj) == (TEXT, len(data))
    import array
    assert johap92.decode(array.array("B", data))[0] == TEXT


@pytest.mark.parametrize("bad", [b"x", bytearray(b"x"), 1, None, ["a"]])
def test_encoding_a_non_str_is_a_type_error(bad):
    with pytest.raises(TypeError):
        johap92.encode(bad)
    with pytest.raises(TypeError):
        codecs.encode(bad, "johap92")


@pytest.mark.parametrize("bad", ["text", 1, None, ["a"], {"a": 1}])
def test_decoding_what_is_not_bytes_like_is_a_type_error(bad):
    with pytest.raises(TypeError):
        johap92.decode(bad)
    with pytest.raises(TypeError):
        codecs.decode(bad, "johap92")


def test_errors_argument_must_be_a_str():
    with pytest.raises(TypeError):
        johap92.encode("a", 1)
    with pytest.raises(TypeError):
        johap92.decode(b"a", b"strict")
    assert johap92.encode("a", None) == (b"a", 1)


def test_text_files_read_and_write_with_tell_and_seek(tmp_path):
    path = tmp_path / "t.txt"
    with open(path, "w", encoding="johap92") as f:
        f.write(TEXT)
        f.write("셋째 줄\n")
    assert path.read_bytes() == (TEXT + "셋째 줄\n").encode("johap92")
    with open(path, encoding="johap92") as f:
        assert f.read() == TEXT + "셋째 줄\n"
    # tell() inside the file, at positions the decoder holds half a
    # character, and seek() back to each of them.
    with open(path, encoding="johap92") as f:
        marks = seek_to_every_character(f)
        f.seek(marks[5][0])
        assert f.read() == (TEXT + "셋째 줄\n")[5:]
    with open(path, encoding="johap92") as f:
        assert f.readline() == TEXT.splitlines(True)[0]
        pos = f.tell()
        rest = f.read()
        f.seek(pos)
        assert f.read() == rest
    with open(path, "a", encoding="johap92") as f:
        f.write("끝")
    assert path.read_bytes().endswith("끝".encode("johap92"))
    with open(path, "r+", encoding="johap92") as f:
        f.seek(0, io.SEEK_END)
        f.write("!")
    assert path.read_bytes().endswith("끝!".encode("johap92"))


def test_text_files_with_error_handlers(tmp_path):
    path = tmp_path / "bad.txt"
    path.write_bytes(b"\xd0\x65\xff\xd0\x65\n")
    with open(path, encoding="johap92", errors="replace") as f:
        assert f.read() == "한\ufffd한\n"
    with open(path, encoding="johap92") as f, pytest.raises(UnicodeDecodeError):
        f.read()
    with open(path, encoding="johap92", errors="surrogateescape") as f:
        text = f.read()
    with open(tmp_path / "copy.txt", "w", encoding="johap92", errors="surrogateescape") as f:
        f.write(text)
    assert (tmp_path / "copy.txt").read_bytes() == path.read_bytes()


def test_codecs_open_and_stream_codecs(tmp_path):
    path = tmp_path / "c.txt"
    with codecs.open(path, "w", "johap92") as f:
        f.write(TEXT)
    with codecs.open(path, "r", "johap92") as f:
        assert f.read() == TEXT
    with codecs.open(path, "r", "johap92") as f:
        assert f.readlines() == TEXT.splitlines(True)
    # A stream read a few bytes at a time holds a half character back.
    raw = io.BytesIO(TEXT.encode("johap92"))
    reader = codecs.getreader("johap92")(raw)
    got = []
    while True:
        piece = reader.read(size=1, chars=1)
        if not piece:
            break
        got.append(piece)
    assert "".join(got) == TEXT
    out = io.BytesIO()
    writer = codecs.getwriter("johap92")(out)
    for ch in TEXT:
        writer.write(ch)
    assert out.getvalue() == TEXT.encode("johap92")
    with pytest.raises(UnicodeEncodeError):
        codecs.getwriter("johap92")(io.BytesIO()).write("é")


def test_iterencode_and_iterdecode():
    pieces = ["한", "국어 ", "", "漢字", "abc"]
    data = b"".join(codecs.iterencode(pieces, "johap92"))
    assert data == "".join(pieces).encode("johap92")
    chunks = [data[i : i + 1] for i in range(len(data))]
    assert "".join(codecs.iterdecode(chunks, "johap92")) == "".join(pieces)
    with pytest.raises(UnicodeDecodeError) as e:
        "".join(codecs.iterdecode([b"a", b"\xd0"], "johap92"))
    assert e.value.reason == "incomplete multibyte sequence"


def test_incremental_state_round_trips():
    dec = codecs.getincrementaldecoder("johap92")()
    assert dec.decode(b"a\xd0") == "a"
    state = dec.getstate()
    assert state == (b"\xd0", 0)
    other = codecs.getincrementaldecoder("johap92")()
    other.setstate(state)
    assert other.decode(b"\x65", final=True) == "한"
    dec.reset()
    assert dec.getstate() == (b"", 0)
    enc = codecs.getincrementalencoder("johap92")()
    assert enc.getstate() == 0
    enc.setstate(0)
    assert enc.encode("한", final=True) == b"\xd0\x65"


def run_isolated(code, env=None):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env={**os.environ, **(env or {})})


def test_import_registers_the_codec_in_a_fresh_interpreter():
    r = run_isolated("""
        import codecs
        try:
            codecs.lookup("johap92")
        except LookupError:
            pass
        else:
            raise SystemExit("johap92 known before the import")
        import johap92
        print("한".encode("johap92").hex(), open.__name__)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split()[0] == "d065"


FAKE_LIBICV = r"""
#include <errno.h>
#include <stddef.h>
typedef struct icv_conversion *icv_t;
static icv_t fail(void) { errno = FAKE_ERRNO; return (icv_t)-1; }
icv_t icv_open_flags(const char *t, const char *f, int x) { (void)t; (void)f; (void)x; return fail(); }
icv_t icv_open_wide(const char *t, const char *f, int x) { (void)t; (void)f; (void)x; return fail(); }
size_t icv(icv_t c, const char **a, size_t *b, char **d, size_t *e) { (void)c; (void)a; (void)b; (void)d; (void)e; errno = EBADF; return (size_t)-1; }
size_t icv_mode(icv_t c, const char **a, size_t *b, char **d, size_t *e, int m, void *r) { (void)m; (void)r; return icv(c, a, b, d, e); }
int icv_close(icv_t c) { (void)c; return 0; }
const char *icv_translit_library(void) { return "/nonexistent/cjkv_translit.so.1"; }
"""


@pytest.mark.parametrize("err, exc", [("EINVAL", LookupError), ("ENOTSUP", OSError), ("ENOENT", OSError)])
def test_a_module_that_does_not_open_is_named_not_a_crash(tmp_path, err, exc):
    # A libicv whose every open fails as the real one does when a module is
    # missing (EINVAL) or is not what the codec needs.
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler for the stand-in libicv")
    (tmp_path / "fake.c").write_text(FAKE_LIBICV)
    subprocess.run([cc, "-shared", "-fPIC", f"-DFAKE_ERRNO={err}", "-Wl,-soname,libicv.so.1", "-o",
                    str(tmp_path / "libicv.so.1"), str(tmp_path / "fake.c")], check=True)
    r = run_isolated(f"""
        import codecs, johap92
        for call in (lambda: codecs.lookup("johap92"), lambda: "한".encode("johap92"),
                     lambda: b"a".decode("johap92")):
            try:
                call()
            except {exc.__name__} as e:
                print(type(e).__name__, e)
            else:
                raise SystemExit("no error")
    """, env={"LD_LIBRARY_PATH": str(tmp_path)})
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == 3
    assert all("JOHAP92%UTF-8.so" in l or "UTF-8%JOHAP92.so" in l for l in lines), lines
    assert all(l.startswith(("LookupError", "OSError")) for l in lines), lines
