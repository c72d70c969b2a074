#!/usr/bin/env python3
"""Writes a gzip-compressed tar archive with exactly the entries given, hostile ones included
(tar itself will not write "../x" or absolute names).

Usage: make_tar.py OUT ENTRIES_JSON, entries as
[{"name": "app/bin/x", "type": "file", "data": "text", "mode": 493}, {"name": "app/l",
"type": "symlink", "target": "/etc"}, ...] with type file, dir, symlink, hardlink, fifo or chr.
"""
import io
import json
import sys
import tarfile

kinds = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chr": tarfile.CHRTYPE}

with tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT) as archive:
    for entry in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(entry["name"])
        info.type = kinds[entry.get("type", "file")]
        info.mode = entry.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
        info.linkname = entry.get("target", "")
        data = entry.get("data", "").encode()
        if info.type == tarfile.REGTYPE:
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
        else:
            archive.addfile(info)
