#!/usr/bin/env python3
"""Two builds of qorva side by side on the benchmark cases, for a change that should not
change the speed (a restructuring, say): before and after, not against the floor.

Every run of either side gets a fresh copy of the store template (bench/measure.py's),
with that side's program installed, made outside the timed part; the sides alternate
A B A B, one warm-up pair first; the figures are medians, and the ratio is new / old. Both
sides must report the same count of bulletins acted on.

    python3 bench/compare.py --old OLD/qorva --new build-bench/qorva \\
      --launch build-bench/bench/qorva_launch --work build-bench/stores \\
      --sizes 1000,100000 --cases scan,hkeep,copy,scan-2cores
"""
import argparse
import os
import shutil
import subprocess
import tempfile

import measure


def run_case(work, root, case, programs, floor, launch, drive_c, runs):
    name, words, _, _, copy, cold, cores = case
    store = os.path.join(work, "run")
    pin = [shutil.which("taskset"), "-c", cores] if cores else []
    samples = {side: [] for side in programs}
    for i in range(runs + 1):
        for side, program in programs.items():
            shutil.rmtree(store, ignore_errors=True)
            measure.copy_store(root, store, copy)
            installed = os.path.join(store, "EXTERN", "QORVA")
            os.remove(installed)  # a hard link into the template: never written through
            shutil.copy2(program, installed)
            # As measure.py does: no access times written, nothing waiting to reach the disk.
            subprocess.run([floor, store, "to", "NOMATCH"], check=True, stdout=subprocess.DEVNULL)
            os.sync()
            if cold:
                measure.drop_caches()
            argv = [installed, "1", "CALL", "3", "CALL"] + words
            env = dict(os.environ, QORVA_DRIVE_C=drive_c)
            t, rss, rc, _ = measure.timed(launch, pin + argv, store, env)
            if rc != 1:
                raise SystemExit("%s %s failed with status %d" % (name, side, rc))
            if i > 0:
                samples[side].append({"seconds": t, "rss_kib": rss,
                                      "count": measure.report_count(store)})
    shutil.rmtree(store, ignore_errors=True)
    counts = {side: {s["count"] for s in samples[side]} for side in samples}
    if counts["old"] != counts["new"] or len(counts["old"]) != 1:
        raise SystemExit("%s: the two builds did different work: %s" % (name, counts))
    return samples


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--old", required=True, help="the program before the change")
    ap.add_argument("--new", required=True, help="the program after it")
    ap.add_argument("--floor", help="the floor, for the read-only pass (default: beside launch)")
    ap.add_argument("--launch", required=True, help="the qorva_launch timer")
    ap.add_argument("--work", required=True, help="where the stores are kept")
    ap.add_argument("--sizes", default="1000,100000")
    ap.add_argument("--runs", type=int, default=9, help="counted runs per side")
    ap.add_argument("--cases", default="scan,hkeep,copy,scan-2cores")
    args = ap.parse_args()
    for name in ("old", "new", "launch", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(args.launch), "qorva_floor"))
    programs = {"old": args.old, "new": args.new}
    today, limit = measure.today_and_limit()
    os.makedirs(args.work, exist_ok=True)
    drive_c = tempfile.mkdtemp(prefix="drive_c.", dir=args.work)
    wanted = args.cases.split(",")
    print("%d cores; QORVA_IO %s; %d counted runs per side" % (
        len(os.sched_getaffinity(0)), os.environ.get("QORVA_IO", "unset"), args.runs))
    print("| case | bulletins | acted on | old ms | new ms | new / old | old MiB | new MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for size in [int(s) for s in args.sizes.split(",")]:
        root = measure.template(args.work, size, args.old, today, limit)
        for case in [c for c in measure.CASES if c[0] in wanted]:
            runs = args.runs if size >= 100000 else max(args.runs, 21)
            s = run_case(args.work, root, case, programs, floor, args.launch, drive_c, runs)
            o, n = (measure.median(s[k], "seconds") for k in ("old", "new"))
            print("| %s | %d | %d | %.1f | %.1f | %.3f | %.2f | %.2f |" % (
                case[0], size, s["old"][0]["count"], o * 1e3, n * 1e3, n / o,
                measure.median(s["old"], "rss_kib") / 1024,
                measure.median(s["new"], "rss_kib") / 1024), flush=True)
    shutil.rmtree(drive_c)


if __name__ == "__main__":
    main()
