"""Compares checkpoints by the training's own measures on the same fixed batches.

    compare_on_batches.py NAME=CHECKPOINT ... [--materials training,sharp-plain,soft-scan]

For each material and factor K (4, 2, 1) it draws four batches of 16 crops (seed 777 + K) and
prints, per checkpoint, the PSNR over the crops, the dirt's residual and the share of specks removed (less than 20 % of
their dirt left), the L1 errors on the dirt's zone and on the whole crop, and the mean change away
from the dirt (levels), through the composition the stages train with (hybrid, the product's mend
and gates). It tells a stage's material from the evaluation sets apart: a checkpoint that does
better here but worse on a set was taught by material unlike that set.
"""

import argparse

import numpy as np
import torch

import qosh_net
import synth
import train

MEND = (0.5, 1.0, 0.06, 0.12, 1, "change")
MEND_COARSE = (0.5, 1.0, 0.18, 0.36, 2, "change")
CONTRAST_GATE = (1.5, 3.0, 3.0, 0.02)
CROP_SIDES = {1: 112, 2: 96, 4: 72}

# Sampler options per material: the recent stages' material, sharp dirt on plain photograph crops,
# and the same on crops enlarged as soft scans are.
PLAIN = dict(stars=0.0, texture_share=0.0, sharp_share=1.0, dense_share=0.3)
MATERIALS = {
    "training": dict(stars=0.25, texture_share=0.75, texture_tries=6, hard_share=0.1,
                     line_share=0.15, sharp_share=0.9, dark_share=0.7, edge_share=0.15,
                     keep_share=0.3, dense_share=0.1, light_on_dark=0.8),
    "sharp-plain": PLAIN,
    "soft-scan": dict(PLAIN, enlarged_share=1.0),
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("checkpoints", nargs="+", metavar="NAME=CHECKPOINT")
    ap.add_argument("--materials", default=",".join(MATERIALS))
    ap.add_argument("--widths", default="32,48,64,80")
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    widths = qosh_net.parse_widths(args.widths)
    nets = {}
    for item in args.checkpoints:
        name, path = item.split("=", 1)
        state = torch.load(path)
        nets[name] = qosh_net.network_for(state["net"] if "net" in state else state, widths).eval()
    photos = [synth.load_photo(f, 4096) for f in synth.package_images(synth.TRAIN_PACKAGES)]
    for material in args.materials.split(","):
        options = dict(MATERIALS[material])
        stars = options.pop("stars")
        for K in (4, 2, 1):
            sampler = synth.Sampler(photos, 777 + K, [0.25] * 4, stars, **options)
            batches = [train.batch(sampler, 16, CROP_SIDES[K], K) for _ in range(4)]
            for name, net in nets.items():
                parts = {}
                with torch.no_grad():
                    for clean, dusty, alpha, labels, _ in batches:
                        _, measured = train.losses(
                            net, clean, dusty, alpha, K, border=6 * K, composition="hybrid",
                            mend=MEND_COARSE if K == 4 else MEND, labels=labels,
                            contrast_gate=CONTRAST_GATE)
                        for key, value in measured.items():
                            parts.setdefault(key, []).append(value)
                        # PSNR weighs what L1 forgives: a ring left around a removed speck.
                        final, _, _ = train.compose(net, dusty, K, "hybrid",
                                                    MEND_COARSE if K == 4 else MEND,
                                                    CONTRAST_GATE)
                        b = 6 * K
                        mse = ((final - clean)[:, :, b:-b, b:-b] ** 2).mean().item()
                        parts.setdefault("psnr", []).append(10 * np.log10(1 / mse))
                print("%-12s K%d %-12s PSNR %.2f dB residual %.3f removed %.2f zone %.4f all %.4f "
                      "damage %.3f"
                      % (material, K, name, np.mean(parts["psnr"]), np.nanmean(parts["residual"]),
                         np.nanmean(parts["removed"]), np.mean(parts["dust"]),
                         np.mean(parts["all"]), np.mean(parts["damage"])), flush=True)


if __name__ == "__main__":
    main()
