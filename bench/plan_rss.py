#!/usr/bin/env python3
"""Peak memory of `plan --folder` on one flat folder of few and of many surveys.

The search hands a folder's surveys on as it lists them, holding a bounded batch of names, so
the peak resident set should not grow with the number of surveys in the folder. The surveys are
hard links to the convertible samples under new names (plan only reads them), so that a folder
of 20,000 costs seconds to make, not gigabytes.

Usage: bench/plan_rss.py BUILD [--counts N,N,...] [--rounds R] [--against PATH]
  BUILD    a build folder holding zetvupdt and make_samples
  --counts the folder sizes, default 2000,20000,100000 (the first is the base of the growth)
  --rounds runs of each size, interleaved; the least peak of each is shown (default 3)
  --against another build of the program, run on the same folders in every round
The work folder is ZET_BENCH_DIR (default BUILD/plan-rss); it is made afresh.
"""

import argparse
import os
import shutil
import subprocess
import sys

SAMPLES = ["A27NORTH", "A27SOUTH", "archive/HILLFARM", "archive/LAKESIDE", "archive/QUARRY",
           "archive/RIVERWAY"]


def make_folder(samples, folder, count):
    os.makedirs(folder)
    for i in range(count):
        src = os.path.join(samples, SAMPLES[i % len(SAMPLES)])
        for ext in ("SRV", "TRI", "TRX"):
            if os.path.exists(f"{src}.{ext}"):
                os.link(f"{src}.{ext}", os.path.join(folder, f"S{i:07d}.{ext}"))


def peak_kb(program, folder):
    """The peak resident set of one plan run, from the child's own resource usage."""
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen([program, "plan", "--folder", folder, "--quiet"], stdout=null,
                                 stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode not in (0, 1):
        sys.exit(f"plan_rss: {program} plan ended with {child.returncode} on {folder}")
    return usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--counts", default="2000,20000,100000")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--against")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    counts = [int(c) for c in a.counts.split(",")]
    work = os.environ.get("ZET_BENCH_DIR", os.path.join(build, "plan-rss"))
    shutil.rmtree(work, ignore_errors=True)
    samples = os.path.join(work, "samples")
    os.makedirs(samples)
    subprocess.run([os.path.join(build, "make_samples"), samples], check=True,
                   stdout=subprocess.DEVNULL)
    folders = {}
    for n in counts:
        folders[n] = os.path.join(work, f"F{n}")
        make_folder(samples, folders[n], n)

    programs = {"this": os.path.join(build, "zetvupdt")}
    if a.against:
        programs["against"] = a.against
    best = {(p, n): None for p in programs for n in counts}
    for _ in range(a.rounds):
        for n in counts:
            for p, path in programs.items():
                kb = peak_kb(path, folders[n])
                if best[(p, n)] is None or kb < best[(p, n)]:
                    best[(p, n)] = kb
    base = counts[0]
    for p in programs:
        sizes = ", ".join(f"{n} surveys {best[(p, n)] / 1024:.1f} MB" for n in counts)
        growth = ", ".join(f"+{(best[(p, n)] - best[(p, base)]) / 1024:.1f} MB at {n}"
                           for n in counts[1:])
        print(f"plan --folder peak RSS ({p}): {sizes}; {growth} "
              f"(goal: <= 2 MB more at 20000 than at 2000)")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
