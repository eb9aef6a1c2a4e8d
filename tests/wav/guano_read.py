#!/usr/bin/env python3
"""Reads the GUANO metadata of a WAV file by the format's published rules, independently of our
reader, and prints it as JSON (an object of full key to value, in file order).

The rules, as the reference reader applies them: the last "guan" chunk of a plain RIFF walk (as far
as the file holds it); its bytes decoded as UTF-8, or as Latin-1 when they are not valid UTF-8; lines split at each line feed;
each line stripped of blanks, control blanks and NULs; key and value split at the first colon and
stripped of white space (Python's own notion of it); the namespace split off at the first "|" and
stripped too; a line with an empty key or value is skipped; a "Note" value turns the two
characters "\\n" into a line feed.
"""
import json
import struct
import sys

LINE_BLANKS = " \t\n\x0b\x0c\r\0"


def guano_bytes(data):
    found, pos = None, 12
    while pos + 8 <= len(data):
        cid, size = struct.unpack_from("<4sI", data, pos)
        if cid == b"guan":
            found = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    return found


def read(data):
    raw = guano_bytes(data)
    if raw is None:
        return None, None
    try:
        text, encoding = raw.decode("utf-8"), "utf-8"
    except UnicodeDecodeError:
        text, encoding = raw.decode("latin-1"), "latin-1"
    fields = {}
    for line in text.split("\n"):
        line = line.strip(LINE_BLANKS)
        if not line:
            continue
        full_key, value = line.split(":", 1)
        namespace, key = full_key.split("|", 1) if "|" in full_key else ("", full_key)
        namespace, key, value = namespace.strip(), key.strip(), value.strip()
        if not key or not value:
            continue
        name = namespace + "|" + key if namespace else key
        fields[name] = value.replace("\\n", "\n") if name == "Note" else value
    return fields, encoding


def main():
    with open(sys.argv[1], "rb") as f:
        fields, encoding = read(f.read())
    print(json.dumps({"fields": fields, "encoding": encoding}))


if __name__ == "__main__":
    main()
