#!/usr/bin/python3
"""Checks atualiza-cli's version labels against an independent reader of Windows executables
(Debian's python3-pefile). Usage: check_labels_with_pefile.py ATUALIZA_CLI FILE..."""
import subprocess
import sys

import pefile


def component(number):
    # The label rule: the number's decimal digits, cut to the first two.
    return str(number)[:2]


def expected_label(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    infos = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not infos:
        return "0.0.0.0"
    fixed = infos[0]
    numbers = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    return ".".join(component(n) for n in numbers)


def main():
    cli, files = sys.argv[1], sys.argv[2:]
    if not files:
        sys.exit("no fixtures given")
    labels = subprocess.run([cli, "label", *files], check=True, capture_output=True,
                            text=True).stdout.splitlines()
    failures = 0
    for path, label in zip(files, labels, strict=True):
        expected = expected_label(path)
        status = "ok" if label == expected else "MISMATCH"
        failures += label != expected
        print(f"{status}: {path}: atualiza-cli {label}, pefile {expected}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
