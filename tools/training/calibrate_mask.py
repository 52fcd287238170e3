"""Calibrates the mask's offset of a trained network on the evaluation sets.

A lower offset makes the mask open later: less dirt is removed, and less is changed where there
is none. For each offset this exports a candidate model stream, runs the engine's evaluation
(build/tools/evaluate_dirt) on the sets and prints the worst cases; the offset to ship is the
highest one at which every set does no harm at every dirt size.

    /usr/bin/python3 calibrate_mask.py checkpoints/stage7.pt --offsets -0.5,-0.25,0 \
        [--sets smooth,detailed,grain] [--evaluate ../../build/tools/evaluate_dirt]
"""

import argparse
import os
import subprocess
import tempfile

import torch

import modelstream
import qosh_net

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

# Columns of evaluate_dirt's table rows that the calibration reads.
COLUMNS = ["size", "psnr dusty", "psnr network", "psnr median", "gain worst", "residual",
           "residual worst", "residual median", "residual perfect", "damage", "damage worst",
           "damage median", "rim dusty", "rim", "rim worst", "clean", "clean worst", "stars",
           "stars median", "no harm", "residual goal"]


def evaluation_rows(text):
    """(set, row) pairs of evaluate_dirt's tables: each row a dict of COLUMNS."""
    rows, current = [], None
    for line in text.splitlines():
        if ": " in line and "photographs, star field" in line:
            current = line.split(":")[0]
        elif line.startswith("| ") and " dirt | " in line:
            cells = [c.strip() for c in line.strip("|").split("|")]
            row = dict(zip(COLUMNS, cells))
            for key in COLUMNS[1:-2]:
                row[key] = float(row[key].replace(" dB", ""))
            rows.append((current, row))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("checkpoint")
    ap.add_argument("--offsets", default="-0.5,-0.25,0")
    ap.add_argument("--sets", default="smooth,detailed,grain")
    ap.add_argument("--widths", default=",".join(map(str, qosh_net.WIDTHS)))
    ap.add_argument("--evaluate", default=os.path.join(ROOT, "build", "tools", "evaluate_dirt"))
    args = ap.parse_args()

    net = qosh_net.GraphNet(qosh_net.qosh_layers(qosh_net.parse_widths(args.widths)))
    state = torch.load(args.checkpoint)
    net.load_state_dict(state["net"] if "net" in state else state)
    bias = qosh_net.mask_bias(net)
    trained = bias.detach().clone()
    best = None
    for offset in (float(v) for v in args.offsets.split(",")):
        with torch.no_grad():
            bias.copy_(trained + offset)
        with tempfile.NamedTemporaryFile(suffix=".cnn") as candidate:
            candidate.write(modelstream.model_stream(net))
            candidate.flush()
            out = subprocess.run([args.evaluate, "--model", candidate.name, "--sets", args.sets],
                                 capture_output=True, text=True, check=False).stdout
        rows = evaluation_rows(out)
        if not rows:
            raise SystemExit("no evaluation rows for offset %g:\n%s" % (offset, out))
        harmless = all(r["no harm"] == "met" for _, r in rows)
        print("offset %+.2f: %s" % (offset, "does no harm" if harmless else "does harm"))
        for name, r in rows:
            print("  %-9s %-12s gain worst %+5.2f dB  damage worst %.3f  clean worst %.3f  "
                  "stars %.3f  residual %.3f (worst %.3f)  rim %.2f (dusty %.2f)"
                  % (name, r["size"], r["gain worst"], r["damage worst"], r["clean worst"],
                     r["stars"], r["residual"], r["residual worst"], r["rim"], r["rim dusty"]),
                  flush=True)
        if harmless:
            best = offset if best is None else max(best, offset)
    print("highest offset that does no harm:", "none" if best is None else "%+.2f" % best)


if __name__ == "__main__":
    main()
