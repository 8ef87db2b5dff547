#!/usr/bin/python3
"""What kestrune.exe asks of the processor: nothing beyond SSE2 (the i686 build is
compiled with -msse2 and the 64-bit one has it as its base), except in the mixer
kernels that are chosen at run time after asking the processor (audio/mix_kernels.cpp).

Usage: instruction_check.py WINDOWS_BUILD_DIR
  reads WINDOWS_BUILD_DIR/kestrune.exe and the linker's map kestrune.map beside it.

The exe is stripped; the map says which function lies where. Every instruction is
disassembled; one counts as newer than SSE2 when it uses a YMM, ZMM or mask register,
is VEX or EVEX encoded, or is one of the SSE3 to SSE4.2, bit-manipulation and
extended-state instructions listed below. Such an instruction may only lie in a
kernel whose name says which extension it was compiled for (avx2, avx512), or be
the extended-state query (xgetbv) of a processor check (libgcc's, or the mixer's own
read_vector_support), which runs only when cpuid reports it. tzcnt is not counted: it is encoded as rep bsf, which processors
without it run as bsf, and compilers use it only where both give the same.
Exits 0 when that holds, 1 otherwise.
"""
import re
import subprocess
import sys

NEWER = set("""
addsubps addsubpd haddps haddpd hsubps hsubpd lddqu movddup movshdup movsldup fisttp
monitor mwait
pabsb pabsw pabsd palignr phaddw phaddd phaddsw phsubw phsubd phsubsw pmaddubsw pmulhrsw
pshufb psignb psignw psignd
blendpd blendps blendvpd blendvps dppd dpps extractps insertps movntdqa mpsadbw packusdw
pblendvb pblendw pcmpeqq pextrb pextrd pextrq phminposuw pinsrb pinsrd pinsrq pmaxsb
pmaxsd pmaxud pmaxuw pminsb pminsd pminud pminuw pmuldq pmulld ptest roundpd roundps
roundsd roundss
pcmpestri pcmpestrm pcmpistri pcmpistrm pcmpgtq crc32 extrq insertq movntsd movntss
popcnt lzcnt andn bextr blsi blsmsk blsr bzhi mulx pdep pext rorx sarx shlx shrx
movbe adcx adox rdrand rdseed xgetbv xsave xsaveopt xsavec xrstor
aesenc aesenclast aesdec aesdeclast aesimc aeskeygenassist pclmulqdq
sha1rnds4 sha1nexte sha1msg1 sha1msg2 sha256rnds2 sha256msg1 sha256msg2
""".split())
# Compiled for the extension its name gives, and called only when the processor has it.
CHOSEN_AT_RUN_TIME = re.compile(r"^mix_(steady|steady_bytes|ramp|ramp_bytes|looped)_avx(2|512)$")
SUFFIXES = re.compile(r"(?:[bwlq])$")
NEWER_REGISTER = re.compile(r"%(?:[yz]mm\d+|k[0-7])\b")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_map(path):
    """(start, end, name, object) of every piece of code the map places in the exe: each
    function section, or each symbol of a library's plain .text section."""
    ranges = []
    section = None  # (start, end, name, object) of the code section being read
    lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        match = re.match(r"^ (\.text\S*)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*))?$", line)
        if match:
            name, start, size, owner = match.groups()
            if start is None and i < len(lines):
                rest = re.match(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$", lines[i])
                if rest:
                    start, size, owner = rest.groups()
                    i += 1
            section = None
            if start is not None and int(start, 16) and int(size, 16):
                start, size = int(start, 16), int(size, 16)
                label = demangle(name[len(".text$"):]) if name.startswith(".text$") else name
                section = (start, start + size, label, owner.strip())
                ranges.append(section)
            continue
        if line.startswith(" ") and not line.startswith("  "):
            section = None  # another output or input section
            continue
        symbol = re.match(r"^\s+(0x[0-9a-f]+)\s+(\S+)\s*$", line)
        if section and symbol and section[2].startswith(".text"):
            address = int(symbol.group(1), 16)
            if section[0] <= address < section[1]:
                ranges.append((address, section[1], symbol.group(2), section[3]))
    # Where a symbol starts inside a section, code from there on is the symbol's.
    ranges.sort(key=lambda r: (r[0], -r[1]))
    pieces = []
    for n, (start, end, name, owner) in enumerate(ranges):
        following = [r[0] for r in ranges[n + 1:n + 50] if r[0] > start]
        pieces.append((start, min([end] + following), name, owner))
    return pieces


def demangle(symbol):
    """The bare function name of an Itanium-mangled symbol, enough for the kernels."""
    match = re.match(r"^_Z(\d+)(\w+)", symbol)
    if match:
        length = int(match.group(1))
        return match.group(2)[:length]
    return symbol


def function_at(ranges, address):
    low, high = 0, len(ranges)
    while low < high:
        middle = (low + high) // 2
        if ranges[middle][0] <= address:
            low = middle + 1
        else:
            high = middle
    for start, end, name, owner in ranges[max(low - 1, 0):low + 2]:
        if start <= address < end:
            return name, owner
    return None, None


def is_newer(mnemonic, operands):
    if NEWER_REGISTER.search(operands):
        return True
    if mnemonic.startswith("v") and mnemonic not in ("verr", "verw"):
        return True
    return mnemonic in NEWER or SUFFIXES.sub("", mnemonic) in NEWER


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    build = sys.argv[1]
    exe, map_file = build + "/kestrune.exe", build + "/kestrune.map"
    ranges = read_map(map_file)
    if not any(CHOSEN_AT_RUN_TIME.match(name) for _, _, name, _ in ranges):
        fail("the map names none of the mixer kernels; is it the map of this exe?")
    header = subprocess.run(["objdump", "-f", exe], check=True, capture_output=True,
                            text=True).stdout
    if "pei-i386" not in header and "pei-x86-64" not in header:
        fail(exe + " is no Windows x86 exe")
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-M", "suffix", exe],
                             check=True, capture_output=True, text=True).stdout
    instructions = 0
    allowed = {}
    offending = {}
    for line in listing.splitlines():
        match = re.match(r"^\s*([0-9a-f]+):\s+(?:(?:rep[a-z]*|lock|data16|addr32|notrack|"
                         r"bnd|ds|cs|ss|es|fs|gs)\s+)*([a-z][a-z0-9.]*)\s*(.*)$", line)
        if not match:
            continue
        instructions += 1
        address, mnemonic, operands = int(match.group(1), 16), match.group(2), match.group(3)
        if not is_newer(mnemonic, operands):
            continue
        name, owner = function_at(ranges, address)
        if name is None:
            name, owner = "(code the map does not place)", ""
        chosen = CHOSEN_AT_RUN_TIME.match(name) and "mix_kernels.cpp" in owner
        checked = mnemonic == "xgetbv" and (
            owner.endswith("(cpuinfo.o)") or
            ("read_vector_support" in name and "mix_kernels.cpp" in owner))
        if checked:
            name = "the mixer's processor check" if "mix_kernels" in owner else \
                "libgcc's processor check"
        if chosen or checked:
            allowed[name] = allowed.get(name, 0) + 1
        else:
            offending.setdefault("%s in %s" % (name, owner), []).append(
                "%x: %s %s" % (address, mnemonic, operands))
    print("%s: %d instructions, %d pieces of code in the map" % (exe, instructions, len(ranges)))
    for name, count in sorted(allowed.items()):
        print("  newer than SSE2, chosen at run time: %-24s %5d instructions" % (name, count))
    if offending:
        for name, lines in sorted(offending.items()):
            print("  newer than SSE2 in %s:" % name)
            for text in lines[:5]:
                print("    " + text)
        fail("instructions beyond SSE2 outside the kernels chosen at run time")
    print("instructions: OK")


if __name__ == "__main__":
    main()
