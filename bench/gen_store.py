#!/usr/bin/env python3
"""Writes a deterministic bulletin store for the benchmarks.

N bulletins over bulls/0..9 (some in nested directories): 80% with labelled headers,
20% of type Y, bodies of 0.5 to 3 KB with CR LF line ends. About 10% of the store is
addressed to COPY_NODE, and the dates are chosen so that about half the store is older
than the day limit given (relative to today's day number given): the type-Y files carry
no date, so 62.5% of the labelled ones are old.
"""
import argparse
import os
import random

COPY_NODE = "DXNEWS"
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
# Day number of a date = this month's offset + day of month.
OFFSETS = [31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365]
NODES = [("ALL", 40), ("KEPS", 10), ("SALE", 10), ("AMSAT", 8), ("RSGB", 10), ("WANTED", 9)]
DISTS = ["WW", "EU", "GBR", "#23.GBR.EU", "NA", "AMSAT"]
CALLS = ["G4ABC", "M0XYZ", "DL1QQ", "F5KLM", "PA3BIG", "GB7CIP", "ON4UN", "EI2KP"]
WORDS = ("the a of net news rig aerial band mast sale for station packet node link "
         "report meeting club contest beacon weather update software radio keps dx").split()


def day_number(day, month):
    return OFFSETS[month] + day


def dates_between(lo, hi):
    """Every (day, month) with day number in [lo, hi), days 1 to 28 only."""
    found = [(d, m) for m in range(12) for d in range(1, 29) if lo <= day_number(d, m) < hi]
    if not found:
        raise SystemExit("no dates with day numbers in [%d, %d)" % (lo, hi))
    return found


def date_text(rng, choices):
    day, month = rng.choice(choices)
    return "%02d-%s-26 %02d%02d" % (day, MONTHS[month], rng.randrange(24), rng.randrange(60))


def words(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def body(rng):
    size, lines = rng.randint(500, 3000), []
    while size > 0:
        line = words(rng, 4, 12)
        lines.append(line + "\r\n")
        size -= len(line) + 2
    return "".join(lines)


def bulletin(rng, number, old_dates, recent_dates):
    if rng.random() < 0.2:
        first = "Y %d %s %s %s\r\n" % (number, rng.choice(["ALL", "KEPS", "SALE"]),
                                      rng.choice(CALLS), words(rng, 2, 6))
        return first + body(rng)
    if rng.random() < 0.125:
        node = COPY_NODE
    else:
        node = rng.choices([n for n, _ in NODES], [w for _, w in NODES])[0]
    date = date_text(rng, old_dates if rng.random() < 0.625 else recent_dates)
    header = "From: %s\r\nTo  : %s@%s\r\nDate: %s\r\nMsg # %d Subject: %s\r\n" % (
        rng.choice(CALLS), node, rng.choice(DISTS), date, number, words(rng, 2, 6).title())
    return header + "\r\n" + body(rng)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("count", type=int)
    ap.add_argument("--today", type=int, required=True, help="today's day number")
    ap.add_argument("--limit", type=int, required=True, help="the HKEEP day limit")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    before = args.today - args.limit  # older means a day number below this
    old_dates, recent_dates = dates_between(0, before), dates_between(before, args.today + 1)
    for n in range(10):
        for sub in ("", "arch", "arch/old"):
            os.makedirs(os.path.join(args.root, "bulls", str(n), sub), exist_ok=True)
    for i in range(args.count):
        r = rng.random()
        sub = "arch/old" if r < 0.03 else "arch" if r < 0.12 else ""
        path = os.path.join(args.root, "bulls", str(rng.randrange(10)), sub, "%07d.MSG" % i)
        with open(path, "wb") as f:
            f.write(bulletin(rng, i + 1, old_dates, recent_dates).encode("ascii"))


if __name__ == "__main__":
    main()
