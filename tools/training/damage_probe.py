"""A quick probe of visible damage on clean photographs for checkpoints during training.

    damage_probe.py NAME=CHECKPOINT[:COMPOSITION[:THRESHOLD[:SHARPNESS]]] ... [--threads 2]

Runs each checkpoint on the opencv-doc package's photographs of faces, eyes, highlights and print
(evaluation only: never trained on) as they are and enlarged 2x, at factors 4, 2 and 1, through
the training's own composition (decision, or hybrid with the product's mend and gates), the whole
photograph at once, and counts the visible blobs: 3 pixels or more (8-connected) changed by more
than 24 levels. The product's own measure, tiled as the engine runs, is `evaluate_dirt --damage`;
this probe is for choosing which checkpoints to export and measure there.
"""

import argparse
import os

import numpy as np
import torch
import torch.nn.functional as F
from PIL import Image
from scipy import ndimage

import compare_on_batches
import decision
import qosh_net
import synth
import train

DATA = "/usr/share/doc/opencv-doc/examples/data/"
PHOTOS = ["baboon.jpg", "chicky_512.png", "squirrel_cls.jpg", "messi5.jpg", "basketball1.png",
          "Blender_Suzanne1.jpg", "HappyFish.jpg", "ml.png", "fruits.jpg", "smarties.png",
          "apple.jpg", "orange.jpg", "licenseplate_motion.jpg", "imageTextN.png",
          "text_defocus.jpg", "notes.png", "sudoku.png", "starry_night.jpg"]


def load(path, scale):
    im = Image.open(path).convert("RGB")
    if scale != 1:
        im = im.resize((im.size[0] * scale, im.size[1] * scale), Image.BICUBIC)
    return torch.from_numpy(np.asarray(im, dtype=np.float32) / 255.0).permute(2, 0, 1)[None]


def run(net, image, K, composition, threshold, sharpness):
    """The composed result for the whole photograph, its edges mirrored to a multiple of 8 K."""
    h, w = image.shape[2:]
    unit = 8 * K
    ph, pw = -h % unit, -w % unit
    padded = F.pad(image, (0, pw, 0, ph), mode="reflect")

    def shifted(x):
        out = net(x)
        return torch.cat([out[:, :3], sharpness * (out[:, 3:4] - threshold) + 0.5], 1)

    with torch.no_grad():
        if composition == "decision":
            final, _, _ = decision.compose(shifted, padded, K)
        else:
            final, _, _ = train.compose(shifted, padded, K, "hybrid",
                                        compare_on_batches.MEND_COARSE if K == 4
                                        else compare_on_batches.MEND,
                                        compare_on_batches.CONTRAST_GATE)
    return final[:, :, :h, :w]


def removal(net, K, composition, threshold, sharpness, photos, batches=6):
    """Share of sharp specks and hairs (on held-out photographs) left with less than a fifth of
    their dirt, through the composition: each speck's error over its dirt on its fully covered
    pixels."""
    sampler = synth.Sampler(photos, 900 + K, [0.5, 0.3, 0.1, 0.1], 0.0, sharp_share=1.0,
                            white_share=0.3, grey_share=0.15, dark_share=0.5, dense_share=0.2)
    removed = total = 0

    def shifted(x):
        out = net(x)
        return torch.cat([out[:, :3], sharpness * (out[:, 3:4] - threshold) + 0.5], 1)

    for _ in range(batches):
        clean, dusty, alpha, labels, _ = train.batch(sampler, 16, compare_on_batches.CROP_SIDES[K], K)
        with torch.no_grad():
            if composition == "decision":
                final, _, _ = decision.compose(shifted, dusty, K)
            else:
                final, _, _ = train.compose(shifted, dusty, K, "hybrid",
                                            compare_on_batches.MEND_COARSE if K == 4
                                            else compare_on_batches.MEND,
                                            compare_on_batches.CONTRAST_GATE)
        err = (final - clean).abs().mean(1, keepdim=True)
        dirt = (dusty - clean).abs().mean(1, keepdim=True)
        b = 6 * K
        inner = torch.zeros_like(alpha)
        inner[:, :, b:-b, b:-b] = 1
        chosen = (labels > 0) & (dirt > 0.1) & (inner > 0)
        crop = torch.arange(labels.shape[0]).view(-1, 1, 1, 1).expand_as(labels)
        key = (crop * (int(labels.max()) + 1) + labels)[chosen]
        ids, index = torch.unique(key, return_inverse=True)
        left = torch.zeros(len(ids)).index_add(0, index, err[chosen])
        size = torch.zeros(len(ids)).index_add(0, index, dirt[chosen])
        removed += int((left / size < 0.2).sum())
        total += len(ids)
    return removed / max(total, 1)


def blobs(before, after):
    changed = ((after - before).abs().amax(1)[0] > 24.5 / 255.0).numpy()
    labels, n = ndimage.label(changed, structure=np.ones((3, 3)))
    sizes = np.bincount(labels.ravel())[1:]
    big = sizes >= 3
    return int(big.sum()), int(sizes[big].sum())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("nets", nargs="+")
    ap.add_argument("--widths", default="32,48,64,80")
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--scales", default="1,2")
    ap.add_argument("--factors", default="4,2,1")
    ap.add_argument("--removal", action="store_true",
                    help="also the share of sharp specks removed on held-out photographs")
    ap.add_argument("--verbose", action="store_true", help="per photograph")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    widths = qosh_net.parse_widths(args.widths)
    heldout = [synth.load_photo(f, 2560) for f in synth.package_images(synth.HELDOUT_PACKAGES)] \
        if args.removal else []
    photos = {(p, s): load(os.path.join(DATA, p), s) for p in PHOTOS
              for s in (int(v) for v in args.scales.split(","))}
    for spec in args.nets:
        name, rest = spec.split("=", 1)
        parts = rest.split(":")
        path = parts[0]
        composition = parts[1] if len(parts) > 1 else "decision"
        threshold = float(parts[2]) if len(parts) > 2 else 0.5
        sharpness = float(parts[3]) if len(parts) > 3 else 1.0
        state = torch.load(path)
        net = qosh_net.network_for(state["net"] if "net" in state else state, widths)
        net.eval()
        for K in (int(v) for v in args.factors.split(",")):
            total_n = total_px = 0
            for (p, s), image in photos.items():
                n, px = blobs(image, run(net, image, K, composition, threshold, sharpness))
                total_n += n
                total_px += px
                if args.verbose and n:
                    print("   %s x%d K%d: %d blobs, %d px" % (p, s, K, n, px))
            line = "%-14s K%d blobs %4d px %6d" % (name, K, total_n, total_px)
            if args.removal:
                line += " removed %.1f %%" % (100 * removal(net, K, composition, threshold,
                                                             sharpness, heldout))
            print(line, flush=True)


if __name__ == "__main__":
    main()
