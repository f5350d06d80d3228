"""Writes text-like data (words of a made-up vocabulary, about 3:1 under deflate).

Usage: make_text.py FILE SIZE [SEED]      one file of SIZE bytes
       make_text.py --many FOLDER N SEED  N files of 10-100 KiB
"""
import random
import sys

LETTERS = 'abcdefghijklmnopqrstuvwxyz'


def block(size, seed):
    r = random.Random(1)
    vocab = [''.join(r.choice(LETTERS) for _ in range(r.randint(2, 9))) for _ in range(1000)]
    rr = random.Random(seed)
    words = rr.choices(vocab, k=size // 5 + 1)
    text = ''.join(w + ('\n' if i % 12 == 11 else ' ') for i, w in enumerate(words))
    return text.encode()[:size]


def main():
    if sys.argv[1] == '--many':
        folder, count, seed = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        source = block(8 << 20, seed)
        r = random.Random(seed)
        for i in range(count):
            size = r.randint(10 << 10, 100 << 10)
            start = r.randint(0, len(source) - size)
            with open('%s/f%04d.txt' % (folder, i), 'wb') as f:
                f.write(source[start:start + size])
        return
    path, size = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 2
#Deflate looks back 32 KiB, so repeating an 8 MiB block keeps the ratio of fresh text.
    chunk = block(8 << 20, seed)
    with open(path, 'wb') as f:
        written = 0
        while written < size:
            part = chunk[:size - written]
            f.write(part)
            written += len(part)


if __name__ == '__main__':
    main()
