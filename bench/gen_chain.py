#!/usr/bin/env python3
"""Writes a store shaped as a chain for the benchmarks: N directories, each inside the
one before (bulls/0/d/d/d/...), one bulletin in each. With --flat the same N bulletins
lie side by side in bulls/0 instead. Every bulletin is addressed to DXNEWS and dated
long ago, so that TO and COPY DXNEWS and HKEEP act on all of them.
"""
import argparse
import os

TEXT = ("From: G4ABC\r\nTo  : DXNEWS\r\nDate: 01-Jan-26 1200\r\n"
        "Msg # 1001 Subject: chain\r\n" + "A line of the body.\r\n" * 40)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("levels", type=int)
    ap.add_argument("--flat", action="store_true")
    args = ap.parse_args()
    os.makedirs(os.path.join(args.root, "bulls", "0"))
    fd = os.open(os.path.join(args.root, "bulls", "0"), os.O_RDONLY | os.O_DIRECTORY)
    for level in range(args.levels):
        if not args.flat:
            os.mkdir("d", dir_fd=fd)
            deeper = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = deeper
        out = os.open("m%05d" % level, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
        os.write(out, TEXT.encode())
        os.close(out)
    os.close(fd)


if __name__ == "__main__":
    main()
