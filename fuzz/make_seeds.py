#!/usr/bin/env python3
"""Writes the seed corpora of the console fuzzers (fuzz/corpus/printf and
fuzz/corpus/gets) from the worked examples of formatted output and line
input, in the input layouts that printf_fuzz.cpp and gets_fuzz.cpp read.
Run it again after changing the examples; the output is deterministic."""
import hashlib
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def word(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text(s):
    b = s.encode("latin-1")
    return bytes([len(b)]) + b


# (format, arguments): an int is one word, a str a %s string.
PRINTF = [
    ("%d", [0]), ("%d", [-1]), ("%d", [-2147483648]), ("%u", [4294967295]), ("%u", [-1]),
    ("%5d", [-42]), ("%05d", [-42]), ("%3d", [-7]), ("%03d", [-7]), ("%2d", [-7]), ("%2d", [7]),
    ("%010d", [-5]), ("%00005d", [42]), ("%15d", [5]), ("%16d", [5]), ("%105d", [42]),
    ("%16u", [1234567890]), ("%x", [255]), ("%X", [255]), ("%x", [0]), ("%08x", [0xBEEF]),
    ("%06X", [0xABC]), ("%2x", [0xABC]), ("%p", [0x1234ABCD]),
    ("%3s", ["ab"]), ("%05s", ["ab"]), ("%1s", ["abc"]), ("%3s", [""]), ("%4s", ["x\ny"]),
    ("%c", [65]), ("%c", [0x141]), ("%c", [10]), ("%5c", [65]), ("%c%d", [9, 512]),
    ("%%", []), ("%5%", []), ("%d%%", [50]), ("%%d", [5]), ("%ld", [5]), ("%ld %d", [5, 6]),
    ("%-5d", [3]), ("% d", [1]), ("a\nb", []),
    # Beyond the table: a percent sign at the end, a field wider than 16.
    ("ab%", []), ("%17d", [123]), ("%025d", [-2147483648]),
    ("%2147483648005d", [42]),
    ("\n\nSample frequency (Hz): %d", [8000]), ("%c%d", [9, 1023]),
]

# (buffer size, error flags, keys)
CR, LF, BS, ESC, DEL = "\r", "\n", "\b", "\x1b", "\x7f"
GETS = [
    (8, 0, "ab" + CR), (8, 0, "ab" + LF), (8, 0, "ab" + ESC),
    (8, 0, CR + LF + "x" + CR), (8, 0, CR + "x" + LF + "y" + CR), (8, 0, CR + ESC),
    (8, 0, BS + "a" + BS + BS + "b" + CR), (4, 0, "abcdef" + CR), (4, 0, "abc" + BS + "z" + CR),
    (1, 0, "ab" + CR), (8, 0, DEL + "a" + CR), (8, 0, "a\0b" + CR), (8, 1, "a" + BS + "b" + CR),
    (0, 0, "ab" + CR), (16, 0, "one" + CR + LF + "two" + CR + LF),
]


def write(kind, blobs):
    d = HERE / "corpus" / kind
    d.mkdir(parents=True, exist_ok=True)
    for old in d.iterdir():
        old.unlink()
    for blob in blobs:
        (d / hashlib.sha1(blob).hexdigest()).write_bytes(blob)


def printf_seed(fmt, args):
    b = fmt.encode("latin-1") + b"\0"
    for a in args:
        b += text(a) if isinstance(a, str) else word(a)
    return b


write("printf", [printf_seed(f, a) for f, a in PRINTF])
write("gets", [bytes([size, flags]) + keys.encode("latin-1") for size, flags, keys in GETS])
