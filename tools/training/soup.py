"""Averages the weights of networks trained from the same start: a weighted mean of their
parameters, written as a checkpoint that export.py and train.py (--init) read.

    /usr/bin/python3 tools/training/soup.py runs/a/ckpt.pt:0.5 runs/b/ckpt.pt:0.5 --out soup.pt

Networks fine-tuned from one checkpoint lie close enough in weight space that their mean is a
network of its own, usually between the two in what it does.
"""

import argparse

import torch


def load(path):
    state = torch.load(path)
    return state["net"] if "net" in state else state


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("parts", nargs="+", metavar="CHECKPOINT:WEIGHT",
                    help="checkpoints and their weights; the weights are normalised to sum 1")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    parts = []
    for part in args.parts:
        path, _, weight = part.rpartition(":")
        if not path:
            raise SystemExit(f"soup: {part}: expected CHECKPOINT:WEIGHT")
        parts.append((load(path), float(weight)))
    total = sum(w for _, w in parts)
    if total <= 0:
        raise SystemExit("soup: the weights must sum to more than 0")
    keys = parts[0][0].keys()
    for state, _ in parts[1:]:
        if state.keys() != keys or any(state[k].shape != parts[0][0][k].shape for k in keys):
            raise SystemExit("soup: the checkpoints are not the same network")
    mean = {k: sum(state[k].float() * (w / total) for state, w in parts).to(parts[0][0][k].dtype)
            for k in keys}
    torch.save({"net": mean}, args.out)


if __name__ == "__main__":
    main()
