"""Pools speck tables of `evaluate_dirt --specks` over several seeds.

One seed places about a hundred specks in a category, so the worst category's share removed moves
by a few specks from seed to seed; comparing two networks on it needs the tables of several seeds
taken together. Per dirt size and network this prints the specks in range removed, the worst
colour-on-tone category of specks and of hairs (categories with fewer than MIN_SPECKS specks over
the seeds left out, as the tool leaves out its "(few)" ones), each with its share removed and the
mean share of dirt left.

    /usr/bin/python3 pool_specks.py 48a=a7.txt,a8.txt,a9.txt 73f=f7.txt,f8.txt,f9.txt
"""
import argparse
import re
from collections import defaultdict

SIZES = ("Coarse", "Medium", "Fine")
MIN_SPECKS = 30


def read_table(path):
    """{size: {(section, category): (specks, share removed, mean dirt left)}} of one speck table."""
    table, size, section = defaultdict(dict), None, None
    with open(path) as f:
        for line in f:
            heading = re.match(r"^(Coarse|Medium|Fine) dirt: ", line)
            if heading:
                size = heading.group(1)
                continue
            if size is None:
                continue
            if line.startswith("| **"):
                section = line.split("**")[1]
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if section and len(cells) == 6 and cells[2].endswith("%"):
                category = re.sub(r" \(few\)$", "", cells[0])
                table[size][(section, category)] = (
                    int(cells[1]), float(cells[2].rstrip(" %")) / 100, float(cells[5]))
    return table


def pool(paths, size):
    """{(section, category): [specks, specks removed, dirt left summed]} over the tables."""
    pooled = defaultdict(lambda: [0, 0.0, 0.0])
    for path in paths:
        for key, (specks, removed, left) in read_table(path)[size].items():
            entry = pooled[key]
            entry[0] += specks
            entry[1] += specks * removed
            entry[2] += specks * left
    return pooled


def worst(pooled, section_prefix):
    """(share removed, category, specks, mean dirt left) of the worst category of the sections."""
    rows = [(removed / specks, key[1], specks, left / specks)
            for key, (specks, removed, left) in pooled.items()
            if key[0].startswith(section_prefix) and specks >= MIN_SPECKS]
    return min(rows) if rows else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("networks", nargs="+", metavar="NAME=TABLE[,TABLE...]")
    args = ap.parse_args()
    for size in SIZES:
        print(f"## {size} dirt")
        for spec in args.networks:
            name, paths = spec.split("=", 1)
            pooled = pool(paths.split(","), size)
            in_range = next(v for k, v in pooled.items() if k[1] == "inside the range")
            line = (f"{name:10s} in range {100 * in_range[1] / in_range[0]:5.1f} % removed, "
                    f"{in_range[2] / in_range[0]:.3f} left")
            for label, prefix in (("speck", "inside the range: colour"), ("hair", "hairs: colour")):
                w = worst(pooled, prefix)
                if w:
                    line += f" | worst {label}: {w[1]} {100 * w[0]:.1f} % of {w[2]} ({w[3]:.3f} left)"
            print(line)


if __name__ == "__main__":
    main()
