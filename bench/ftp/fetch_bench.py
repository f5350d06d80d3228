#!/usr/bin/python3
"""FTP download speed: `atualiza-cli fetch` against curl and lftp, side by side, against vsftpd on
127.0.0.1 (started through atualiza-test-ftp-server, whose account has a sha512crypt password so
that the server's password check does not swamp the clients' own cost).

Two measurements, each command run in alternation with the others, medians of --runs runs:
  1. a large file (1 GiB by default) downloaded into a new file: wall time, throughput, the
     client's own CPU time (user + system) per GiB, peak RSS; targets: fetch at least as fast as
     curl, at least 1.1 x lftp's throughput, and at most 0.6 s of CPU per GiB (printed for the
     peers too: a machine whose copy into the page cache alone costs more shows it there);
  2. a 1 KiB file's whole session (connect, login, FEAT, SYST, TYPE, PASV, RETR, QUIT): wall time;
     target: fetch at most 1.2 x curl.
Memory: fetch's peak RSS for the 1 KiB file and for the large one (flat: the same within a few
hundred KiB whatever the size).

Every download is checked byte for byte once before anything is timed. Each timed run starts with
no output file and after a sync, so that writing back the previous run's file does not fall into
the next one's time.

usage: fetch_bench.py PATH/TO/atualiza-cli PATH/TO/atualiza-test-ftp-server
                      [--runs N] [--session-runs N] [--size-mib N] [--folder DIR]
"""
import argparse
import hashlib
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv):
    """Runs argv with its output discarded; returns (seconds, CPU seconds, exit status)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    return elapsed, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def peak_rss(argv, folder):
    """Peak resident memory of one run of argv in KiB, measured by /usr/bin/time: a child of this
    (larger) Python process would start from its memory and be counted with it."""
    report = os.path.join(folder, "rss.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        value = int(f.read().split()[-1])
    os.remove(report)
    return value


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return h.hexdigest()
            h.update(block)


def write_file(path, size):
    """`size` bytes of a repeatable pseudo-random pattern (a 1 MiB block, each copy varied)."""
    block = bytearray(hashlib.shake_256(b"atualiza-fetch-bench").digest(1 << 20))
    with open(path, "wb") as f:
        left, n = size, 0
        while left > 0:
            block[0:8] = n.to_bytes(8, "little")
            piece = min(left, len(block))
            f.write(block[:piece])
            left -= piece
            n += 1


class Server:
    """vsftpd on 127.0.0.1 for as long as the object is used in a with-block."""

    def __init__(self, wrapper):
        self.process = subprocess.Popen([wrapper, "vsftpd"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 4:
            self.process.wait()
            sys.exit("atualiza-test-ftp-server did not start vsftpd (exit %s): %s"
                     % (self.process.returncode, self.process.stderr.read().strip()))
        self.port, self.user, self.password, self.root = int(line[0]), line[1], line[2], line[3]

    def url(self, name):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (self.user, self.password, self.port, name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait()


def commands(cli, server, name, out):
    url = server.url(name)
    return {
        "fetch": [cli, "fetch", url, out],
        "curl": ["curl", "-q", "--noproxy", "*", "--silent", "--show-error", "-o", out, url],
        "lftp": ["lftp", "-c",
                 "set cmd:at-exit ''; set ftp:ssl-allow no; set ftp:passive-mode on; "
                 "set net:max-retries 1; open -u %s,%s -p %d 127.0.0.1; get %s -o %s"
                 % (server.user, server.password, server.port, name, out)],
    }


def measure(argvs, out, runs, names, folder):
    """Alternating runs of the named commands; returns {name: ([seconds], [CPU seconds], peak
    KiB)}."""
    results = {name: ([], [], 0) for name in names}
    for _ in range(runs):
        for name in names:
            if os.path.exists(out):
                os.remove(out)
            os.sync()
            elapsed, cpu, status = run(argvs[name])
            if status != 0:
                sys.exit("%s exited with %d" % (name, status))
            results[name][0].append(elapsed)
            results[name][1].append(cpu)
    for name in names:
        if os.path.exists(out):
            os.remove(out)
        results[name] = (results[name][0], results[name][1], peak_rss(argvs[name], folder))
    if os.path.exists(out):
        os.remove(out)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("server_wrapper")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--session-runs", type=int, default=31)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--folder", default=None, help="where the downloads are written")
    args = parser.parse_args()

    with Server(args.server_wrapper) as server, \
            tempfile.TemporaryDirectory(prefix="fetch-bench-", dir=args.folder) as folder:
        big_size = args.size_mib << 20
        write_file(os.path.join(server.root, "big.bin"), big_size)
        write_file(os.path.join(server.root, "small.bin"), 1024)
        big_digest = digest(os.path.join(server.root, "big.bin"))
        small_digest = digest(os.path.join(server.root, "small.bin"))
        out = os.path.join(folder, "download.bin")
        big = commands(args.cli, server, "big.bin", out)
        small = commands(args.cli, server, "small.bin", out)

        # Each client must deliver the right bytes before it is timed.
        for cases, expected in ((big, big_digest), (small, small_digest)):
            for name, argv in cases.items():
                if os.path.exists(out):
                    os.remove(out)
                _, _, status = run(argv)
                if status != 0 or not os.path.exists(out) or digest(out) != expected:
                    sys.exit("%s did not download the file correctly (exit %d); not timing"
                             % (name, status))
        os.remove(out)

        large = measure(big, out, args.runs, ["fetch", "curl", "lftp"], folder)
        session = measure(small, out, args.session_runs, ["fetch", "curl"], folder)

        print("vsftpd on 127.0.0.1:%d, downloads into %s" % (server.port, folder))
        print("%d MiB file, %d runs each, alternating (median wall time, throughput, the client's "
              "own CPU time, peak RSS):" % (args.size_mib, args.runs))
        rate = {}
        for name, (times, cpu, rss) in large.items():
            median = statistics.median(times)
            rate[name] = big_size / median
            print("  %-6s %8.3f s (min %.3f, max %.3f)  %7.1f MB/s  CPU %.3f s  peak RSS %6.1f MiB"
                  % (name, median, min(times), max(times), rate[name] / 1e6,
                     statistics.median(cpu), rss / 1024))
        vs_curl = rate["fetch"] / rate["curl"]
        vs_lftp = rate["fetch"] / rate["lftp"]
        print("  throughput fetch / curl = %.2f (target >= 1.00) %s"
              % (vs_curl, "OK" if vs_curl >= 1.0 else "BELOW TARGET"))
        print("  throughput fetch / lftp = %.2f (target >= 1.10) %s"
              % (vs_lftp, "OK" if vs_lftp >= 1.1 else "BELOW TARGET"))
        gib = big_size / float(1 << 30)
        for name, (times, cpu, rss) in large.items():
            per_gib = statistics.median(cpu) / gib
            print("  CPU per GiB %-6s = %.3f s (target <= 0.60) %s"
                  % (name, per_gib, "OK" if per_gib <= 0.6 else "ABOVE TARGET"))

        print("1 KiB file, whole session, %d runs each, alternating:" % args.session_runs)
        for name, (times, cpu, rss) in session.items():
            print("  %-6s %8.2f ms (min %.2f, max %.2f)  CPU %.2f ms  peak RSS %6.1f MiB"
                  % (name, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000,
                     statistics.median(cpu) * 1000, rss / 1024))
        ratio = statistics.median(session["fetch"][0]) / statistics.median(session["curl"][0])
        print("  time fetch / curl = %.2f (target <= 1.20) %s"
              % (ratio, "OK" if ratio <= 1.2 else "ABOVE TARGET"))

        small_rss = session["fetch"][2]
        large_rss = large["fetch"][2]
        print("memory: fetch peak RSS %.1f MiB for 1 KiB, %.1f MiB for %d MiB (difference %+d KiB)"
              % (small_rss / 1024, large_rss / 1024, args.size_mib, large_rss - small_rss))


if __name__ == "__main__":
    main()
