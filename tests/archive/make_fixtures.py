"""Archives from Python's zipfile for the archive tests: forced ZIP64 records, UTF-8 names, and
more than 65535 entries (which needs the ZIP64 end record)."""
import os
import sys
import zipfile

out = sys.argv[1]


def write(name, entries, force_zip64=False):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in entries:
            info = zipfile.ZipInfo(entry, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=force_zip64) as f:
                f.write(data)
    with open(os.path.join(out, name + ".input"), "w", encoding="utf-8") as f:
        for entry, _ in sorted(entries):
            f.write(entry + "\n")


write("py_zip64.zip", [("zip64/first.bin", b"1" * 1000), ("zip64/second.txt", b"two")],
      force_zip64=True)
write("py_utf8.zip", [("ação/índice.txt", b"a"), ("日本語.txt", b"b"), ("ascii.txt", b"c"),
                      ("Ωmega/ψ.dat", b"d")])
write("py_many.zip", [("many/entry-%06d.txt" % i, b"") for i in range(70000)])
