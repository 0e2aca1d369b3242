#!/usr/bin/env python3
"""Every goal of the speed work in one run, each row side by side with the floor.

Rows (see GOALS): the scan (`TO NOMATCH`) of an empty store and of 1,000 to 1,000,000
bulletins, warm; the scan on 2 cores (taskset -c 0,1, both sides) and cold (the page cache
dropped before each side) at the case size (100,000); a deleting HKEEP with holding off
(hold-days = 0) and on (hold-days = 7), and the purge of a held run; COPY DXNEWS; and the
peak memory of the scans at 10,000 to 1,000,000. Beside them, for the plot, the scan on
each I/O path (QORVA_IO=uring, threads, sequential).

Every row alternates program, floor, program, floor: one warm-up round, then the counted
rounds. A row's figure is the median of the per-round ratios program / floor, with their
range; the times and peak RSS are medians. Both sides of a round must act on the same
number of bulletins.

The read-only rows (the scans) run every round on one working copy per case (cp -al of
the template; a `TO NOMATCH` deletes nothing and rewrites only its own files in EXTERN/).
The deleting rows and COPY get a fresh copy for each side of each round: real files
(cp -a) for the deletes, hard links for COPY. Every copy gets a real EXTERN/, so nothing
the program writes there reaches the template through a link. After a copy is made it is
read once by the floor (so that no timed run writes access times), and every timed run
starts after os.sync().

The HKEEP rows and the purge run under `faketime -f '@2026-07-01 12:00:00'` (both sides,
the set-up HKEEP of the purge too) on a store generated for that day: late in December the
program ages early-January dates as next year's, where the floor takes them as old.

    python3 bench/goals.py --qorva build-b/qorva --floor build-b/bench/qorva_floor \\
      --launch build-b/bench/qorva_launch --work build-b-bench/stores

bench/README.md gives the command lines for a quick pass and for the full run.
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
import time

import holding
import measure

ROWS = ["scan", "paths", "scan-2cores", "scan-cold", "hkeep-unheld", "hkeep-held", "purge",
        "copy"]
PATHS = ["uring", "threads", "sequential"]
SCAN_GOALS = {0: 1.0, 1000: 1.0, 100000: 0.15, 1000000: 0.13}  # bulletins: ratio at most
GOALS = {"scan-2cores": 0.6, "scan-cold": 0.12, "hkeep-unheld": 0.3, "hkeep-held": 0.3,
         "purge": 0.3, "copy": 0.4}
MEMORY_GOAL_MIB = 6.0
MEMORY_SIZES = (10000, 100000, 1000000)
FAKE_DATE = "2026-07-01 12:00:00"
HOLD_DAYS = 7


def fake_day_and_limit(text):
    """The day number of the faked date and its day limit, as measure.today_and_limit()
    gives them on that day."""
    date = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S").date()
    day = measure.OFFSETS[date.month - 1] + date.day
    return day, min(90, (day - 32) // 2)


def remove(path):
    subprocess.run(["rm", "-rf", path], check=True)  # faster than rmtree on a million files


class Bench:
    def __init__(self, args):
        self.args = args
        self.today, self.limit = measure.today_and_limit()
        self.fake_today, self.fake_limit = fake_day_and_limit(args.fake_date)
        self.fake = [shutil.which("faketime") or "faketime", "-f", "@" + args.fake_date]
        self.pin = [shutil.which("taskset") or "taskset", "-c", "0,1"]
        self.drive_c = tempfile.mkdtemp(prefix="drive_c.", dir=args.work)
        self.records = []

    # --- stores -------------------------------------------------------------------------

    def template(self, size, faked=False):
        """measure.template()'s store, hard-linked from --link-from when that holds one of
        the same size (its EXTERN/ made of real files, holding only QORVA.CFG).

        Only HKEEP reads the dates, and the HKEEP rows have a store of their own for the
        faked day: the others take a store made on any day (its STAMP's day and limit), so
        that a new day does not regenerate a million bulletins."""
        work = os.path.join(self.args.work, "faked") if faked else self.args.work
        today, limit = (self.fake_today, self.fake_limit) if faked else (self.today, self.limit)
        os.makedirs(work, exist_ok=True)
        root = os.path.join(work, "store-%d" % size)
        source = os.path.join(self.args.link_from or "", "store-%d" % size)
        if not faked:
            for stamp in (os.path.join(root, "STAMP"), os.path.join(source, "STAMP")):
                made = open(stamp).read().split() if os.path.exists(stamp) else []
                if made[:2] == [str(size), str(measure.SEED)] and len(made) == 4:
                    today, limit = int(made[2]), int(made[3])
                    break
        want = "%d %d %d %d" % (size, measure.SEED, today, limit)
        if (self.args.link_from and not faked and not os.path.exists(root) and
                os.path.exists(os.path.join(source, "STAMP")) and
                open(os.path.join(source, "STAMP")).read() == want):
            print("linking %s into %s" % (source, work), flush=True)
            subprocess.run(["cp", "-al", source, root], check=True)
            remove(os.path.join(root, "EXTERN"))
            os.makedirs(os.path.join(root, "EXTERN"))
            shutil.copy2(os.path.join(source, "EXTERN", "QORVA.CFG"),
                         os.path.join(root, "EXTERN", "QORVA.CFG"))
        elif not os.path.exists(os.path.join(root, "STAMP")):
            print("generating %s (%d bulletins)" % (root, size), flush=True)
        return measure.template(work, size, self.args.qorva, today, limit)

    def working_copy(self, root, store, mode):
        """A copy of the template (cp -al or cp -a), EXTERN/ as real files, read once and
        synced."""
        remove(store)
        subprocess.run(["cp", "-" + mode, root, store], check=True)
        if mode == "al":
            remove(os.path.join(store, "EXTERN"))
            subprocess.run(["cp", "-a", os.path.join(root, "EXTERN"), store], check=True)
        self.read_once(store)

    def read_once(self, store):
        # Copying changed every file's ctime, so the first read of each would write its
        # access time; a read-only pass takes that away from the timed runs.
        subprocess.run([self.args.floor, store, "to", "NOMATCH"], check=True,
                       stdout=subprocess.DEVNULL)
        os.sync()

    # --- one side ------------------------------------------------------------------------

    def program(self, store, words, io=None, prefix=()):
        env = dict(os.environ, QORVA_DRIVE_C=self.drive_c)
        env.pop("QORVA_IO", None)
        if io:
            env["QORVA_IO"] = io
        argv = [os.path.join(store, "EXTERN", "QORVA"), "1", "CALL", "3", "CALL"] + words
        t, rss, rc, _ = measure.timed(self.args.launch, list(prefix) + argv, store, env)
        if rc != 1:
            raise SystemExit("%s: qorva failed with status %d" % (" ".join(words), rc))
        return {"seconds": t, "rss_kib": rss, "count": measure.report_count(store)}

    def floor(self, store, words, prefix=()):
        t, rss, rc, out = measure.timed(self.args.launch,
                                        list(prefix) + [self.args.floor, store] + words, store,
                                        os.environ)
        if rc != 0:
            raise SystemExit("%s: the floor failed with status %d" % (" ".join(words), rc))
        return {"seconds": t, "rss_kib": rss, "count": int(out)}

    # --- a row ---------------------------------------------------------------------------

    def rounds_for(self, size, cold=False):
        if cold:
            return self.args.cold_rounds or self.args.rounds
        # Small stores run in milliseconds and vary more: they get more rounds.
        return self.args.rounds if size >= 100000 else max(self.args.rounds,
                                                           self.args.small_rounds)

    def row(self, rows, rounds):
        """Runs `rows` (dicts with "run_program" and "run_floor": callables giving one
        sample each) over the warm-up and `rounds` counted rounds, program then floor, row
        after row within a round; stores the pairs in each row and keeps the rows."""
        began = time.monotonic()
        for r in rows:
            r["pairs"] = []
        for i in range(self.args.warmup + rounds):
            for r in rows:
                p = r["run_program"]()
                f = r["run_floor"]()
                if p["count"] != f["count"]:
                    raise SystemExit("%s: the program acted on %d bulletins, the floor on %d" %
                                     (label(r), p["count"], f["count"]))
                if i >= self.args.warmup:
                    r["pairs"].append({"program": p, "floor": f,
                                       "ratio": p["seconds"] / f["seconds"]})
        for r in rows:
            del r["run_program"], r["run_floor"]
            self.records.append(r)
            print(summary_line(r), flush=True)
        print("  (%d rounds in %.0f s, set-up included)" % (self.args.warmup + rounds,
                                                            time.monotonic() - began), flush=True)

    def scan(self, size, ios):
        """The warm scan at `size` on each of `ios` (None: QORVA_IO unset), one working copy."""
        root = self.template(size)
        store = os.path.join(self.args.work, "run-scan")
        self.working_copy(root, store, "al")

        def make(io):
            def run_program():
                os.sync()
                return self.program(store, ["TO", "NOMATCH"], io)

            def run_floor():
                os.sync()
                return self.floor(store, ["to", "NOMATCH"])

            return {"row": "scan", "size": size, "io": io or "unset", "cores": "all",
                    "cache": "warm", "goal": SCAN_GOALS.get(size) if io is None else None,
                    "run_program": run_program, "run_floor": run_floor}

        self.row([make(io) for io in ios], self.rounds_for(size))
        remove(store)

    def scan_pinned_or_cold(self, name, size):
        root = self.template(size)
        store = os.path.join(self.args.work, "run-" + name)
        self.working_copy(root, store, "al")
        cold = name == "scan-cold"
        pin = self.pin if name == "scan-2cores" else []

        def ready():
            if cold:
                measure.drop_caches()  # syncs first
            else:
                os.sync()

        def run_program():
            ready()
            return self.program(store, ["TO", "NOMATCH"], prefix=pin)

        def run_floor():
            ready()
            return self.floor(store, ["to", "NOMATCH"], prefix=pin)

        self.row([{"row": name, "size": size, "io": "unset", "cores": "0,1" if pin else "all",
                   "cache": "cold" if cold else "warm", "goal": GOALS[name],
                   "run_program": run_program, "run_floor": run_floor}],
                 self.rounds_for(size, cold))
        remove(store)

    def holding_case(self, name, size):
        """HKEEP with holding off or on, or the purge of a held run, under faketime: a fresh
        cp -a copy for every side (bench/holding.py's prepare)."""
        root = self.template(size, faked=True)
        store = os.path.join(self.args.work, "run-" + name)
        a = self.args
        hold = None if name == "hkeep-unheld" else HOLD_DAYS
        words = ["TO", "NOMATCH"] if name == "purge" else ["HKEEP"]
        files = []

        def prepare():
            held = holding.prepare(root, store, name, a.floor, words, self.drive_c, a.launch,
                                   prefix=self.fake, hold_days=hold)
            files.append(holding.held_files(held))
            return held

        def run_program():
            held = prepare()
            sample = self.program(store, words, prefix=self.fake)
            if held and os.path.exists(held):  # the count of a TO NOMATCH cannot show it
                raise SystemExit("purge: qorva left the held run %s" % held)
            return sample

        def run_floor():
            held = prepare()
            return self.floor(store, ["purge", held, "NOMATCH"] if name == "purge" else
                              ["hkeep", str(self.fake_today - self.fake_limit)], prefix=self.fake)

        r = {"row": name, "size": size, "io": "unset", "cores": "all", "cache": "warm",
             "goal": GOALS[name], "faked": a.fake_date, "run_program": run_program,
             "run_floor": run_floor}
        self.row([r], self.rounds_for(size))
        if name == "purge":
            r["held_files"] = statistics.median(files)
        remove(store)

    def copy(self, size):
        root = self.template(size)
        store = os.path.join(self.args.work, "run-copy")

        def run_program():
            self.working_copy(root, store, "al")
            return self.program(store, ["COPY", "DXNEWS"])

        def run_floor():
            self.working_copy(root, store, "al")
            return self.floor(store, ["copy", "DXNEWS", os.path.join(store, "EXTERN", "output")])

        self.row([{"row": "copy", "size": size, "io": "unset", "cores": "all", "cache": "warm",
                   "goal": GOALS["copy"], "run_program": run_program, "run_floor": run_floor}],
                 self.rounds_for(size))
        remove(store)


# --- figures ---------------------------------------------------------------------------


def label(r):
    text = "%s %d" % (r["row"], r["size"])
    if r["io"] != "unset":
        text += " QORVA_IO=" + r["io"]
    return text


def figures(r):
    """Median ratio, its range, median times (ms) and peak RSS (MiB) of both sides."""
    ratios = [p["ratio"] for p in r["pairs"]]
    med = {side: {"ms": statistics.median(p[side]["seconds"] for p in r["pairs"]) * 1e3,
                  "mib": statistics.median(p[side]["rss_kib"] for p in r["pairs"]) / 1024}
           for side in ("program", "floor")}
    return statistics.median(ratios), min(ratios), max(ratios), med


def summary_line(r):
    ratio, lo, hi, med = figures(r)
    return "%-36s acted on %7d  qorva %9.1f ms  floor %9.1f ms  ratio %.3f (%.3f-%.3f)  " \
           "rss %.2f / %.2f MiB" % (label(r), r["pairs"][0]["program"]["count"],
                                    med["program"]["ms"], med["floor"]["ms"], ratio, lo, hi,
                                    med["program"]["mib"], med["floor"]["mib"])


def find(records, row, size, io="unset"):
    for r in records:
        if r["row"] == row and r["size"] == size and r["io"] == io:
            return r
    return None


GOAL_ROWS = ([("scan", n, "scan (`TO NOMATCH`), %s, warm" % (
    "empty store" if n == 0 else "{:,}".format(n))) for n in sorted(SCAN_GOALS)] +
             [("scan-2cores", None, "scan on 2 cores (`taskset -c 0,1`), warm"),
              ("scan-cold", None, "scan, cold (caches dropped before each side)"),
              ("hkeep-unheld", None, "`HKEEP`, holding off (`hold-days = 0`), real files"),
              ("hkeep-held", None, "`HKEEP`, holding on (`hold-days = %d`), real files" %
               HOLD_DAYS),
              ("purge", None, "purge of the held run (at a `TO NOMATCH`)"),
              ("copy", None, "`COPY DXNEWS`")])


def fs_type(path):
    try:
        got = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,OPTIONS", "-T", path],
                             capture_output=True, text=True).stdout.split()
    except OSError:
        got = []
    return "%s (%s)" % tuple(got[:2]) if len(got) >= 2 else "an unknown file system"


def run_line(run):
    return ("%s, %d cores (nproc), stores on %s; %d warm-up round(s), then %d counted rounds at "
            "100,000 and more (%d below, %d cold); took %.0f minutes:\n\n    %s" % (
                run["started"], run["cores"], run["fs"], run["warmup"], run["rounds"],
                run["small_rounds"], run["cold_rounds"], run["seconds"] / 60,
                " ".join(run["command"])))


def write_results(runs, records, out):
    """goals.md, goals_raw.json and the plot in `out`, from the records of `runs` (several
    when merged: a later record of the same row, size and path replaces an earlier one)."""
    kept = {}
    for r in records:
        kept[(r["row"], r["size"], r["io"])] = r
    records = list(kept.values())
    lines = ["# qorva against the floor, every goal", ""]
    for run in runs:
        lines += [run_line(run), ""]
    lines += ["QORVA_IO is unset except in the I/O-path rows. Each round runs the program, then "
              "the floor; the ratio is the median of the per-round ratios program / floor, the "
              "range their minimum and maximum; the times and the peak RSS are medians. The "
              "HKEEP rows and the purge run both sides under `faketime -f '@%s'` on a store "
              "made for that day." % runs[-1]["fake_date"], "",
              "| goal | bulletins | acted on | qorva ms | floor ms | ratio | range | qorva MiB "
              "| floor MiB | goal | |",
              "|---|---:|---:|---:|---:|---:|---|---:|---:|---|---|"]
    for row, size, text in GOAL_ROWS:
        if size is None:
            r = next((r for r in records if r["row"] == row), None)
            size = r["size"] if r else runs[-1]["case_size"]
        else:
            r = find(records, row, size)
        goal = SCAN_GOALS[size] if row == "scan" else GOALS[row]
        if not r:
            lines.append("| %s | %d | | | | | | | | <= %.2f | not run |" % (text, size, goal))
            continue
        ratio, lo, hi, med = figures(r)
        acted = r["pairs"][0]["program"]["count"]
        if row == "purge":
            acted = r["held_files"]
        lines.append("| %s | %d | %d | %.1f | %.1f | %.3f | %.3f-%.3f | %.2f | %.2f | <= %.2f | "
                     "%s |" % (text, size, acted, med["program"]["ms"], med["floor"]["ms"],
                               ratio, lo, hi, med["program"]["mib"], med["floor"]["mib"], goal,
                               "met" if ratio <= goal else "not met"))
    for size in MEMORY_SIZES:
        r = find(records, "scan", size)
        if not r:
            lines.append("| peak memory, scan | %d | | | | | | | | <= %.0f MiB | not run |" % (
                size, MEMORY_GOAL_MIB))
            continue
        mib = [p["program"]["rss_kib"] / 1024 for p in r["pairs"]]
        med = statistics.median(mib)
        lines.append("| peak memory, scan (MiB, range %.2f-%.2f) | %d | | | | | | %.2f | %.2f | "
                     "<= %.0f MiB | %s |" % (min(mib), max(mib), size, med,
                                             figures(r)[3]["floor"]["mib"], MEMORY_GOAL_MIB,
                                             "met" if med <= MEMORY_GOAL_MIB else "not met"))
    lines += ["", "In the purge row, acted on is the number of held files purged; the count "
              "both sides must agree on is that of the `TO NOMATCH` (0).", "",
              "## Every row", "",
              "| row | bulletins | QORVA_IO | cores | cache | acted on | qorva ms | floor ms | "
              "ratio | range | qorva MiB | floor MiB |",
              "|---|---:|---|---|---|---:|---:|---:|---:|---|---:|---:|"]
    for r in records:
        ratio, lo, hi, med = figures(r)
        lines.append("| %s | %d | %s | %s | %s | %d | %.1f | %.1f | %.3f | %.3f-%.3f | %.2f | "
                     "%.2f |" % (r["row"], r["size"], r["io"], r["cores"], r["cache"],
                                 r["pairs"][0]["program"]["count"], med["program"]["ms"],
                                 med["floor"]["ms"], ratio, lo, hi, med["program"]["mib"],
                                 med["floor"]["mib"]))
    empty = find(records, "scan", 0)
    if empty:
        med = figures(empty)[3]
        start = "Start-up (a scan of an empty store): qorva %.2f ms, floor %.2f ms." % (
            med["program"]["ms"], med["floor"]["ms"])
        lines += ["", start]
        print(start)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "goals.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, "goals_raw.json"), "w") as f:
        json.dump({"runs": runs, "records": records}, f, indent=1)
    plot(records, out)


def plot(records, out):
    """goals_plot.dat and goals.png: time per bulletin and peak RSS against store size, for
    the scan on each I/O path (and with QORVA_IO unset) and the floor (all its scan runs at
    that size)."""
    ios = ["unset"] + PATHS
    sizes = sorted({r["size"] for r in records if r["row"] == "scan" and r["size"] > 0})
    if not sizes:
        return
    rows = []
    for size in sizes:
        us, mib, floor_s, floor_kib = [], [], [], []
        for io in ios:
            r = find(records, "scan", size, io)
            if r:
                us.append("%.4f" % (statistics.median(p["program"]["seconds"] for p in r["pairs"])
                                    / size * 1e6))
                mib.append("%.3f" % (statistics.median(p["program"]["rss_kib"]
                                                       for p in r["pairs"]) / 1024))
                floor_s += [p["floor"]["seconds"] for p in r["pairs"]]
                floor_kib += [p["floor"]["rss_kib"] for p in r["pairs"]]
            else:
                us.append("?")
                mib.append("?")
        us.append("%.4f" % (statistics.median(floor_s) / size * 1e6))
        mib.append("%.3f" % (statistics.median(floor_kib) / 1024))
        rows.append("%d %s %s" % (size, " ".join(us), " ".join(mib)))
    names = ["qorva_default"] + ["qorva_" + p for p in PATHS] + ["floor"]
    dat = os.path.join(out, "goals_plot.dat")
    with open(dat, "w") as f:
        f.write("bulletins " + " ".join(names) + " " + " ".join(n + "_MiB" for n in names) + "\n")
        f.write("\n".join(rows) + "\n")
    if not shutil.which("gnuplot"):
        print("gnuplot missing (apt-get install gnuplot-nox): no goals.png", flush=True)
        return
    n = len(names)
    top = 1.2 * max([MEMORY_GOAL_MIB] + [float(v) for row in rows for v in row.split()[n + 1:]
                                         if v != "?"])
    titles = ["qorva, QORVA_IO unset"] + ["qorva, QORVA_IO=" + p for p in PATHS] + ["floor"]

    def lines(first):  # qorva's columns solid, the floor's dashed black
        return ", ".join('"%s" using 1:%d with linespoints lw 2 %s title "%s"' % (
            dat, first + k, 'dt 2 lc rgb "black"' if k == n - 1 else "lc %d" % (k + 1),
            titles[k]) for k in range(n))

    script = """
set terminal pngcairo size 1400,700 noenhanced
set output "%s"
set datafile missing "?"
set multiplot layout 1,2
set logscale x
set xrange [%g:%g]
set xlabel "bulletins in the store"
set format x "%%.0f"
set key below vertical maxrows 3
set bmargin 9
set title "Scan (TO NOMATCH), warm: time per bulletin"
set ylabel "microseconds per bulletin"
set yrange [0:*]
plot %s
set title "Scan, warm: peak resident memory"
set ylabel "MiB"
set yrange [0:%g]
plot %s, %g with lines dt 3 lw 2 lc rgb "red" title "goal %g MiB"
unset multiplot
""" % (os.path.join(out, "goals.png"), sizes[0] * 0.7, sizes[-1] * 1.4, lines(2), top,
       lines(n + 2), MEMORY_GOAL_MIB, MEMORY_GOAL_MIB)
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--qorva", help="the program (required but for --merge)")
    ap.add_argument("--floor", help="bench/qorva_floor (required but for --merge)")
    ap.add_argument("--launch", help="the qorva_launch timer (required but for --merge)")
    ap.add_argument("--work", help="where the stores and working copies go (required but for "
                    "--merge)")
    ap.add_argument("--link-from", help="a directory of templates (store-N with its STAMP) to "
                    "hard-link into --work instead of generating them")
    ap.add_argument("--out", default=os.path.join(measure.HERE, "results"))
    ap.add_argument("--rows", default=",".join(ROWS), help="of " + ",".join(ROWS))
    ap.add_argument("--sizes", default="0,1000,10000,100000,1000000",
                    help="store sizes of the scan and I/O-path rows")
    ap.add_argument("--case-size", type=int, default=100000,
                    help="store size of the other rows")
    ap.add_argument("--paths", default=",".join(PATHS), help="I/O paths of the paths row")
    ap.add_argument("--rounds", type=int, default=7, help="counted rounds at 100,000 and more")
    ap.add_argument("--small-rounds", type=int, default=21, help="counted rounds below 100,000")
    ap.add_argument("--cold-rounds", type=int, default=0, help="counted cold rounds "
                    "(0: --rounds)")
    ap.add_argument("--warmup", type=int, default=1, help="uncounted rounds first")
    ap.add_argument("--fake-date", default=FAKE_DATE, help="faketime's date for the HKEEP rows")
    ap.add_argument("--merge", nargs="+", metavar="RAW_JSON",
                    help="run nothing: write the results in --out from these goals_raw.json "
                    "files (a later one's row replaces the same row of an earlier one)")
    args = ap.parse_args()
    if args.merge:
        runs, records = [], []
        for path in args.merge:
            with open(path) as f:
                raw = json.load(f)
            runs += raw["runs"]
            records += raw["records"]
        write_results(runs, records, os.path.abspath(args.out))
        return
    missing = [n for n in ("qorva", "floor", "launch", "work") if not getattr(args, n)]
    if missing:
        ap.error("missing: " + ", ".join("--" + n for n in missing))
    for name in ("qorva", "floor", "launch", "work", "out"):  # the runs start in the store
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.link_from:
        args.link_from = os.path.abspath(args.link_from)
    rows = args.rows.split(",")
    unknown = [r for r in rows if r not in ROWS]
    if unknown:
        ap.error("unknown rows: " + ",".join(unknown))
    sizes = [int(s) for s in args.sizes.split(",") if s]
    os.makedirs(args.work, exist_ok=True)
    if any(r.startswith("hkeep") or r == "purge" for r in rows) and not shutil.which("faketime"):
        raise SystemExit("the HKEEP rows need faketime (apt-get install faketime)")
    if "scan-cold" in rows and not measure.can_drop_caches():
        print("scan-cold left out: the page cache cannot be dropped here (root only)")
        rows.remove("scan-cold")
    bench = Bench(args)
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    t0 = time.monotonic()
    print("%d cores; rows %s; scan sizes %s; other rows at %d; %d rounds (%d below 100,000)" % (
        len(os.sched_getaffinity(0)), ",".join(rows), args.sizes, args.case_size, args.rounds,
        max(args.rounds, args.small_rounds)), flush=True)
    for size in sizes:
        # None: QORVA_IO unset. The empty store is for the start-up cost alone.
        ios = (([None] if "scan" in rows else []) +
               (args.paths.split(",") if "paths" in rows and size > 0 else []))
        if ios:
            bench.scan(size, ios)
    for name in ("scan-2cores", "scan-cold"):
        if name in rows:
            bench.scan_pinned_or_cold(name, args.case_size)
    for name in ("hkeep-unheld", "hkeep-held", "purge"):
        if name in rows:
            bench.holding_case(name, args.case_size)
    if "copy" in rows:
        bench.copy(args.case_size)
    shutil.rmtree(bench.drive_c, ignore_errors=True)
    run = {"command": ["bench/goals.py"] + sys.argv[1:], "started": started,
           "cores": len(os.sched_getaffinity(0)), "fs": fs_type(args.work),
           "warmup": args.warmup, "rounds": args.rounds,
           "small_rounds": max(args.rounds, args.small_rounds),
           "cold_rounds": args.cold_rounds or args.rounds, "case_size": args.case_size,
           "fake_date": args.fake_date, "seconds": time.monotonic() - t0}
    write_results([run], bench.records, args.out)
    print("wrote %s/goals.md, goals_raw.json, goals_plot.dat, goals.png (%.0f s)" % (
        args.out, time.monotonic() - t0), flush=True)


if __name__ == "__main__":
    main()
