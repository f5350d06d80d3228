#!/usr/bin/python3
"""Directory reading speed: `atualiza-cli zip-list` against `unzip -Z1` on a ZIP64 archive of
100000 entries (names of 20-40 characters), run side by side in alternation. Prints the median
wall time of each, their ratio (target: zip-list at most half of unzip) and each one's peak
resident memory. Both listings are checked to agree before anything is timed.

usage: zip_list_bench.py PATH/TO/atualiza-cli [--runs N] [--entries N]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile


def make_archive(path, entries):
    rng = random.Random(20240501)
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_-"
    names = set()
    while len(names) < entries:
        length = rng.randint(20, 40)
        folder = "".join(rng.choice(alphabet) for _ in range(rng.randint(3, 8)))
        rest = length - len(folder) - 5
        name = folder + "/" + "".join(rng.choice(alphabet) for _ in range(rest)) + ".dat"
        names.add(name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name in sorted(names):
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0)), b"")


def run(argv):
    """Runs argv with its output discarded; returns (seconds, peak RSS in KiB, exit status)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss, process.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--entries", type=int, default=100000)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="zip-list-bench-") as folder:
        archive = os.path.join(folder, "many.zip")
        make_archive(archive, args.entries)
        with zipfile.ZipFile(archive) as z:
            assert len(z.infolist()) == args.entries

        ours = subprocess.run([args.cli, "zip-list", archive], capture_output=True, check=True,
                              text=True).stdout.splitlines()
        theirs = subprocess.run(["unzip", "-Z1", archive], capture_output=True, check=True,
                                text=True).stdout.splitlines()
        if ours[0] != "entries %d" % args.entries or ours[1:] != theirs:
            sys.exit("zip-list and unzip -Z1 disagree; not timing")

        commands = {"zip-list": [args.cli, "zip-list", archive], "unzip -Z1": ["unzip", "-Z1", archive]}
        times = {name: [] for name in commands}
        rss = {name: 0 for name in commands}
        for name, argv in commands.items():  # warm the page cache and the binaries
            run(argv)
        for _ in range(args.runs):
            for name, argv in commands.items():
                elapsed, peak, status = run(argv)
                if status != 0:
                    sys.exit("%s exited with %d" % (name, status))
                times[name].append(elapsed)
                rss[name] = max(rss[name], peak)

        size = os.path.getsize(archive)
        print("archive: %d entries (ZIP64), %.1f MiB, %d runs each, alternating"
              % (args.entries, size / 2**20, args.runs))
        for name in commands:
            print("  %-10s median %7.2f ms   min %7.2f ms   peak RSS %6.1f MiB"
                  % (name, statistics.median(times[name]) * 1000, min(times[name]) * 1000,
                     rss[name] / 1024))
        ratio = statistics.median(times["zip-list"]) / statistics.median(times["unzip -Z1"])
        print("  ratio zip-list / unzip: %.2f (target <= 0.50) %s"
              % (ratio, "OK" if ratio <= 0.5 else "ABOVE TARGET"))


if __name__ == "__main__":
    main()
