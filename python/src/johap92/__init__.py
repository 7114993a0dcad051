"""JOHAP92, the Johab code of KS X 1001, as a Python codec.

Importing the package registers the codec ``johap92`` (also spelt
``JOHAP92``, ``johap-92``, ``johap_92``): ``s.encode("johap92")``,
``b.decode("johap92")``, ``open(path, encoding="johap92")``,
``codecs.open``, ``codecs.iterencode``/``iterdecode`` and the incremental and
stream codecs all work as they do for the standard library's codecs, and so
do all the standard error handlers.

Three error handlers of its own do what Python's codecs cannot:

``johap92-translit``
    writing, a character JOHAP92 lacks becomes its transliteration (``é`` ->
    ``e``), ``?`` where there is none, as ``//TRANSLIT`` does; reading, it is
    ``strict``.
``johap92-hex``
    writing, a character JOHAP92 lacks becomes ``NI--`` escapes of its UTF-8
    bytes (``é`` -> ``NI--C3NI--A9``); reading, a byte that is not JOHAP92
    becomes ``IL--`` and its two hex digits.
``johap92-unhex``
    the escapes in the input are turned back into their bytes, both ways;
    anything else that cannot be converted is an error, as with ``strict``.

The conversions are the project's modules, run through the host library
libicv.
"""
import codecs
from typing import Any, Optional, Tuple

try:
    from . import _johap92
except ImportError as e:  # libicv.so.1 missing or unloadable
    raise ImportError(
        f"johap92 needs the host library libicv.so.1 (Debian package libicv1): {e}", name=__name__
    ) from e

__all__ = ["NAME", "TRANSLIT", "HEX", "UNHEX", "encode", "decode", "getregentry"]

NAME = "johap92"
TRANSLIT = "johap92-translit"
HEX = "johap92-hex"
UNHEX = "johap92-unhex"
_SPELLINGS = ("johap92", "johap_92")
_ESCAPES = ("IL--", "NI--")

encode = _johap92.encode
decode = _johap92.decode


def _held_back(text, hexdigits):
    """Where the tail of `text` that could still become an escape begins
    (len(text) when none could): the part to keep for the next call."""
    for start in range(max(0, len(text) - 5), len(text)):
        tail = text[start:]
        prefix, digits = tail[:4], tail[4:]
        if any(p.startswith(prefix) for p in _ESCAPES) and all(c in hexdigits for c in digits):
            return start
    return len(text)


def _held_back_reading(data):
    """As _held_back, for JOHAP92 bytes being read with their escapes
    restored: the restored bytes go into UTF-8 text, so the whole escapes
    before that tail whose bytes begin a UTF-8 sequence the tail may still
    end are kept back as well."""
    keep = _held_back(data.decode("latin-1"), _HEX_STR)
    starts, values = [], []
    at = keep
    while at >= 6 and len(starts) < 3 and data[at - 6 : at - 2] in (b"IL--", b"NI--") and all(
            c in _HEX_BYTES for c in data[at - 2 : at]):
        at -= 6
        starts.insert(0, at)
        values.insert(0, int(data[at + 4 : at + 6], 16))
    for i in range(len(values) - 1, -1, -1):
        v = values[i]
        if v & 0xC0 == 0x80:
            continue  # a continuation byte: look further back for its lead
        need = 2 if v & 0xE0 == 0xC0 else 3 if v & 0xF0 == 0xE0 else 4 if v & 0xF8 == 0xF0 else 1
        return starts[i] if len(values) - i < need else keep
    return keep


_HEX_STR = "0123456789abcdefABCDEF"
_HEX_BYTES = b"0123456789abcdefABCDEF"


class Codec(codecs.Codec):
    def encode(self, input: str, errors: str = "strict") -> Tuple[bytes, int]:
        return _johap92.encode(input, errors)

    def decode(self, input: Any, errors: str = "strict") -> Tuple[str, int]:
        return _johap92.decode(input, errors)


class IncrementalEncoder(codecs.IncrementalEncoder):
    """Nothing is held between calls but, with ``johap92-unhex``, the start
    of an escape the input ends inside."""

    def __init__(self, errors: str = "strict") -> None:
        super().__init__(errors)
        self.pending = ""

    def encode(self, input: str, final: bool = False) -> bytes:
        if not isinstance(input, str):
            raise TypeError(f"can't encode {type(input).__name__} to johap92, only str")
        text = self.pending + input
        self.pending = ""
        if self.errors == UNHEX and not final:
            keep = _held_back(text, _HEX_STR)
            text, self.pending = text[:keep], text[keep:]
        return _johap92.encode(text, self.errors)[0]

    def reset(self) -> None:
        self.pending = ""

    def getstate(self) -> int:
        # The held-back text as a number: its UTF-8 bytes after a marker 1.
        return int.from_bytes(b"\x01" + self.pending.encode("utf-8"), "big") if self.pending else 0

    def setstate(self, state: int) -> None:
        if state:
            raw = state.to_bytes((state.bit_length() + 7) // 8, "big")
            self.pending = raw[1:].decode("utf-8")
        else:
            self.pending = ""


class IncrementalDecoder(codecs.BufferedIncrementalDecoder):
    """Holds back a character the input ends inside (and, with
    ``johap92-unhex``, an escape); ``getstate`` gives those bytes."""

    def _buffer_decode(self, input: Any, errors: str, final: bool) -> Tuple[str, int]:
        if errors == UNHEX and not final:
            data = bytes(input)
            return _johap92.decode(data[: _held_back_reading(data)], errors, False)
        return _johap92.decode(input, errors, final)


class StreamWriter(Codec, codecs.StreamWriter):
    pass


class StreamReader(Codec, codecs.StreamReader):
    """As the standard library's stream readers, but what the stream ends
    inside is an error at its end (or goes to the handler), as in CPython's
    own multibyte codecs, rather than lost."""

    def read(self, size: int = -1, chars: int = -1, firstline: bool = False) -> str:
        text = super().read(size, chars, firstline)
        if not text and self.bytebuffer:
            text = _johap92.decode(self.bytebuffer, self.errors, True)[0]
            self.bytebuffer = b""
        return text

    def decode(self, input: Any, errors: str = "strict") -> Tuple[str, int]:
        if errors == UNHEX:
            data = bytes(input)
            return _johap92.decode(data[: _held_back_reading(data)], errors, False)
        return _johap92.decode(input, errors, False)


def getregentry() -> codecs.CodecInfo:
    return codecs.CodecInfo(
        name=NAME,
        encode=_johap92.encode,
        decode=_johap92.decode,
        incrementalencoder=IncrementalEncoder,
        incrementaldecoder=IncrementalDecoder,
        streamreader=StreamReader,
        streamwriter=StreamWriter,
    )


def _search(name: str) -> Optional[codecs.CodecInfo]:
    if name not in _SPELLINGS:
        return None
    _johap92.check()  # LookupError or OSError naming the module that does not open
    return getregentry()


# The package's handlers, met by codecs other than this one (whose C code
# reads the names itself): what they would write there, as str.
def _translit_handler(exc: UnicodeError) -> Tuple[str, int]:
    if isinstance(exc, UnicodeEncodeError):
        part = exc.object[exc.start : exc.end]
        return _johap92.decode(_johap92.encode(part, TRANSLIT)[0])[0], exc.end
    raise exc


def _hex_handler(exc: UnicodeError) -> Tuple[str, int]:
    if isinstance(exc, UnicodeEncodeError):
        raw = exc.object[exc.start : exc.end].encode("utf-8", "surrogatepass")
        return "".join(f"NI--{b:02X}" for b in raw), exc.end
    if isinstance(exc, UnicodeDecodeError):
        return "".join(f"IL--{b:02X}" for b in exc.object[exc.start : exc.end]), exc.end
    raise exc


def _unhex_handler(exc: UnicodeError) -> Tuple[str, int]:
    raise exc


codecs.register(_search)
codecs.register_error(TRANSLIT, _translit_handler)
codecs.register_error(HEX, _hex_handler)
codecs.register_error(UNHEX, _unhex_handler)
