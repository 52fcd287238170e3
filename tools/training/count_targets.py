#!/usr/bin/env python3
"""Counts the targets an evaluation meets, per set, from evaluate_dirt's printed tables.

    count_targets.py EVAL.txt [EVAL.txt ...]

Each dirt size of a set has the do-no-harm targets (gain over the dusty input, over the median
filter, damage, clean change, star field), the residual goal, and on sharp dirt in smooth
photographs the two no-trace targets (residual, outline); a target is met unless its row's
"missed:" text names it.
"""
import re
import sys

HARM = ("worst psnr gain over dusty", "worst psnr gain over median", "worst damage",
        "worst clean change", "star change")
SETS = ("sharp-smooth", "sharp-detailed", "detailed", "smooth", "grain")


def count(path):
    met, current = {}, None
    for line in open(path):
        header = re.match(r"^(\S+): \d+ photographs", line)
        if header:
            current = header.group(1)
            met.setdefault(current, 0)
            continue
        if current is None or not re.match(r"^\| (Coarse|Medium|Fine) dirt \|", line):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        trace = current == "sharp-smooth"
        verdicts = cells[-3:] if trace else cells[-2:]
        harm, residual = verdicts[0], verdicts[1]
        met[current] += sum(name not in harm for name in HARM)
        met[current] += residual == "met"
        if trace:
            met[current] += sum(name not in verdicts[2] for name in ("worst residual", "worst outline"))
    return met


def main():
    for path in sys.argv[1:]:
        met = count(path)
        row = [met.get(name) for name in SETS]
        total = sum(v for v in row if v is not None)
        print("%-40s %s  all %d" % (path, " / ".join("-" if v is None else str(v) for v in row),
                                    total))


if __name__ == "__main__":
    main()
