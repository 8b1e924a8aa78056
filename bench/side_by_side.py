#!/usr/bin/env python3
"""First scan of a folder into a fresh index, side by side with the floor (the same windows into
the same full-text tables, nothing else), recollindex and ripgrep's full read, all on the same
files. The programs take turns, round after round, so that a noisy neighbour slows each of them
alike; medians of wall time and of CPU time (user + system) are printed with the ratios.

    bench/side_by_side.py BUILD FOLDER [ROUNDS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, prepare=None):
    if prepare:
        prepare()
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"side-by-side: {' '.join(argv)} failed: {err}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    build, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = tempfile.mkdtemp(prefix="tarvo-side-")
    try:
        notes = sum(1 for _, _, fs in os.walk(folder) for f in fs if f.endswith(".md"))
        recoll = os.path.join(work, "recoll")
        os.makedirs(recoll)
        with open(os.path.join(recoll, "recoll.conf"), "w") as conf:
            conf.write(f"topdirs = {folder}\ndbdir = {recoll}/xapiandb\nnoaspell = 1\nloglevel = 1\n")
        index = os.path.join(work, "index.db")

        def fresh(*paths):
            def clear():
                for p in paths:
                    if os.path.isdir(p):
                        shutil.rmtree(p)
                    elif os.path.exists(p):
                        os.remove(p)
            return clear

        db_files = [index, index + "-wal", index + "-shm"]
        programs = {
            "tarvo": ([f"{build}/bench/scan_folder", index, folder], fresh(*db_files)),
            "floor": ([f"{build}/bench/floor", index, folder], fresh(*db_files)),
            "recollindex": (["recollindex", "-c", recoll, "-z"],
                            fresh(f"{recoll}/xapiandb", f"{recoll}/idxstatus.txt")),
            "ripgrep": (["rg", "--no-ignore", "--hidden", "-c", "", folder], None),
        }
        times = {k: [] for k in programs}
        for _ in range(rounds):
            for name, (argv, prepare) in programs.items():
                times[name].append(run(argv, prepare))
        med = {k: (statistics.median(w for w, _ in v), statistics.median(c for _, c in v))
               for k, v in times.items()}
        print(f"first scan of {folder} ({notes} notes), medians of {rounds} alternated rounds")
        for k, (wall, cpu) in med.items():
            print(f"  {k:12s} wall {wall * 1000:9.1f} ms   cpu {cpu * 1000:9.1f} ms")
        t, f, r, g = (med[k] for k in ("tarvo", "floor", "recollindex", "ripgrep"))
        print(f"  recollindex / tarvo = {r[0] / t[0]:5.1f}x wall, {r[1] / t[1]:5.1f}x cpu "
              f"(goal: at least 8x)")
        print(f"  tarvo / floor       = {t[0] / f[0]:5.1f}x wall, {t[1] / f[1]:5.1f}x cpu "
              f"(goal: at most 2x)")
        print(f"  tarvo / ripgrep     = {t[0] / g[0]:5.1f}x wall, {t[1] / g[1]:5.1f}x cpu")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
