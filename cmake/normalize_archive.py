#!/usr/bin/env python3
"""Rewrites a .tar.gz, .zip or .deb in place so that its bytes depend on its contents alone:
members in name order (a .deb's in the order dpkg needs), owned by root, dated EPOCH,
folders and programs mode 0755 and other files 0644 whatever the packer's umask, no extra
fields, and gzip headers without name or time.

A .deb's control file can also get fields that CPack cannot write (Multi-Arch).

Usage: normalize_archive.py EPOCH ARCHIVE [FIELD: VALUE]...
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def mode_of(mode, is_dir):
    """0755 for a folder or a file anyone may run, 0644 for the rest."""
    return 0o755 if is_dir or mode & 0o111 else 0o644


def rewrite_tar(original, epoch, edit=lambda name, data: data):
    """The tarball with its members normalized, each file's content passed through edit."""
    with tarfile.open(fileobj=io.BytesIO(original), mode="r:gz") as old:
        members = [(m, edit(m.name, old.extractfile(m).read()) if m.isfile() else None)
                   for m in old.getmembers()]
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as gz:
        with tarfile.open(fileobj=gz, mode="w", format=tarfile.GNU_FORMAT) as new:
            for member, data in sorted(members, key=lambda item: item[0].name):
                info = tarfile.TarInfo(member.name)
                info.type = member.type
                info.linkname = member.linkname
                info.mode = mode_of(member.mode, member.isdir())
                info.mtime = epoch
                info.uid = info.gid = 0
                info.uname = info.gname = "root"
                info.size = len(data) if data is not None else 0
                new.addfile(info, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def with_fields(fields):
    """An edit that adds fields to a control file, before its description."""
    def edit(name, data):
        if name.lstrip("./") != "control" or not fields:
            return data
        text = data.decode()
        at = text.index("Description:")
        return (text[:at] + "".join(f + "\n" for f in fields) + text[at:]).encode()
    return edit


def rewrite_deb(original, epoch, fields):
    """The ar archive of a .deb, its members kept in their order (dpkg needs it), its
    tarballs rewritten and fields added to its control file."""
    if not original.startswith(b"!<arch>\n"):
        raise ValueError("not a Debian package")
    out, offset = [b"!<arch>\n"], 8
    while offset + 60 <= len(original):
        name = original[offset:offset + 16]
        size = int(original[offset + 48:offset + 58])
        data = original[offset + 60:offset + 60 + size]
        offset += 60 + size + size % 2
        if name.strip().endswith((b".tar.gz", b".tar.gz/")):
            data = rewrite_tar(data, epoch, with_fields(fields))
        header = b"%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name.strip(), epoch, 0, 0, b"100644",
                                                     len(data))
        out += [header, data, b"\n" if len(data) % 2 else b""]
    return b"".join(out)


def rewrite_zip(original, epoch):
    # A ZIP holds local time without a zone: the time of EPOCH in UTC, and not before
    # 1980, which the format cannot hold.
    when = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(io.BytesIO(original)) as old:
        members = [(info, old.read(info)) for info in old.infolist()]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as new:
        for member, data in sorted(members, key=lambda item: item[0].filename):
            is_dir = member.is_dir()
            info = zipfile.ZipInfo(member.filename, date_time=when)
            info.create_system = 3  # Unix, so that the mode below is read
            kind = stat.S_IFDIR if is_dir else stat.S_IFREG
            info.external_attr = (kind | mode_of(member.external_attr >> 16, is_dir)) << 16
            if is_dir:
                info.external_attr |= 0x10  # the MS-DOS folder flag
            info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
            new.writestr(info, data, compresslevel=9)
    return out.getvalue()


def main():
    epoch = int(sys.argv[1])
    path = sys.argv[2]
    with open(path, "rb") as f:
        original = f.read()
    if path.endswith(".zip"):
        data = rewrite_zip(original, epoch)
    elif path.endswith(".deb"):
        data = rewrite_deb(original, epoch, sys.argv[3:])
    else:
        data = rewrite_tar(original, epoch)
    # Beside the archive, then renamed over it: the archive is whole or untouched.
    temporary = path + ".normalizing"
    if os.path.isfile(temporary) and not os.path.islink(temporary):
        os.unlink(temporary)  # left by a run that was killed
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    with os.fdopen(descriptor, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
