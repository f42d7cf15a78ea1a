#!/usr/bin/env python3
"""The emulator benchmark: the board's engines on the capture loop, the
prompt and a compute-bound image, against QEMU where QEMU can do the same
work. Prints one table. Figures are host-speed dependent; each is the best
of a few runs, which is the least disturbed by the rest of the machine."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def board(build, engine, image, *args):
    """Runs veltrane-board once; returns its --stats figures."""
    with tempfile.NamedTemporaryFile(suffix=".json") as stats:
        cmd = [os.path.join(build, "bin", "veltrane-board"), image, "--uart0", "none", "--fast",
               "--stats", stats.name, *args]
        if engine != "default":
            cmd += ["--engine", engine]
        t0 = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - t0
        if r.returncode != 0:
            sys.exit(f"bench: {' '.join(cmd)} exited {r.returncode}: {r.stderr.strip()}")
        s = json.load(open(stats.name))
        s["wall_seconds"] = wall
        return s


def qemu_until(image, text, timeout=60):
    """Wall time until QEMU has printed `text` (QEMU never stops by itself)."""
    t0 = time.perf_counter()
    p = subprocess.Popen(["qemu-system-arm", "-M", "lm3s811evb", "-nographic", "-kernel", image,
                          "-serial", "stdio", "-monitor", "none"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    seen = b""
    try:
        while text not in seen:
            b = p.stdout.read1(4096)
            if not b or time.perf_counter() - t0 > timeout:
                sys.exit("bench: QEMU never printed " + text.decode())
            seen += b
        return time.perf_counter() - t0
    finally:
        p.kill()
        p.wait()


def best(n, f):
    return min((f() for _ in range(n)), key=lambda r: r if isinstance(r, float) else r["wall_seconds"])


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--engines", default="native,unicorn")
    a = ap.parse_args()
    fw = os.path.join(a.build, "firmware")
    img, compute = os.path.join(fw, "veltrane.elf"), os.path.join(fw, "bench-compute.elf")
    prompt = ["--on-output", "sampling.\\r\\n", "\\r", "--until-output", "sampling."]

    rows = []
    for eng in a.engines.split(","):
        loop = best(a.runs, lambda: board(a.build, eng, img, *prompt, "--count", "101", "--no-fast-forward"))
        caps = best(a.runs, lambda: board(a.build, eng, img, *prompt, "--count", "1001"))
        comp = best(a.runs, lambda: board(a.build, eng, compute, "--until-output", "DONE"))
        wait = best(a.runs, lambda: board(a.build, eng, img, "--until-time", "3600"))
        boot = best(a.runs, lambda: board(a.build, eng, img, "--until-output", "sampling."))
        rows.append((eng, loop, caps, comp, wait, boot))
    q_comp = best(a.runs, lambda: qemu_until(compute, b"DONE"))
    q_boot = best(a.runs, lambda: qemu_until(img, b"sampling."))

    print(f"{'figure':58s}" + "".join(f"{r[0]:>14s}" for r in rows) + f"{'qemu':>14s}")
    def line(name, vals, q=""):
        print(f"{name:58s}" + "".join(f"{v:>14s}" for v in vals) + f"{q:>14s}")
    line("capture loop, no fast-forward: M instructions / host s",
         [f"{r[1]['instructions_executed'] / r[1]['host_seconds'] / 1e6:.1f}" for r in rows])
    line("1,000 captures, --fast: x chip real time",
         [f"{r[2]['simulated_seconds'] / r[2]['host_seconds']:.0f}" for r in rows])
    line("compute image: wall s",
         [f"{r[3]['wall_seconds']:.3f}" for r in rows], f"{q_comp:.3f}")
    line("compute image: speed against QEMU (QEMU time / board time)",
         [f"{q_comp / r[3]['wall_seconds']:.2f}" for r in rows], "1.00")
    line("compute image: M instructions / host s",
         [f"{r[3]['instructions_executed'] / r[3]['host_seconds'] / 1e6:.1f}" for r in rows])
    line("an hour at the prompt (--until-time 3600): host ms",
         [f"{r[4]['host_seconds'] * 1e3:.1f}" for r in rows])
    line("start-up to the prompt: wall ms", [f"{r[5]['wall_seconds'] * 1e3:.1f}" for r in rows],
         f"{q_boot * 1e3:.1f}")


if __name__ == "__main__":
    main()
