#!/usr/bin/env python3
"""Checks a macOS release binary as far as it can be checked without a Mac:
    scripts/check-macho.py --arch arm64|x86_64 FILE
a 64-bit Mach-O position-independent executable of that architecture, linking only libraries under
/usr/lib/, built for macOS 11.0 (LC_BUILD_VERSION minos), and with a code signature whose code
directory hashes every page of the file right (required on arm64, which runs nothing unsigned;
checked on x86_64 when there is one). Prints what it found; exits 1 naming each fault."""

import argparse
import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
MH_EXECUTE = 2
MH_PIE = 0x200000
CPU_TYPES = {"arm64": 0x0100000C, "x86_64": 0x01000007}
LC_CODE_SIGNATURE = 0x1D
LC_BUILD_VERSION = 0x32
# Every load command that names a library the loader opens.
DYLIB_COMMANDS = {0xC, 0x20, 0x80000018, 0x8000001F, 0x80000023}
PLATFORM_MACOS = 1
MIN_OS = (11 << 16) | (0 << 8)
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000


def check_signature(data, offset, size, faults):
    """Verifies the code directory's page hashes; returns a description of the signature."""
    blob = data[offset : offset + size]
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        faults.append(f"the signature is no embedded signature (magic {magic:#x})")
        return "broken"
    slots = [struct.unpack_from(">II", blob, 12 + 8 * i) for i in range(count)]
    directory = next((at for kind, at in slots if kind == CSSLOT_CODEDIRECTORY), None)
    if directory is None:
        faults.append("the signature has no code directory")
        return "broken"
    cd = blob[directory:]
    (magic, _, version, flags, hash_offset, _, _, code_slots, code_limit, hash_size, hash_type, _,
     page_log2) = struct.unpack_from(">IIIIIIIIIBBBB", cd, 0)
    if magic != CSMAGIC_CODEDIRECTORY or hash_type not in HASHES:
        faults.append(f"unreadable code directory (magic {magic:#x}, hash type {hash_type})")
        return "broken"
    if code_limit != offset:
        faults.append(f"the code directory covers {code_limit} bytes, the signature starts at {offset}")
    page = 1 << page_log2
    wrong = []
    for i in range(code_slots):
        expected = cd[hash_offset + i * hash_size : hash_offset + (i + 1) * hash_size]
        actual = HASHES[hash_type](data[i * page : min((i + 1) * page, code_limit)]).digest()[:hash_size]
        if actual != expected:
            wrong.append(i)
    if code_slots * page < code_limit:
        faults.append(f"{code_slots} page hashes do not cover {code_limit} bytes")
    if wrong:
        faults.append(f"{len(wrong)} of {code_slots} page hashes are wrong (first: page {wrong[0]})")
    kinds = [name for bit, name in ((CS_ADHOC, "adhoc"), (CS_LINKER_SIGNED, "linker-signed")) if flags & bit]
    return f"{'+'.join(kinds) or 'signed'}, code directory {version:#x}, {code_slots} pages of {page} bytes"


def check(path, arch):
    with open(path, "rb") as file:
        data = file.read()
    faults = []
    if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
        return [f"{path} is not a 64-bit Mach-O file"], []
    _, cpu, _, filetype, ncmds, _, flags = struct.unpack_from("<IiiIIII", data, 0)
    if cpu != CPU_TYPES[arch]:
        faults.append(f"CPU type {cpu:#x}, expected {arch} ({CPU_TYPES[arch]:#x})")
    if filetype != MH_EXECUTE:
        faults.append(f"file type {filetype}, expected an executable ({MH_EXECUTE})")
    if not flags & MH_PIE:
        faults.append("not a position-independent executable")
    found = [f"Mach-O 64-bit {arch} executable"]
    libraries, build, signature = [], None, None
    at = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd in DYLIB_COMMANDS:
            name_offset = struct.unpack_from("<I", data, at + 8)[0]
            libraries.append(data[at + name_offset : at + size].split(b"\0", 1)[0].decode())
        elif cmd == LC_BUILD_VERSION:
            build = struct.unpack_from("<III", data, at + 8)
        elif cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, at + 8)
        at += size
    outside = [name for name in libraries if not name.startswith("/usr/lib/")]
    if not libraries or outside:
        faults.append(f"libraries outside /usr/lib/: {outside}" if outside else "links no library")
    found.append("links " + ", ".join(libraries))
    if build is None:
        faults.append("no LC_BUILD_VERSION")
    else:
        platform, minos, _ = build
        if platform != PLATFORM_MACOS or minos != MIN_OS:
            faults.append(f"built for platform {platform}, minos {minos >> 16}.{(minos >> 8) & 0xFF}; expected macOS 11.0")
        found.append(f"minos {minos >> 16}.{(minos >> 8) & 0xFF}")
    if signature is None:
        if arch == "arm64":
            faults.append("no code signature (arm64 Macs run no unsigned code)")
        found.append("unsigned")
    else:
        found.append("signature " + check_signature(data, *signature, faults))
    return faults, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=sorted(CPU_TYPES), required=True)
    parser.add_argument("file")
    args = parser.parse_args()
    try:
        faults, found = check(args.file, args.arch)
    except (OSError, struct.error) as error:
        faults, found = [f"cannot read {args.file}: {error}"], []
    for fault in faults:
        print(f"check-macho: {args.file}: {fault}", file=sys.stderr)
    if not faults:
        print(f"{args.file}: " + "; ".join(found))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
