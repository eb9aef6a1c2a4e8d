#!/usr/bin/env python3
"""Lists the chunks of a RIFF/WAVE file the way RIFF defines them, independently of our reader.

Prints JSON: the RIFF size, the file size and every chunk with its id, declared size and payload
(hex, or its SHA-256 when longer than 64 KiB, or with --no-digest only its length then); an INFO
list also with its sub-chunks. Odd sizes
are followed by one pad byte, at the top level and inside a LIST alike. Anything that does not fit
is reported, never guessed around; bytes after the last chunk that form none are also listed as a
chunk without id, so that they can be compared.
"""
import hashlib
import json
import mmap
import struct
import sys


DIGEST = "--no-digest" not in sys.argv[1:]


def shown(payload):
    if len(payload) <= 65536:
        return bytes(payload).hex()
    return "sha256:" + hashlib.sha256(payload).hexdigest() if DIGEST else "bytes:%d" % len(payload)


def walk(data, start, end):
    chunks, pos, problems = [], start, []
    while pos + 8 <= end:
        cid, size = struct.unpack_from("<4sI", data, pos)
        payload = data[pos + 8:pos + 8 + size]
        if pos + 8 + size > end:
            problems.append("chunk %r at %d runs past its container" % (cid, pos))
        chunks.append({"id": cid.decode("latin-1"), "size": size, "payload": shown(payload), "at": pos})
        pos += 8 + size + (size & 1)
    if pos < end and bytes(data[pos:end]).strip(b"\0"):
        problems.append("%d bytes after the last chunk" % (end - pos))
        chunks.append({"id": "", "size": end - pos, "payload": shown(data[pos:end]), "at": pos})
    return chunks, problems


def main():
    # Mapped, not read: a recording of several GiB (sparse in the tests) is walked in place.
    with open([a for a in sys.argv[1:] if a != "--no-digest"][0], "rb") as f:
        size = f.seek(0, 2)
        data = memoryview(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)) if size else memoryview(b"")
    riff, size, wave = struct.unpack_from("<4sI4s", data, 0)
    chunks, problems = walk(data, 12, len(data))
    for chunk in chunks:
        if chunk["id"] != "LIST":
            continue
        payload = bytes(data[chunk["at"] + 8:chunk["at"] + 8 + chunk["size"]])
        if payload[:4] == b"INFO":
            chunk["info"], inner = walk(payload, 4, len(payload))
            problems += ["INFO: " + p for p in inner]
    print(json.dumps({"riff": riff.decode("latin-1"), "riffSize": size, "wave": wave.decode("latin-1"),
                      "fileSize": len(data), "chunks": chunks, "problems": problems}))


if __name__ == "__main__":
    main()
