#!/usr/bin/env python3
"""Worst-case stack of a firmware image: the deepest call chain from the
foreground root plus one exception frame and the handler's own chain,
against the stack the image reserves. Frames come from GCC's call-graph
files (-fcallgraph-info=su) of the objects linked in. Exits 1 when the
worst case does not fit, or when the graph is not fully known."""
import argparse
import os
import re
import subprocess
import sys

# Eight stacked words, plus the word the core may add to align the stack to 8.
EXCEPTION_FRAME = 8 * 4 + 4

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "(.*?)"( shape : ellipse)? \}')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r"\\n(\d+) bytes \((static|dynamic[^)]*)\)")


def load_graph(ci_files):
    frames, calls, problems = {}, {}, []
    for path in ci_files:
        with open(path) as f:
            text = f.read()
        for title, label, external in NODE.findall(text):
            if external:
                continue
            m = FRAME.search(label)
            if not m:
                problems.append(f"{title}: no stack figure in {path}")
                continue
            if m.group(2) != "static":
                problems.append(f"{title}: {m.group(2)} stack use")
            frames[title] = int(m.group(1))
        for src, dst in EDGE.findall(text):
            calls.setdefault(src, set()).add(dst)
    return frames, calls, problems


def deepest(fn, frames, calls, path=()):
    """(bytes, chain) of the deepest chain from fn."""
    if fn in path:
        raise SystemExit(f"recursion: {' -> '.join(path + (fn,))}")
    if fn not in frames:
        raise SystemExit(f"no stack figure for {fn} (called from {path[-1] if path else 'the root'})")
    best = (0, ())
    for callee in sorted(calls.get(fn, ())):
        if callee.startswith("__indirect_call"):
            raise SystemExit(f"{fn} calls through a pointer; the chain cannot be bounded")
        best = max(best, deepest(callee, frames, calls, path + (fn,)), key=lambda b: (b[0], len(b[1])))
    return frames[fn] + best[0], (fn,) + best[1]


def readable(names):
    """Function names as a reader knows them: no file prefix, demangled."""
    bare = [n.rsplit(":", 1)[-1] for n in names]
    out = subprocess.run(["arm-none-eabi-c++filt"], input="\n".join(bare), check=True,
                         capture_output=True, text=True).stdout.split("\n")
    return dict(zip(names, out))


def symbols(elf):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16)
    return syms


def budget(elf):
    s = symbols(elf)
    if "__STACK_TOP" in s:
        # The run-time start rounds the top down to 8 bytes before main.
        return (s["__STACK_TOP"] & ~7) - s["__stack"], "__stack .. __STACK_TOP"
    return s["__initial_sp"] - s["StackMem"], "StackMem .. __initial_sp"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--image", required=True)
    ap.add_argument("--root", default="main")
    ap.add_argument("--handler", action="append", default=[])
    ap.add_argument("--objects", nargs="+", required=True, help="objects linked in; their .ci files sit beside them")
    ap.add_argument("--out")
    a = ap.parse_args()

    ci = [re.sub(r"\.(o|obj)$", ".ci", o) for o in a.objects]
    missing = [c for c in ci if not os.path.exists(c)]
    if missing:
        raise SystemExit(f"call-graph files missing: {missing}")
    frames, calls, problems = load_graph(ci)
    if problems:
        raise SystemExit("\n".join(problems))

    fg, fg_chain = deepest(a.root, frames, calls)
    worst_isr = (0, ())
    for h in a.handler:
        worst_isr = max(worst_isr, deepest(h, frames, calls), key=lambda b: (b[0], len(b[1])))
    total = fg + EXCEPTION_FRAME + worst_isr[0]
    have, where = budget(a.image)

    names = readable(list(fg_chain + worst_isr[1]))
    lines = [f"image {a.image}",
             f"foreground {fg} bytes: " + " -> ".join(f"{names[f]} ({frames[f]})" for f in fg_chain),
             f"exception frame {EXCEPTION_FRAME} bytes",
             f"handler {worst_isr[0]} bytes: " + " -> ".join(f"{names[f]} ({frames[f]})" for f in worst_isr[1]),
             f"worst case {total} bytes of {have} ({where}), {have - total} to spare"]
    report = "\n".join(lines) + "\n"
    if a.out:
        with open(a.out, "w") as f:
            f.write(report)
    sys.stdout.write(report)
    if total > have:
        sys.stderr.write(f"stack overflow: worst case {total} bytes exceeds the {have}-byte stack\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
