#!/usr/bin/env python3
"""Packs the release archive VELMAR.ZIP as DOS boards and unzip programs
expect it: the members at the top, 8.3 names, text files with CR LF line
ends, made on "MS-DOS", deflated or stored, without extra fields or data
descriptors, so that PKUNZIP 2.04g and its kin unpack it.

  make_zip.py OUT.ZIP VELMAR.COM TEXT...

The text files are kept with LF line ends in the source tree and get CR LF
here; each member keeps its file's name and modification time.
"""

import os
import sys
import time
import zipfile


def member(path):
    info = zipfile.ZipInfo(os.path.basename(path), time.localtime(os.path.getmtime(path))[:6])
    info.create_system = 0
    info.external_attr = 0x20  # the DOS archive bit
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_zip.py OUT.ZIP VELMAR.COM TEXT...")
    out, program, texts = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    work = out + ".new"
    with zipfile.ZipFile(work, "w") as archive:
        with open(program, "rb") as f:
            archive.writestr(member(program), f.read())
        for path in texts:
            with open(path, "rb") as f:
                text = f.read()
            archive.writestr(member(path), text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
    os.replace(work, out)


if __name__ == "__main__":
    main()
