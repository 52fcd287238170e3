"""Contact sheet of the things to keep: crops with keepers drawn, each beside its keep map,
one row of crops per dirt factor (K 1, 2, 4), written as a PNG to look at.

    /usr/bin/python3 show_keepers.py --out /tmp/keepers.png [--kind draw_face] [--seed 1]
"""

import argparse
import time

import numpy as np
from PIL import Image

import keepers
import synth

SIDES = {1: 112, 2: 192, 4: 288}  # full-resolution crop sides of the trainer's network crops


def backgrounds(n_photos, seed):
    """A crop source: a few training photographs, or smooth noise when none are installed."""
    try:
        files = synth.package_images(synth.TRAIN_PACKAGES)
    except SystemExit:
        files = []
    rng = np.random.default_rng(seed)
    photos = [synth.load_photo(files[int(i)], 1600) for i in rng.choice(len(files), min(n_photos, len(files)),
                                                                       replace=False)] if files else []
    if photos:
        return synth.Sampler(photos, seed).crop
    return lambda side: np.repeat(synth.smooth_noise(rng, side, side, 4)[..., None], 3, axis=2)


def tile(img, keep):
    """The crop beside its keep map shown as the crop dimmed outside it."""
    shown = img * (0.25 + 0.75 * keep[..., None])
    return np.concatenate([img, np.full((img.shape[0], 4, 3), 1.0, np.float32), shown], axis=1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default="keepers.png")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--per-row", type=int, default=4)
    ap.add_argument("--rows", type=int, default=2, help="rows per factor")
    ap.add_argument("--kind", default=None, help="only this drawing function, e.g. draw_face")
    ap.add_argument("--count", type=int, default=None)
    ap.add_argument("--photos", type=int, default=4)
    ap.add_argument("--factors", default="1,2,4", help="dirt factors K, one group of rows each")
    ap.add_argument("--zoom", type=int, default=1, help="1: enlarge the small factors' crops to K 4's side")
    args = ap.parse_args()
    crop = backgrounds(args.photos, args.seed)
    rng = np.random.default_rng(args.seed)
    kinds = [getattr(keepers, args.kind)] if args.kind else None
    rows, spent, made = [], 0.0, 0
    width = None
    for K in [int(k) for k in args.factors.split(",")]:
        side = SIDES[K]
        for _ in range(args.rows):
            tiles = []
            for _ in range(args.per_row):
                img = crop(side)
                t0 = time.perf_counter()
                keep = keepers.draw_keepers(rng, img, K, args.count, kinds)
                spent += time.perf_counter() - t0
                made += 1
                t = tile(img, keep)
                if args.zoom and side < SIDES[4]:  # pixels enlarged without smoothing
                    f = SIDES[4] / side
                    size = (int(t.shape[1] * f), SIDES[4])
                    t = np.asarray(Image.fromarray((t * 255).astype(np.uint8)).resize(size, Image.NEAREST),
                                   np.float32) / 255
                tiles.append(np.pad(t, ((4, 4), (4, 4), (0, 0)), constant_values=0.5))
            h = max(t.shape[0] for t in tiles)
            row = np.concatenate([np.pad(t, ((0, h - t.shape[0]), (0, 0), (0, 0)), constant_values=0.5)
                                  for t in tiles], axis=1)
            rows.append(row)
    width = max(r.shape[1] for r in rows)
    sheet = np.concatenate([np.pad(r, ((0, 0), (0, width - r.shape[1]), (0, 0)), constant_values=0.5)
                            for r in rows], axis=0)
    Image.fromarray((np.clip(sheet, 0, 1) * 255 + 0.5).astype(np.uint8)).save(args.out)
    print("%s: %d crops, %.1f ms per crop" % (args.out, made, 1000 * spent / made))


if __name__ == "__main__":
    main()
