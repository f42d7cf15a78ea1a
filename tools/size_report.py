#!/usr/bin/env python3
"""Flash and RAM of a firmware image, in all and per module, from its ELF
section headers and its linker map."""
import re
import subprocess
import sys
from collections import defaultdict

FLASH_SECTIONS = {".intvecs", "RESET", ".text", ".rodata"}
RAM_SECTIONS = {".data", ".bss", ".stack", "STACK"}


def sections(elf):
    out = subprocess.run(["arm-none-eabi-size", "-A", elf], check=True, capture_output=True, text=True).stdout
    sizes = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1].isdigit():
            sizes[parts[0]] = int(parts[1])
    return sizes


def module_of(path):
    """A readable module name for an input file of the map."""
    m = re.search(r"lib(\w+)\.a\((.+?)\.(?:cpp|c)\.obj\)", path)
    if m:
        return f"{m.group(1)}/{m.group(2)}"
    if path.endswith("veltrane-app.o"):
        return "app (veltrane-app.o)"
    m = re.search(r"(\w+)\.(?:cpp|c)\.obj$", path)
    return f"startup/{m.group(1)}" if m else path


def per_module(map_path):
    usage = defaultdict(lambda: defaultdict(int))
    in_map = False
    out_sec = None
    with open(map_path) as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_map = True
                continue
            if not in_map:
                continue
            m = re.match(r"^(\S+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+", line)
            if m or re.match(r"^(\S+)\s*$", line):
                out_sec = line.split()[0]
                continue
            # An input section; a long name stands on a line of its own and
            # its address, size and file follow on the next.
            m = re.match(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", line)
            if m and out_sec in FLASH_SECTIONS | RAM_SECTIONS:
                size = int(m.group(3), 16)
                if size:
                    usage[module_of(m.group(4))][out_sec] += size
    return usage


def main():
    elf, map_path = sys.argv[1], sys.argv[2]
    sizes = sections(elf)
    flash = sum(sizes.get(s, 0) for s in FLASH_SECTIONS) + sizes.get(".data", 0)
    ram = sum(sizes.get(s, 0) for s in RAM_SECTIONS)
    print(f"image {elf}")
    print(f"flash {flash} bytes of 65536   RAM {ram} bytes of 8192 (stack included)")
    for s in sorted(sizes):
        if s in FLASH_SECTIONS | RAM_SECTIONS:
            print(f"  {s:<10} {sizes[s]:6}")
    print()
    print(f"{'module':<28} {'flash':>6} {'RAM':>6}")
    for mod, secs in sorted(per_module(map_path).items()):
        fl = sum(v for k, v in secs.items() if k in FLASH_SECTIONS) + secs.get(".data", 0)
        rm = sum(v for k, v in secs.items() if k in RAM_SECTIONS)
        print(f"{mod:<28} {fl:6} {rm:6}")


if __name__ == "__main__":
    main()
