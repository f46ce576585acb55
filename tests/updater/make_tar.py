"""Writes a gzip-compressed tar with arbitrary entries, for the updater's tests.

Usage: make_tar.py OUT.tar.gz ENTRIES.json
ENTRIES: a list of {"name": ..., "type": "file"|"dir"|"symlink"|"hardlink"|"chr"|"blk"|"fifo",
                 "data": text, "zeros": byte count, "source": file to copy, "mode": 493, "link": target}
"""
import io
import json
import sys
import tarfile

out, entries_path = sys.argv[1:3]
with open(entries_path) as f:
    entries = json.load(f)
with tarfile.open(out, "w:gz") as tar:
    for item in entries:
        info = tarfile.TarInfo(item["name"])
        kind = item.get("type", "file")
        info.mode = item.get("mode", 0o644 if kind == "file" else 0o755)
        data = None
        if kind == "dir":
            info.type = tarfile.DIRTYPE
        elif kind == "symlink":
            info.type = tarfile.SYMTYPE
            info.linkname = item["link"]
        elif kind == "hardlink":
            info.type = tarfile.LNKTYPE
            info.linkname = item["link"]
        elif kind in ("chr", "blk"):
            info.type = tarfile.CHRTYPE if kind == "chr" else tarfile.BLKTYPE
            info.devmajor, info.devminor = 1, 3
        elif kind == "fifo":
            info.type = tarfile.FIFOTYPE
        else:
            if "source" in item:
                with open(item["source"], "rb") as f:
                    data = f.read()
            elif "zeros" in item:
                data = bytes(item["zeros"])
            else:
                data = item.get("data", "").encode()
            info.size = len(data)
        tar.addfile(info, io.BytesIO(data) if data is not None else None)
