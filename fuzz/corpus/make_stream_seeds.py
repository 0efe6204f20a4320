#!/usr/bin/env python3
"""Writes the seed inputs of the two assembler fuzz targets: sound streams of a few
frames in each format, link and transfer level, so that fuzzing starts from transfers
that assemble. The layout is the one fuzz/assemblers reads: stream records of 12 bytes
from the front, the configuration from the end (FuzzedDataProvider takes integers from
the end, least significant byte first in file order)."""
import os
import struct
import sys

# Configuration fields in the order the target takes them, with their widths.
CONFIG = [("format", 1), ("width", 2), ("height", 2), ("flags", 1), ("packet_size", 2),
          ("level", 2), ("ring", 1), ("read_index", 1), ("last_seq", 2), ("state", 1),
          ("fw_version", 2), ("date0", 1), ("date1", 1), ("date2", 1), ("progress", 4)]


def config(**values):
    tail = b""
    for name, width in CONFIG:  # the first field taken is the file's last bytes
        tail = values.get(name, 0).to_bytes(width, "little") + tail
    return tail


def record(op=0, frame=0, length=0, start=0, end=0, size=0):
    return struct.pack("<BBHHHI", op, frame, length, start, end, size)


def seed(records, **cfg):
    cfg.setdefault("ring", 31)   # every slot has its buffer
    cfg.setdefault("state", 4)   # a reader that keeps up
    return b"".join(records) + config(**cfg)


def main(out):
    seeds = {}
    # Small geometries (1 + v % 64 per side) so that frames are a few chunks at most.
    for fmt in range(8):
        for link, level in ((0, 0), (0, 20), (0x80, 3)):
            name = f"fmt{fmt}_link{'2' if link else '3'}_lvl{level}"
            # JPEG: frame byte 0x04 puts the start marker `start` bytes in.
            recs = [record(frame=0x04 if fmt == 3 else 0, start=5, size=1500)] * 24
            seeds[name] = seed(recs, format=fmt, width=63, height=40, flags=link, level=level)
    # A larger frame of several chunks, 16-bit pixels, on a USB 2 link.
    seeds["raw16_multichunk"] = seed([record()] * 40, format=0, width=0x4000 | 200,
                                     height=0x4000 | 100, flags=0x81, level=4)
    for stream in ("chunk_stream", "packet_stream"):
        os.makedirs(os.path.join(out, stream), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(out, stream, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
