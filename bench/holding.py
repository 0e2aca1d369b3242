#!/usr/bin/env python3
"""The holding area against the floor, side by side: a deleting HKEEP with holding on (the
default: each delete is a rename into EXTERN/deleted/) and off (hold-days = 0: an unlink),
and the purge of a held run of old bulletins (which the next run's start removes), each
against the floor unlinking the same files. Runs alternate program, floor, over several
rounds after one warm-up pair; the figure is the median of the per-round ratios, with
their range.

    python3 bench/holding.py --qorva build-bench/qorva --floor build-bench/bench/qorva_floor \\
      --launch build-bench/bench/qorva_launch --work build-bench/stores --size 100000

Paths must be absolute. In the last days of December the program ages early-January dates
as next year's, where the floor takes them as old: run it then under
`faketime -f '@2026-07-01 12:00:00'`, so that both sides delete the same bulletins.
"""
import argparse
import os
import shutil
import statistics
import subprocess

import measure

OLD_RUN = "20200101T000000.000000Z-1"  # older than any holding days


def prepare(root, store, case, floor, qorva_words, drive_c, launch, prefix=(), hold_days=None):
    """A fresh copy of the store, set up for `case`; returns the held run's path, if any.
    `prefix` goes before the set-up HKEEP of the purge case (faketime, say); `hold_days`,
    when given, is written as the configuration's second line (the unheld case writes 0)."""
    shutil.rmtree(store, ignore_errors=True)
    subprocess.run(["cp", "-a", root, store], check=True)
    cfg = os.path.join(store, "EXTERN", "QORVA.CFG")
    if case == "hkeep-unheld":
        hold_days = 0
    if hold_days is not None:
        with open(cfg, "a") as f:
            f.write("hold-days = %d\n" % hold_days)
    held = None
    if case == "purge":
        # The old bulletins held by an HKEEP, as an old run.
        env = dict(os.environ, QORVA_DRIVE_C=drive_c)
        argv = [os.path.join(store, "EXTERN", "QORVA"), "1", "CALL", "3", "CALL", "HKEEP"]
        subprocess.run(list(prefix) + argv, cwd=store, env=env, check=False,
                       stdout=subprocess.DEVNULL)
        area = os.path.join(store, "EXTERN", "deleted")
        run = os.listdir(area)[0]
        held = os.path.join(area, OLD_RUN)
        os.rename(os.path.join(area, run), held)
    subprocess.run([floor, store, "to", "NOMATCH"], check=True, stdout=subprocess.DEVNULL)
    os.sync()
    return held


def held_files(held):
    return sum(len(files) for _, _, files in os.walk(held)) if held else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qorva", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--launch", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--size", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    today, limit = measure.today_and_limit()
    root = measure.template(args.work, args.size, args.qorva, today, limit)
    drive_c = os.path.join(args.work, "drive_c")
    os.makedirs(drive_c, exist_ok=True)
    store = os.path.join(args.work, "run")
    print("%d cores; %d bulletins; %d counted rounds" % (os.cpu_count(), args.size, args.runs))
    print("| case | files | qorva ms | floor ms | ratio (median) | range |")
    print("|---|---:|---:|---:|---:|---|")
    for case in ("hkeep-held", "hkeep-unheld", "purge"):
        words = ["TO", "NOMATCH"] if case == "purge" else ["HKEEP"]
        ratios, ours, theirs, files = [], [], [], 0
        for i in range(args.runs + 1):
            held = prepare(root, store, case, args.floor, words, drive_c, args.launch)
            files = held_files(held)
            env = dict(os.environ, QORVA_DRIVE_C=drive_c)
            argv = [os.path.join(store, "EXTERN", "QORVA"), "1", "CALL", "3", "CALL"] + words
            t_ours, _, rc, _ = measure.timed(args.launch, argv, store, env)
            if rc != 1:
                raise SystemExit("%s: qorva failed with status %d" % (case, rc))
            count = measure.report_count(store)
            held = prepare(root, store, case, args.floor, words, drive_c, args.launch)
            floor_words = (["purge", held, "NOMATCH"] if case == "purge"
                           else ["hkeep", str(today - limit)])
            t_floor, _, rc, out = measure.timed(args.launch, [args.floor, store] + floor_words,
                                                store, os.environ)
            if rc != 0 or int(out) != count:
                raise SystemExit("%s: the two sides did different work (%s, %s)" % (case, count, out))
            if i > 0:
                ours.append(t_ours)
                theirs.append(t_floor)
                ratios.append(t_ours / t_floor)
        print("| %s | %s | %.1f | %.1f | %.3f | %.3f-%.3f |" % (
            case, files if case == "purge" else count, statistics.median(ours) * 1e3,
            statistics.median(theirs) * 1e3, statistics.median(ratios), min(ratios), max(ratios)))
    shutil.rmtree(store, ignore_errors=True)


if __name__ == "__main__":
    main()
