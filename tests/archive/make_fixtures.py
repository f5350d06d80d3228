"""Archives from Python's zipfile for the archive tests: forced ZIP64 records, UTF-8 names, and
more than 65535 entries (which needs the ZIP64 end record); for the extraction tests, 2000 small
entries, one large entry, stored entries and entries written to a stream (sizes in data
descriptors)."""
import os
import random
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


# Extraction fixtures. Names are unique without their folders: the updater extracts without them.
rng = random.Random(1)
WORDS = [b"atualiza ", b"pacote ", b"versao ", b"arquivo ", b"programa ", b"executavel ",
         b"servidor ", b"lista\n", b"2.0.0.0 ", b"zip "]


def text(size):
    parts = []
    total = 0
    while total < size:
        w = WORDS[rng.randrange(len(WORDS))]
        parts.append(w)
        total += len(w)
    return b"".join(parts)[:size]


with zipfile.ZipFile(os.path.join(out, "py_small2000.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(2000):
        size = rng.randrange(0, 400)
        data = text(size) if i % 3 else bytes(rng.randrange(256) for _ in range(size))
        z.writestr(zipfile.ZipInfo("small/d%02d/f%04d.bin" % (i % 17, i), (2021, 5, 6, 7, 8, 10)),
                   data, compress_type=zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)

with zipfile.ZipFile(os.path.join(out, "py_large.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    info = zipfile.ZipInfo("large/big.txt", (2022, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w", force_zip64=True) as f:
        block = text(1 << 20)
        for i in range(40):
            f.write(block[i:] + block[:i])

with zipfile.ZipFile(os.path.join(out, "py_stored.zip"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("stored/a.txt", text(3000))
    z.writestr("stored/b.bin", bytes(range(256)) * 40)
    z.writestr("stored/empty.txt", b"")


class Unseekable:
    """A file zipfile cannot seek in: it writes sizes into data descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()

    def tell(self):
        raise OSError("not seekable")


with open(os.path.join(out, "py_stream.zip"), "wb") as raw:
    with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(5):
            with z.open("stream/part%d.txt" % i, "w") as f:
                f.write(text(10000 + i * 777))
