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


def peak_rss(argv):
    """Peak resident memory of argv in KiB, measured by GNU time: a child spawned from this
    process would count this process's memory in its peak."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def run(argv):
    """Runs argv with its output discarded. Returns (wall seconds, CPU seconds, exit status)."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(null)
    return elapsed, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--make", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.make:
        make_archive(args.make, args.entries)
        return

    with tempfile.TemporaryDirectory(prefix="zip-list-bench-") as folder:
        archive = os.path.join(folder, "many.zip")
        # Made in a child process: this one stays small, as the children it spawns start from its
        # memory and Linux counts that in their peak.
        subprocess.run([sys.executable, __file__, "--make", archive, "--entries",
                        str(args.entries), "x"], check=True)

        ours = os.path.join(folder, "ours.txt")
        theirs = os.path.join(folder, "theirs.txt")
        subprocess.run("'%s' zip-list '%s' | tail -n +2 > '%s' && unzip -Z1 '%s' > '%s'"
                       % (args.cli, archive, ours, archive, theirs), shell=True, check=True)
        first = subprocess.run([args.cli, "zip-list", archive], capture_output=True,
                               check=True).stdout.split(b"\n", 1)[0]
        if (first != b"entries %d" % args.entries or
                subprocess.run(["cmp", "-s", ours, theirs]).returncode != 0):
            sys.exit("zip-list and unzip -Z1 disagree; not timing")
        os.remove(ours)
        os.remove(theirs)

        commands = {"zip-list": [args.cli, "zip-list", archive], "unzip -Z1": ["unzip", "-Z1", archive]}
        times = {name: [] for name in commands}
        cpu = {name: [] for name in commands}
        rss = {name: 0 for name in commands}
        for name, argv in commands.items():  # warm the page cache and the binaries
            run(argv)
        for _ in range(args.runs):
            for name, argv in commands.items():
                elapsed, used, status = run(argv)
                if status != 0:
                    sys.exit("%s exited with %d" % (name, status))
                times[name].append(elapsed)
                cpu[name].append(used)
        for name, argv in commands.items():
            rss[name] = peak_rss(argv)

        size = os.path.getsize(archive)
        print("archive: %d entries (ZIP64), %.1f MiB, %d runs each, alternating"
              % (args.entries, size / 2**20, args.runs))
        for name in commands:
            print("  %-10s wall median %7.2f ms (min %7.2f)   CPU median %7.2f ms   peak RSS %6.1f MiB"
                  % (name, statistics.median(times[name]) * 1000, min(times[name]) * 1000,
                     statistics.median(cpu[name]) * 1000, rss[name] / 1024))
        ratio = statistics.median(times["zip-list"]) / statistics.median(times["unzip -Z1"])
        cpu_ratio = statistics.median(cpu["zip-list"]) / statistics.median(cpu["unzip -Z1"])
        print("  ratio zip-list / unzip: wall %.2f, CPU %.2f (target <= 0.50) %s"
              % (ratio, cpu_ratio, "OK" if ratio <= 0.5 else "ABOVE TARGET"))


if __name__ == "__main__":
    main()
