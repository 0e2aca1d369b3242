#!/usr/bin/env python3
"""Runs every case side by side, qorva against the floor, and writes results.md.

For each store size a template store is generated once (bench/gen_store.py) with the
program installed as the host installs it (EXTERN/QORVA and EXTERN/QORVA.CFG). Every
run, of either side, gets a fresh copy of the template, made, read once and removed
outside the timed part: hard-linked (cp -al) where nothing is deleted, real files (cp -a)
where something is, since an unlink that frees blocks costs far more than one that drops
a link. Cold runs drop the page cache first (echo 3 > /proc/sys/vm/drop_caches, as
root); where that is refused they are left out and the results say so. The 2-core runs
pin both sides to cores 0 and 1 with taskset. The sides alternate A B A B: one warm-up
pair, then the counted pairs; the figures are medians. Peak memory comes from wait4's
rusage, taken by bench/launch.cc, which also times the run.
"""
import argparse
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OFFSETS = [31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365]
SEED = 1
# name, program command words, floor mode words, goal program/floor, copy of the store
# ("al": hard links, "a": real files), cold (page cache dropped before each run), cores
# (taskset list, or None for all)
CASES = [
    ("scan", ["TO", "NOMATCH"], ["to", "NOMATCH"], 0.25, "al", False, None),
    ("hkeep", ["HKEEP"], ["hkeep", None], 0.6, "a", False, None),
    ("copy", ["COPY", "DXNEWS"], ["copy", "DXNEWS", "EXTERN/output"], 1.0, "al", False, None),
    ("scan-2cores", ["TO", "NOMATCH"], ["to", "NOMATCH"], 1.0, "al", False, "0,1"),
    ("scan-cold", ["TO", "NOMATCH"], ["to", "NOMATCH"], 0.25, "al", True, None),
    ("hkeep-cold", ["HKEEP"], ["hkeep", None], 0.6, "a", True, None),
    ("scan-2cores-cold", ["TO", "NOMATCH"], ["to", "NOMATCH"], 0.35, "al", True, "0,1"),
]
WARM = [c for c in CASES if not c[5]]


def can_drop_caches():
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def today_and_limit():
    today = datetime.date.today()
    day = OFFSETS[today.month - 1] + today.day
    return day, min(90, (day - 32) // 2)  # about half the dates fall before day - limit


def template(work, size, qorva, today, limit):
    root = os.path.join(work, "store-%d" % size)
    stamp = os.path.join(root, "STAMP")
    want = "%d %d %d %d" % (size, SEED, today, limit)
    if not os.path.exists(stamp) or open(stamp).read() != want:
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_store.py"), root, str(size),
                        "--today", str(today), "--limit", str(limit), "--seed", str(SEED)],
                       check=True)
        os.makedirs(os.path.join(root, "EXTERN"))
        with open(os.path.join(root, "EXTERN", "QORVA.CFG"), "w") as f:
            f.write("%d\r\n" % limit)
        with open(stamp, "w") as f:
            f.write(want)
    # Only the configuration is kept: what a run left here (a report, a list, a log, a
    # holding area) would be in every copy made from it.
    extern = os.path.join(root, "EXTERN")
    for name in os.listdir(extern):
        if name != "QORVA.CFG":
            path = os.path.join(extern, name)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    shutil.copy2(qorva, os.path.join(extern, "QORVA"))
    return root


def copy_store(root, store, copy):
    """cp -<copy> of the template `root` to `store`. With hard links (cp -al), EXTERN/ is
    then copied again as real files: the program rewrites its report, list and log in
    place, and through a link it would write into the template and every other copy."""
    subprocess.run(["cp", "-" + copy, root, store], check=True)
    if "l" in copy:
        shutil.rmtree(os.path.join(store, "EXTERN"))
        subprocess.run(["cp", "-a", os.path.join(root, "EXTERN"), store], check=True)


def timed(launch, argv, cwd, env):
    """Runs argv through the launcher; returns (seconds, peak RSS KiB, exit status, output)."""
    with tempfile.NamedTemporaryFile() as out:
        line = subprocess.run([launch, out.name] + argv, cwd=cwd, env=env, check=True,
                              capture_output=True, text=True).stdout.split()
        with open(out.name) as printed:
            return int(line[0]) / 1e9, int(line[1]), int(line[2]), printed.read()


def report_count(store):
    """The count in the program's end text ("\\n%d Messages ...")."""
    with open(os.path.join(store, "EXTERN", "QORVA.REP"), "rb") as f:
        last = f.read().decode("latin-1").rsplit("\n", 1)[-1]
    return int(last.split()[0])


def run_case(work, root, case, floor, launch, limit, today, drive_c, runs):
    name, words, floor_words, _, copy, cold, cores = case
    floor_words = [str(today - limit) if w is None else w for w in floor_words]
    store = os.path.join(work, "run")
    pin = [shutil.which("taskset"), "-c", cores] if cores else []
    samples = {"program": [], "floor": []}
    for i in range(runs + 1):
        for side in ("program", "floor"):
            shutil.rmtree(store, ignore_errors=True)
            copy_store(root, store, copy)
            # Copying changed every file's ctime, so the first read of each would write its
            # access time; a read-only pass takes that away from the timed run.
            subprocess.run([floor, store, "to", "NOMATCH"], check=True, stdout=subprocess.DEVNULL)
            os.sync()  # nor should the timed run wait for the set-up's writes to reach the disk
            if cold:
                drop_caches()
            if side == "program":
                argv = [os.path.join(store, "EXTERN", "QORVA"), "1", "CALL", "3", "CALL"] + words
                env = dict(os.environ, QORVA_DRIVE_C=drive_c)
                t, rss, rc, _ = timed(launch, pin + argv, store, env)
                count = report_count(store) if rc == 1 else None
            else:
                words_here = [os.path.join(store, w) if w.startswith("EXTERN/") else w
                              for w in floor_words]
                t, rss, rc, out = timed(launch, pin + [floor, store] + words_here, store,
                                        os.environ)
                count = int(out) if rc == 0 else None
            if count is None:
                raise SystemExit("%s %s failed with status %d" % (name, side, rc))
            if i > 0:  # the first pair is the warm-up
                samples[side].append({"seconds": t, "rss_kib": rss, "count": count})
    shutil.rmtree(store, ignore_errors=True)
    counts = {side: {s["count"] for s in samples[side]} for side in samples}
    if counts["program"] != counts["floor"] or len(counts["program"]) != 1:
        raise SystemExit("%s: the two sides did different work: %s" % (name, counts))
    return samples


CHAIN_CASES = [("scan", ["TO", "NOMATCH"]), ("hkeep", ["HKEEP"]), ("copy", ["COPY", "DXNEWS"])]


def chain_store(store, levels, flat, qorva, limit):
    """A fresh chain of `levels` directories with one bulletin in each (bench/gen_chain.py),
    or with `flat` the same bulletins side by side, with the program installed. Made anew
    for every run: cp -al cannot copy paths longer than PATH_MAX."""
    subprocess.run(["rm", "-rf", store], check=True)  # rmtree recurses once per level
    subprocess.run([sys.executable, os.path.join(HERE, "gen_chain.py"), store, str(levels)] +
                   (["--flat"] if flat else []), check=True)
    os.makedirs(os.path.join(store, "EXTERN"))
    with open(os.path.join(store, "EXTERN", "QORVA.CFG"), "w") as f:
        f.write("%d\r\n" % limit)
    shutil.copy2(qorva, os.path.join(store, "EXTERN", "QORVA"))


def run_chain(work, levels, flat, words, qorva, launch, limit, drive_c, runs):
    """The program alone on a fresh chain store: one warm-up, then `runs` samples."""
    store = os.path.join(work, "run")
    env = dict(os.environ, QORVA_DRIVE_C=drive_c)
    argv = [os.path.join(store, "EXTERN", "QORVA"), "1", "CALL", "3", "CALL"]
    samples = []
    for i in range(runs + 1):
        chain_store(store, levels, flat, qorva, limit)
        # A scan first, so that the timed run writes no access times.
        subprocess.run(argv + ["TO", "NOMATCH"], cwd=store, env=env, stdout=subprocess.DEVNULL)
        os.sync()
        t, rss, rc, _ = timed(launch, argv + words, store, env)
        if rc != 1:
            raise SystemExit("chain %s failed with status %d" % (words[0], rc))
        if i > 0:
            samples.append({"seconds": t, "rss_kib": rss, "count": report_count(store)})
    subprocess.run(["rm", "-rf", store], check=True)
    return samples


def chain_figures(work, levels, qorva, launch, limit, drive_c, runs):
    """Deep against flat, per case: the time per bulletin and the peak RSS of each."""
    figures = {}
    for name, words in CHAIN_CASES:
        d = run_chain(work, levels, False, words, qorva, launch, limit, drive_c, runs)
        f = run_chain(work, levels, True, words, qorva, launch, limit, drive_c, runs)
        if {s["count"] for s in d} != {s["count"] for s in f}:
            raise SystemExit("chain %s: deep and flat did different work" % name)
        figures[name] = {"deep": d, "flat": f}
        td, tf = median(d, "seconds"), median(f, "seconds")
        print("chain  %-6s %5d levels  deep %8.1f ms  flat %8.1f ms  ratio %.2f  rss %.2f MiB" % (
            name, levels, td * 1e3, tf * 1e3, td / tf, median(d, "rss_kib") / 1024), flush=True)
    return figures


def chain_lines(figures, levels):
    lines = ["", "## A chain of %d directories, one bulletin in each" % levels, "",
             "The same %d bulletins as a chain (bulls/0/d/d/d/...) and side by side in bulls/0;" %
             levels,
             "every one is acted on. The list file holds full paths, so it grows with the square",
             "of the depth; nothing else should.", "",
             "| case | deep ms | flat ms | deep / flat per bulletin | deep peak RSS MiB |",
             "|---|---:|---:|---:|---:|"]
    for name, _ in CHAIN_CASES:
        d, f = figures[name]["deep"], figures[name]["flat"]
        lines.append("| %s | %.1f | %.1f | %.2f | %.2f |" % (
            name, median(d, "seconds") * 1e3, median(f, "seconds") * 1e3,
            median(d, "seconds") / median(f, "seconds"), median(d, "rss_kib") / 1024))
    return lines


def median(samples, key):
    return statistics.median(s[key] for s in samples)


def write_results(results, sizes, header, out_dir, stamp, cold_note, chain=None):
    biggest = sizes[-1]
    lines = ["# Benchmark results", "", stamp, "",
             "Absolute times vary from machine to machine; the ratios are the figures that matter.",
             "", "## Goals at %d bulletins (medians, ratio to the floor run side by side)" % biggest,
             "", "| case | matched | qorva ms | floor ms | ratio | goal |",
             "|---|---:|---:|---:|---:|---|"]
    for case in CASES:
        s = results[case[0]].get(biggest)
        if not s:
            lines.append("| %s | | | | | <= %.2f: not run (%s) |" % (case[0], case[3], cold_note))
            continue
        p, f = median(s["program"], "seconds"), median(s["floor"], "seconds")
        lines.append("| %s | %d | %.1f | %.1f | %.2f | <= %.2f: %s |" % (
            case[0], s["program"][0]["count"], p * 1e3, f * 1e3, p / f, case[3],
            "met" if p / f <= case[3] else "MISSED"))
    lines += ["", "Cases: scan is `TO NOMATCH`; hkeep deletes about half the store, copied with "
              "real files (cp -a); copy copies about 10%; -2cores pins both sides to cores 0 and "
              "1; -cold drops the page cache before each run.", "",
              "## Every size (medians)", "",
              "| case | bulletins | matched | qorva ms | floor ms | ratio |",
              "|---|---:|---:|---:|---:|---:|"]
    for case in CASES:
        for size in sizes:
            s = results[case[0]].get(size)
            if not s:
                continue
            p, f = median(s["program"], "seconds"), median(s["floor"], "seconds")
            lines.append("| %s | %d | %d | %.1f | %.1f | %.2f |" % (
                case[0], size, s["program"][0]["count"], p * 1e3, f * 1e3, p / f))
    lines += ["", "## Peak resident memory (MiB, median)", "",
              "| case | " + " | ".join("qorva %d" % n for n in sizes) + " | floor %d |" % biggest,
              "|---|" + "---:|" * (len(sizes) + 1)]
    for case in WARM:
        r = results[case[0]]
        lines.append("| %s | " % case[0] + " | ".join(
            "%.2f" % (median(r[n]["program"], "rss_kib") / 1024) for n in sizes) +
            " | %.2f |" % (median(r[biggest]["floor"], "rss_kib") / 1024))
    before = sizes[-2] if len(sizes) > 1 else biggest
    growth = max(median(results[c[0]][biggest]["program"], "rss_kib") /
                 median(results[c[0]][before]["program"], "rss_kib") for c in WARM) - 1
    most = max(median(results[c[0]][n]["program"], "rss_kib") for c in WARM for n in sizes)
    lines += ["", "Goal: at most 8 MiB (largest: %.2f MiB), and %d and %d within 10%% of each "
              "other (largest growth: %.1f%%): %s." % (
                  most / 1024, before, biggest, 100 * growth,
                  "met" if most <= 8 * 1024 and abs(growth) <= 0.10 else "MISSED"), "",
              "## Time per bulletin (microseconds, median run time / bulletins)", "",
              "| bulletins | " +
              " | ".join("qorva %s | floor %s" % (c[0], c[0]) for c in WARM[:3]) + " |",
              "|---:|" + "---:|" * (2 * 3)]
    dat = []
    for size in sizes:
        row = []
        for case in WARM[:3]:
            s = results[case[0]][size]
            row += [median(s[side], "seconds") / size * 1e6 for side in ("program", "floor")]
        lines.append("| %d | " % size + " | ".join("%.2f" % v for v in row) + " |")
        dat.append("%d " % size + " ".join("%.4f" % v for v in row))
    start = {side: median(results["start-up"][side], "seconds") for side in ("program", "floor")}
    lines += ["", "A scan of an empty store takes %.1f ms for qorva and %.1f ms for the floor." % (
        start["program"] * 1e3, start["floor"] * 1e3)]
    if header:
        lines += ["", "## Header reading (Google Benchmark)", "",
                  "| ReadHeader ns | open+read+close ns | ratio | budget |", "|---:|---:|---:|---|",
                  "| %.0f | %.0f | %.3f | <= 0.10: %s |" % (
                      header[0], header[1], header[0] / header[1],
                      "met" if header[0] / header[1] <= 0.1 else "MISSED")]
    if chain:
        lines += chain_lines(*chain)
    with open(os.path.join(out_dir, "results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out_dir, "per_bulletin.dat"), "w") as f:
        f.write("bulletins " + " ".join("qorva_%s floor_%s" % (c[0], c[0]) for c in WARM[:3]) +
                "\n")
        f.write("\n".join(dat) + "\n")
    with open(os.path.join(out_dir, "raw.json"), "w") as f:
        json.dump({c: r if c == "start-up" else {str(n): v for n, v in r.items()}
                   for c, r in results.items()}, f, indent=1)


def header_figures(path):
    if not path or not os.path.exists(path):
        return None
    times = {b["run_name"]: b["real_time"] for b in json.load(open(path))["benchmarks"]
             if b.get("aggregate_name") == "median"}
    return times["BM_ReadHeader"], times["BM_OpenReadClose"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qorva", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--launch", required=True, help="the qorva_launch timer")
    ap.add_argument("--work", required=True, help="where the stores are kept")
    ap.add_argument("--out", required=True, help="results directory")
    ap.add_argument("--sizes", default="10000,100000")
    ap.add_argument("--runs", type=int, default=5, help="counted runs per side")
    ap.add_argument("--header-json", help="Google Benchmark JSON output of header_bench")
    ap.add_argument("--cold-runs", type=int, default=3, help="counted cold runs per side")
    ap.add_argument("--only-stores", action="store_true", help="make the templates, run nothing")
    ap.add_argument("--cases", default=",".join(c[0] for c in CASES),
                    help="the cases to run; results.md is written only when all of them run")
    ap.add_argument("--chain", type=int, default=4000,
                    help="levels of the deep-chain case (0: leave it out)")
    ap.add_argument("--chain-only", action="store_true", help="run the deep-chain case alone")
    args = ap.parse_args()
    wanted = args.cases.split(",")
    for name in ("qorva", "floor", "launch", "work"):  # the runs start from inside the store
        setattr(args, name, os.path.abspath(getattr(args, name)))
    sizes = [int(s) for s in args.sizes.split(",")]
    today, limit = today_and_limit()
    os.makedirs(args.work, exist_ok=True)
    if args.only_stores:
        for size in sizes:
            template(args.work, size, args.qorva, today, limit)
        return
    drive_c = tempfile.mkdtemp(prefix="drive_c.", dir=args.work)
    chain = None
    if args.chain:
        chain = (chain_figures(args.work, args.chain, args.qorva, args.launch, limit, drive_c,
                               args.runs), args.chain)
    if args.chain_only:
        print("\n".join(chain_lines(*chain)))
        shutil.rmtree(drive_c)
        return
    results = {c[0]: {} for c in CASES}
    if not os.path.exists(args.launch):
        raise SystemExit("no launcher at " + args.launch)
    # The fixed cost of a run: a scan of an empty store.
    empty = template(args.work, 0, args.qorva, today, limit)
    results["start-up"] = run_case(args.work, empty, CASES[0], args.floor, args.launch, limit,
                                   today, drive_c, 21)
    cold_ok = can_drop_caches()
    cold_note = "" if cold_ok else "the page cache cannot be dropped here"
    for size in sizes:
        root = template(args.work, size, args.qorva, today, limit)
        for case in [c for c in CASES if c[0] in wanted]:
            if case[5] and (size != sizes[-1] or not cold_ok):
                continue  # cold runs at the largest size only: they take seconds each
            # Small stores run in milliseconds and vary more: they get more counted runs.
            runs = args.runs if size >= 100000 else max(args.runs, 21)
            if case[5]:
                runs = args.cold_runs
            s = run_case(args.work, root, case, args.floor, args.launch, limit, today, drive_c,
                         runs)
            results[case[0]][size] = s
            print("%-6s %7d  qorva %8.1f ms  floor %8.1f ms  ratio %.2f  rss %.2f MiB" % (
                case[0], size, median(s["program"], "seconds") * 1e3,
                median(s["floor"], "seconds") * 1e3,
                median(s["program"], "seconds") / median(s["floor"], "seconds"),
                median(s["program"], "rss_kib") / 1024), flush=True)
    shutil.rmtree(drive_c)
    if len(wanted) < len(CASES):
        return  # a partial run: the figures above are all there is
    stamp = ("%s, %d cores (nproc), %d counted runs per side after a warm-up (at least 21 below "
             "100,000 bulletins; %d for the cold cases), day limit %d, QORVA_IO %s." % (
                 datetime.date.today().isoformat(), len(os.sched_getaffinity(0)), args.runs,
                 args.cold_runs, limit, os.environ.get("QORVA_IO", "unset (the fastest path)")))
    if not cold_ok:
        print("cold runs left out: the page cache cannot be dropped here", flush=True)
    write_results(results, sizes, header_figures(args.header_json), args.out, stamp, cold_note,
                  chain)


if __name__ == "__main__":
    main()
