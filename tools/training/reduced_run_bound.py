"""How little dirt the reduced run can leave at best, whatever network runs in it.

At factor K the engine reduces the photograph by K, runs the network and adds the enlarged change
to the full-resolution photograph. For each held-out photograph with synthetic dirt this prints
the residual (share of the dust error left on dust pixels; the mean over the photographs, as
the evaluation tool reports it) of two ideal outputs of the network:

- "perfect": the reduced clean photograph (mask 1), the evaluation tool's "perfect reduced run";
- "best": colours and mask optimised against the full-resolution clean photograph (L1, Adam), the
  most any network could get out of the composition, as it may sharpen its change beyond the
  reduced clean photograph so that the enlarged change also cancels finer detail of the dirt.

    /usr/bin/python3 reduced_run_bound.py [--factors 4,2] [--steps 400]

The dirt is synth.py's (the evaluation tool draws the same kind of dirt with its own generator).
"""

import argparse

import numpy as np
import torch
import torch.nn.functional as F

import synth
import train

HELD_OUT = [
    "Bridge_by_Sander_Klootwijk", "Dragonfly_by_Bolly", "Kleiber_by_Lukas_Baubkus",
    "Picture_0B_by_freespace", "Picture_1A_by_freespace", "Wine_by_Jakkub_Mede",
    "aitzgorri_by_Aitzol_Berasategi", "analogpattern_by_Peter_Nerlich", "free_by_Peter_Nerlich",
    "friends_by_Aitzol_Berasategi", "life_by_Aitzol_Berasategi",
    "picosdeeuropa_by_Aitzol_Berasategi", "seeding_by_Clements_Engelhardt",
    "sunset_by_Aitzol_Berasategi",
]


def as_tensor(hwc):
    return torch.from_numpy(np.ascontiguousarray(hwc)).permute(2, 0, 1)[None].float()


def left_on_dust(final, clean, dust):
    return ((final - clean).abs().mean(1, keepdim=True) * dust).sum()


def bound(clean, dusty, dust, K, steps):
    """Returns the dust error left by the perfect and by the best reduced output."""

    def through_reduced_run(colours, mask):
        # The engine's composition, with a stand-in network that returns these values.
        return train.compose(lambda low: torch.cat([colours, mask], 1), dusty, K)[0]

    clean_low = F.avg_pool2d(clean, K)
    opened = torch.ones_like(clean_low[:, :1])
    perfect = left_on_dust(through_reduced_run(clean_low, opened), clean, dust)
    colours = clean_low.clone().requires_grad_(True)
    mask = opened.clone().requires_grad_(True)
    opt = torch.optim.Adam([colours, mask], lr=0.01)
    for step in range(steps):
        if step == steps // 2:
            for group in opt.param_groups:
                group["lr"] = 0.003
        loss = left_on_dust(through_reduced_run(colours, mask), clean, dust)
        opt.zero_grad()
        loss.backward()
        opt.step()
    with torch.no_grad():
        best = left_on_dust(through_reduced_run(colours, mask), clean, dust)
    return perfect.item(), best.item()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--factors", default="4,2")
    ap.add_argument("--steps", type=int, default=400)
    ap.add_argument("--max-side", type=int, default=1536)
    ap.add_argument("--threads", type=int, default=4)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    for K in (int(k) for k in args.factors.split(",")):
        ratios = []
        for i, name in enumerate(HELD_OUT):
            photo = synth.load_photo(f"/usr/share/backgrounds/{name}.jpg", args.max_side)
            H, W = photo.shape[0] // K * K, photo.shape[1] // K * K
            clean = photo[:H, :W].astype(np.float32) / 255.0
            dusty = clean.copy()
            alpha = synth.add_dirt(np.random.default_rng(100 * K + i), dusty, K)
            c, d = as_tensor(clean), as_tensor(dusty)
            dust = torch.from_numpy((alpha > 0.01).astype(np.float32))[None, None]
            dirt = left_on_dust(d, c, dust).item()
            perfect, best = bound(c, d, dust, K, args.steps)
            ratios.append((perfect / dirt, best / dirt))
            print(f"K {K} {name:36s} perfect {perfect / dirt:.3f} best {best / dirt:.3f}", flush=True)
        perfect, best = np.mean(ratios, axis=0)  # means over the photographs, as in the evaluation
        print(f"K {K} mean: perfect {perfect:.3f} best {best:.3f}", flush=True)


if __name__ == "__main__":
    main()
