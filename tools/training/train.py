"""Trains the dirt network through the same composition the engine applies.

For factor K the full-resolution crop is box-averaged by K and the network runs on it. The
engine's composition (`--composition detail`, the default; engine/dirt_run.h): its colour change
is enlarged with the runtime's bilinear rule (offset 0.25) and added back to the crop (the detail
the averaging removed stays). The result and the fourth channel are clamped to [0, 1], and the
fourth channel blends the result with the crop. Two other compositions can be trained and measured
(evaluate_dirt --composition): `fill`, the network's own fill enlarged and blended by its mask,
and `hybrid`, the fill where the mask is strongly open (the crop's finer detail there is the dirt's
own edge) and the added change where it is weakly open, a mix between (fill_share). The loss
compares the blend with the clean photograph, so what is optimised is what the user gets.

    /usr/bin/python3 tools/training/train.py --run runs/qosh --steps 3600
"""

import argparse
import json
import os
import time

# Worker threads that sleep instead of spinning: on a shared, busy machine spinning OpenMP
# threads make every step several times slower.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np
import torch
import torch.nn.functional as F

import decision
import qosh_net
import streamreader
import synth

HERE = os.path.dirname(os.path.abspath(__file__))


def upscale_taps(small, large):
    """The runtime's imageUpscaleBilinear along one axis: two source indices and a weight.

    Destination x reads u = x * (small / large) - 0.25 (single precision), the source samples
    floor(u) and floor(u) + 1 limited to the axis, weighted by the fraction of u.
    """
    sx = np.float32(small) / np.float32(large)
    x = np.arange(large, dtype=np.float32)
    u = x * sx - np.float32(0.25)
    x0 = np.floor(u)
    fx = (u - x0).astype(np.float32)
    i0 = np.clip(x0, 0, small - 1).astype(np.int64)
    i1 = np.clip(x0 + 1, 0, small - 1).astype(np.int64)
    return torch.from_numpy(i0), torch.from_numpy(i1), torch.from_numpy(fx)


_UP = {}


def upscale(t, K):
    h, w = t.shape[2], t.shape[3]
    key = (h, w, K)
    if key not in _UP:
        _UP[key] = (upscale_taps(h, h * K), upscale_taps(w, w * K))
    (y0, y1, fy), (x0, x1, fx) = _UP[key]
    fy = fy[:, None]
    rows = t[:, :, y0, :] * (1 - fy) + t[:, :, y1, :] * fy
    return rows[:, :, :, x0] * (1 - fx) + rows[:, :, :, x1] * fx


# The hybrid composition's form: mask at which the fill starts, mask at which it is whole, the
# gate (gate_high <= gate_low: no gate), how many blocks of the reduction around the pixel's block
# the gate reads as well (None: the pixel's own removed detail) and what it reads: "detail", the
# largest removed detail of the block, or "change", the network's own change at its resolution
# (largest over the colour channels of |colours - input| times the clamped mask). tools/detail_mend.h
# holds evaluate_dirt's rule with the same defaults.
DEFAULT_MEND = (0.5, 1.0, 0.0, 0.0, None, "detail")


def upscale_nearest(t, K):
    return t.repeat_interleave(K, 2).repeat_interleave(K, 3)


def fill_share(m, detail, mend=DEFAULT_MEND, contrast=None, contrast_gate=None):
    """Of the colours at a pixel, the share that is the network's own fill in the hybrid
    composition: none where the enlarged, unclamped mask m is at most mend[0], all where it is at
    least mend[1], linear between; with a gate, times the share by which the removed detail's
    largest channel (detail) exceeds mend[2] towards mend[3] (detailMendFillShare). With a
    contrast gate's reading `contrast` (gate_contrast; contrast_gate = (low, high, ...)), the gate
    is the larger of that share and the share by which `contrast` exceeds low towards high."""
    m_open, m_full, g_low, g_high = mend[:4]
    share = ((m - m_open) / (m_full - m_open)).clamp(0, 1)
    if g_high > g_low:
        gate = ((detail - g_low) / (g_high - g_low)).clamp(0, 1)
        if contrast is not None:
            c_low, c_high = contrast_gate[:2]
            gate = torch.maximum(gate, ((contrast - c_low) / (c_high - c_low)).clamp(0, 1))
        share = share * gate
    return share


def local_detail(detail_blocks, reach):
    """The lower median, over the (2 reach + 1)^2 blocks around each block (those inside the
    grid), of the blocks' largest removed detail: the detail of the content a speck lies on."""
    n = 2 * reach + 1
    padded = F.pad(detail_blocks, (reach,) * 4, value=float("nan"))
    windows = F.unfold(padded, n)  # B x n*n x blocks
    return windows.nanmedian(1).values.view_as(detail_blocks)


def gate_contrast(change_blocks, removed, K, contrast_gate):
    """The contrast gate's reading: the network's own change per block (as the change gate reads
    it) over the local detail around (at least the floor), enlarged to the pixels: a fill that
    stands out of the content's own detail is the network removing something, whatever its size."""
    reach, floor = int(contrast_gate[2]), contrast_gate[3]
    detail_blocks = F.max_pool2d(removed.abs().amax(1, keepdim=True), K)
    local = local_detail(detail_blocks, reach)
    return upscale_nearest(change_blocks / local.clamp(min=floor), K)


def compose(net, dusty, K, composition="detail", mend=DEFAULT_MEND, contrast_gate=None):
    """What the user gets at strength 1 without a brush mask through `composition`.

    detail (the engine's): the enlarged change added to the crop (the detail finer than K kept);
    fill: the network's fill enlarged and blended by its enlarged mask; hybrid: the fill where the
    mask is strongly open, the enlarged change added to the crop where it is weakly open, a mix
    between (fill_share). contrast_gate (C_LOW, C_HIGH, C_REACH, C_FLOOR), with the gate on the
    network's change: the fill also passes where that change stands out of the local detail
    (gate_contrast).

    Returns the final image, the unclamped corrected colours and the unclamped mask.
    """
    if K == 1:
        out = net(dusty)
        rgb, m = out[:, :3], out[:, 3:4]
    else:
        low = F.avg_pool2d(dusty, K)
        out = net(low)
        m = upscale(out[:, 3:4], K)
        fill = upscale(out[:, :3], K)
        if composition == "fill":
            rgb = fill
        else:
            removed = dusty - upscale(low, K)
            rgb = fill + removed
            if composition == "hybrid":
                largest = removed.abs().amax(1, keepdim=True)
                contrast = None
                if len(mend) > 5 and mend[5] == "change":
                    r = mend[4] or 0
                    change = (out[:, :3] - low).abs().amax(1, keepdim=True)
                    blocks = change * out[:, 3:4].clamp(0, 1)
                    blocks = F.max_pool2d(blocks, 2 * r + 1, stride=1, padding=r) if r else blocks
                    largest = upscale_nearest(blocks, K)
                    if contrast_gate is not None:
                        contrast = gate_contrast(blocks, removed, K, contrast_gate)
                elif mend[4] is not None:
                    r = mend[4]
                    blocks = F.max_pool2d(largest, K)
                    blocks = F.max_pool2d(blocks, 2 * r + 1, stride=1, padding=r) if r else blocks
                    largest = upscale_nearest(blocks, K)
                rgb = rgb - fill_share(m, largest, mend, contrast, contrast_gate) * removed
    w = m.clamp(0, 1)
    final = w * rgb.clamp(0, 1) + (1 - w) * dusty
    return final, rgb, m


def dilate(mask, r):
    if r <= 0:
        return mask
    mask = F.max_pool2d(mask, (1, 2 * r + 1), stride=1, padding=(0, r))
    return F.max_pool2d(mask, (2 * r + 1, 1), stride=1, padding=(r, 0))


def batch(sampler, B, S, K):
    clean, dusty, alpha, labels, keep = zip(*(sampler.sample(S, K) for _ in range(B)))
    images = lambda xs: torch.from_numpy(np.stack(xs)).permute(0, 3, 1, 2).contiguous()
    planes = lambda xs: torch.from_numpy(np.stack(xs))[:, None]
    return images(clean), images(dusty), planes(alpha), planes(labels), planes(keep)


class BatchStream(torch.utils.data.IterableDataset):
    """Endless batches, made in a worker process so that drawing dirt overlaps training.

    Step s uses K = factors[s % len(factors)]; the generator is seeded from the run seed and the
    first step, so a run is reproducible (also when resumed at a checkpoint).
    """

    def __init__(self, photos, seed, first_step, batch_size, sizes, factors, scales, stars,
                 texture=0.0, texture_tries=4, hard=0.0, lines=0.0, material=None):
        # material: synth.Sampler's further options (shares of kinds of dirt and content)
        self.photos, self.seed, self.first = photos, seed, first_step
        self.batch_size, self.sizes, self.factors = batch_size, sizes, factors
        self.scales, self.stars, self.texture = scales, stars, texture
        self.texture_tries, self.hard, self.lines = texture_tries, hard, lines
        self.material = material or {}

    def __iter__(self):
        sampler = synth.Sampler(self.photos, self.seed + self.first, self.scales, self.stars,
                                texture_share=self.texture, texture_tries=self.texture_tries,
                                hard_share=self.hard, line_share=self.lines, **self.material)
        step = self.first
        while True:
            K = self.factors[step % len(self.factors)]
            yield (K,) + batch(sampler, self.batch_size, self.sizes[K], K)
            step += 1


def losses(net, clean, dusty, alpha, K, border, dust_weight=1.0, faint_weight=0.0, far_weight=0.1,
           harm_weight=0.0, outline_weight=0.0, composition="detail", detail_harm=0.0,
           mend=DEFAULT_MEND, anchor=None, anchor_weight=0.0, anchor_whole=False, labels=None,
           recall_weight=0.0, recall_contrast=0.1, contrast_gate=None, keep=None, keep_weight=0.0,
           mask_weight=0.0, mask_keep_weight=10.0, mask_slope=None, mask_focal=0.0):
    seen = []  # the network's input and output, for the anchor

    def run(x):
        out = net(x)
        seen.append((x, out))
        return out

    final, rgb, m = compose(run, dusty, K, composition, mend, contrast_gate)
    visible = (alpha > 0.01).float()
    zone = dilate(visible, K + 1)
    core = (alpha > 0.25).float()
    far = 1 - dilate((alpha > 0.003).float(), 2 * K + 2)
    frame = torch.zeros_like(alpha)
    frame[:, :, border:-border, border:-border] = 1
    zone, core, far = zone * frame, core * frame, far * frame
    err = (final - clean).abs().mean(1, keepdim=True)
    l_dust = (err * zone).sum() / (zone.sum() + 1)
    l_all = (err * frame).sum() / frame.sum()
    l_rgb = ((rgb - clean).abs().mean(1, keepdim=True) * zone).sum() / (zone.sum() + 1)
    l_core = (F.relu(1.2 - m) * core).sum() / (core.sum() + 1)
    l_far = (F.relu(m + 0.3) * far).sum() / (far.sum() + 1)
    total = dust_weight * l_dust + 10 * l_all + 0.5 * l_rgb + 0.1 * l_core + far_weight * l_far
    if outline_weight > 0:
        # The outer pixels of the dirt (dirt within 2 pixels of a clean pixel): where a removed
        # speck leaves its outline as a ring.
        outer = visible * dilate(1 - visible, 2) * frame
        total = total + outline_weight * (err * outer).sum() / (outer.sum() + 1)
    if faint_weight > 0:
        # Faint dirt (coverage 1-35 %) is what the network most often leaves in place.
        faint = visible * (alpha < 0.35).float() * frame
        total = total + faint_weight * (err * faint).sum() / (faint.sum() + 1)
    far3 = 1 - dilate((alpha > 0.003).float(), 3)
    change = (final - dusty).abs().mean(1, keepdim=True)
    # Harm: each crop's mean change more than 3 pixels from any dirt (the evaluation's damage, the
    # whole crop when it has no dirt), in 8-bit levels. Counted per crop, so that a crop of dense
    # texture weighs as much as any other; squared beyond a quarter level, so that the worst crops
    # weigh most.
    region = far3 * frame
    harm = 255 * (change * region).sum(dim=(1, 2, 3)) / (region.sum(dim=(1, 2, 3)) + 1)
    per_crop = harm + 4 * F.relu(harm - 0.25) ** 2
    # Detail: the clean crop's mean neighbour difference in the view the network gets (reduced by
    # K), in 8-bit levels; 10 levels and more is a densely textured crop.
    view = F.avg_pool2d(clean, K) if K > 1 else clean
    detail = 255 * 0.5 * ((view[:, :, :, 1:] - view[:, :, :, :-1]).abs().mean(dim=(1, 2, 3)) +
                          (view[:, :, 1:] - view[:, :, :-1]).abs().mean(dim=(1, 2, 3)))
    if detail_harm > 0:
        # Detailed crops weigh more: where the mask opens on real detail the fill replaces it.
        per_crop = per_crop * (1 + detail_harm * (detail / 10).clamp(0, 2))
    l_harm = per_crop.mean()
    if harm_weight > 0:
        total = total + harm_weight * l_harm
    if mask_weight > 0:
        # The mask taught directly by the dirt as well (decision.mask_terms), beside what the
        # final image teaches it.
        l_mask, l_dice, _, _, _ = decision.mask_terms(m, clean, dusty, alpha, keep, K, frame,
                                                      keep_weight=mask_keep_weight,
                                                      slope=mask_slope or decision.MASK_SLOPE,
                                                      focal=mask_focal)
        total = total + mask_weight * (l_mask + l_dice)
    if keep is not None and keep_weight > 0:
        # Things drawn to be kept (eyes, print, highlights): their mean change in 8-bit levels,
        # away from the dirt.
        kept = (keep > 0).float() * far3 * frame
        total = total + keep_weight * 255 * (change * kept).sum() / (kept.sum() + 1)
    if anchor is not None and anchor_weight > 0:
        # The anchor keeps the network's output (colours and mask, at its own resolution) on
        # smooth crops where the anchor network's is: what a stage already does well on sharp
        # specks on smooth ground and on star fields stays, while the harm terms teach the
        # detailed crops. Weight 1 on crops of no detail, 0 from 10 levels of detail on.
        x, out = seen[0]
        with torch.no_grad():
            kept = anchor(x)
        b = 6
        drift = 255 * (out - kept)[:, :, b:-b, b:-b].abs().mean(dim=(1, 2, 3))
        held = (1 - detail / 10).clamp(0, 1)
        if anchor_whole:
            # Every crop keeps the anchor's output, detailed ones too: unreduced runs ("Fine
            # dirt") have no mend to learn, and a factor held by --hold-at is not to change.
            held = torch.ones_like(held)
        total = total + anchor_weight * (held * drift).mean()
    removed = float("nan")
    if labels is not None:
        # Recall: per speck, the share of its dirt left on its fully covered, high-contrast pixels
        # (error over the dirt's own difference there), averaged over the specks, so that a speck
        # of 2 pixels counts as much as one of 20 and a speck left whole costs as much as its area
        # allows on no pixel-mean term.
        contrast = (dusty - clean).abs().mean(1, keepdim=True)
        chosen = (labels > 0) & (contrast >= recall_contrast) & (frame > 0)
        if chosen.any():
            crop = torch.arange(labels.shape[0]).view(-1, 1, 1, 1).expand_as(labels)
            key = (crop * (int(labels.max()) + 1) + labels)[chosen]
            ids, index = torch.unique(key, return_inverse=True)
            left = torch.zeros(len(ids)).index_add(0, index, err[chosen])
            dirt = torch.zeros(len(ids)).index_add(0, index, contrast[chosen])
            share_left = left / dirt
            if recall_weight > 0:
                total = total + recall_weight * share_left.mean()
            removed = (share_left < 0.2).float().mean().item()
    with torch.no_grad():
        dn = ((dusty - clean).abs().mean(1, keepdim=True) * visible * frame).sum()
        residual = ((err * visible * frame).sum() / dn).item() if dn > 0 else float("nan")
        damage = (change * region).sum() / (region.sum() + 1)
    return total, {"dust": l_dust.item(), "all": l_all.item(), "rgb": l_rgb.item(),
                   "core": l_core.item(), "far": l_far.item(), "residual": residual,
                   "damage": damage.item() * 255, "worst": harm.max().item(), "removed": removed}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--run", default=os.path.join(HERE, "runs", "qosh"))
    ap.add_argument("--steps", type=int, default=3600)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--sizes", default="112,96,72", help="network crop side for K = 1, 2, 4")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--seed", type=int, default=20261214)
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--scales", default="0.4,0.35,0.15,0.1",
                    help="shares of crops at the photograph's scale and box-reduced by 2, 3, 4")
    ap.add_argument("--stars", type=float, default=0.1, help="share of star-field crops")
    ap.add_argument("--dust-weight", type=float, default=1.0, help="weight of the error on the dirt")
    ap.add_argument("--faint-weight", type=float, default=0.0,
                    help="extra weight of the error on faint dirt (coverage 1-35 %%)")
    ap.add_argument("--far-weight", type=float, default=0.1,
                    help="weight of the hinge that closes the mask away from the dirt")
    ap.add_argument("--more-photos", nargs="?", type=int, const=1, default=0, metavar="TIMES",
                    help="train on synth.MORE_TRAIN_PACKAGES' photographs too, each drawn as "
                         "often as TIMES photographs of the others (1 when not given)")
    ap.add_argument("--texture", type=float, default=0.0,
                    help="share of crops chosen as the most detailed of four")
    ap.add_argument("--texture-tries", type=int, default=4,
                    help="of how many crops a texture-rich crop is the most detailed")
    ap.add_argument("--hard", type=float, default=0.0,
                    help="share of specks that are dark, hard-edged and lie on a bright place")
    ap.add_argument("--lines", type=float, default=0.0,
                    help="share of photograph crops with cables or wires drawn across them")
    ap.add_argument("--sharp", type=float, default=0.0,
                    help="share of specks and fibres that are opaque with a sharp edge at a "
                         "sub-pixel position, blurred only by the scanner")
    ap.add_argument("--dark-dirt", type=float, default=0.0,
                    help="share of specks placed on dark content")
    ap.add_argument("--light-on-dark", type=float, default=None,
                    help="share of the specks on dark content that are light (default: as "
                         "elsewhere, 0.3)")
    ap.add_argument("--edge-dirt", type=float, default=0.0,
                    help="share of specks placed against a real edge (and of fibres continuing one)")
    ap.add_argument("--keep", type=float, default=0.0,
                    help="share of photograph crops with things to keep drawn in: small compact "
                         "objects, lattices, point lights, text and emblems")
    ap.add_argument("--dense", type=float, default=0.0,
                    help="share of photograph crops with film grain and dense dirt")
    ap.add_argument("--outline-weight", type=float, default=0.0,
                    help="weight of the error on the outer pixels of the dirt")
    ap.add_argument("--composition", choices=["detail", "fill", "hybrid", "decision"],
                    default="detail",
                    help="detail: the enlarged change added to the crop; fill: the network's fill "
                         "blended by its mask; hybrid: the fill where the mask is strongly open, "
                         "the added change where it is weakly open; decision: the fill blended by "
                         "a mask taught directly by the dirt (decision.py)")
    ap.add_argument("--keepers", type=float, default=0.0,
                    help="share of photograph crops with eyes, print, flags and glossy highlights "
                         "drawn in (keepers.py)")
    ap.add_argument("--keeper-kinds", metavar="NAME:TIMES,...",
                    help="with --keepers: which of keepers.py's drawing functions to draw, each as "
                         "often as TIMES (e.g. draw_face:3,draw_text:1); by default all, by "
                         "keepers.KINDS' shares")
    ap.add_argument("--keep-weight", type=float, default=0.0,
                    help="weight of a change on things drawn to be kept: decision: of a false "
                         "decision there (times a plain pixel's); otherwise: their mean change "
                         "in 8-bit levels")
    ap.add_argument("--mask-weight", type=float, default=0.0,
                    help="other compositions: weight of the decision's own terms on the mask "
                         "(decision.mask_terms, its keep weight --mask-keep-weight)")
    ap.add_argument("--mask-keep-weight", type=float, default=10.0,
                    help="with --mask-weight: a false decision on things to keep, times a plain "
                         "pixel's")
    ap.add_argument("--dirt-weight", type=float, default=4.0,
                    help="decision: weight of a dirt pixel's decision against a plain pixel's")
    ap.add_argument("--dice-weight", type=float, default=1.0, help="decision: weight of the Dice term")
    ap.add_argument("--fill-weight", type=float, default=1.0,
                    help="decision: weight of the colours' error inside the dirt")
    ap.add_argument("--identity-weight", type=float, default=0.3,
                    help="decision: weight of the colours' error away from the dirt")
    ap.add_argument("--mask-slope", type=float, default=decision.MASK_SLOPE,
                    help="decision (and --mask-weight): slope of the decision's logistic in mask "
                         "units")
    ap.add_argument("--focal", type=float, default=0.0,
                    help="decision (and --mask-weight): exponent of the focal loss on the decision "
                         "(0: plain cross-entropy)")
    ap.add_argument("--widen", type=int, default=1,
                    help="decision: pixels by which the visible dirt is widened into the target")
    ap.add_argument("--mend", default=",".join(str(v) for v in DEFAULT_MEND[:4]),
                    help="the hybrid composition's form: "
                         "OPEN,FULL[,GATE_LOW,GATE_HIGH[,block|block+R|change|change+R]] "
                         "(fill_share, tools/detail_mend.h)")
    ap.add_argument("--gate-at", action="append", default=[], metavar="K:GATE_LOW:GATE_HIGH[:REACH]",
                    help="at factor K, --mend's gate from GATE_LOW to GATE_HIGH (read REACH blocks "
                         "around) instead (repeatable)")
    ap.add_argument("--detail-harm", type=float, default=0.0,
                    help="extra weight of the harm on detailed crops (1 + this x up to 2)")
    ap.add_argument("--harm-weight", type=float, default=0.0,
                    help="weight of each crop's change away from the dirt, in 8-bit levels")
    ap.add_argument("--harm-at", action="append", default=[], metavar="K:WEIGHT:DETAIL",
                    help="at factor K, --harm-weight WEIGHT and --detail-harm DETAIL instead (repeatable)")
    ap.add_argument("--warmup", type=int, default=0, help="steps of linear learning-rate warm-up")
    ap.add_argument("--max-side", type=int, default=2560,
                    help="photographs larger than this are reduced to it when loaded")
    ap.add_argument("--factors", default="1,2,4", help="cycle of factors K, one per step")
    ap.add_argument("--init", help="start from these network weights: a checkpoint (.pt) or a "
                                   "model stream (.cnn, e.g. the shipped resources/Qosh.cnn)")
    ap.add_argument("--resume-from", help="continue a stage from this checkpoint (weights, "
                                          "optimiser state and step), e.g. a committed one")
    ap.add_argument("--widths", default=",".join(map(str, qosh_net.WIDTHS)),
                    help="channels at full, 1/2, 1/4 and 1/8 resolution")
    ap.add_argument("--full-depth", type=int, default=1,
                    help="3 x 3 convolutions at full resolution; --init from a network with fewer "
                         "starts the added ones as the identity (the same output)")
    ap.add_argument("--init-widths", help="widths of the --init network when it is narrower")
    ap.add_argument("--anchor", help="a checkpoint (.pt) whose outputs the network keeps on "
                                     "smooth crops (--anchor-weight), e.g. the stage it starts from")
    ap.add_argument("--anchor-weight", type=float, default=0.0,
                    help="weight of the anchor: the mean drift from the anchor network's output on "
                         "crops without detail, in 8-bit levels")
    ap.add_argument("--anchor-at-1", help="a checkpoint (.pt) whose outputs the network keeps on every "
                                          "crop at K = 1 (\"Fine dirt\"), in place of --anchor there")
    ap.add_argument("--anchor-at-1-weight", type=float, default=0.0,
                    help="weight of --anchor-at-1: the mean drift from its output, in 8-bit levels")
    ap.add_argument("--anchor-whole-at-1", action="store_true",
                    help="at K = 1 the anchor holds on every crop, detailed ones too")
    ap.add_argument("--ema", type=float, default=0.0, metavar="DECAY",
                    help="also keep an exponential moving average of the weights (e.g. 0.998), "
                         "saved beside each checkpoint as ema_STEP.pt: a stage's checkpoints "
                         "move from one to the next more than its average does")
    ap.add_argument("--save-every", type=int, default=300, metavar="STEPS",
                    help="steps between two checkpoints (net_STEP.pt and the resumable ckpt.pt)")
    ap.add_argument("--white-dirt", type=float, default=0.0,
                    help="share of specks that are white, opaque and sharp-edged, placed on dark, "
                         "mid or light content, flat or textured, in equal parts")
    ap.add_argument("--grey-dirt", type=float, default=0.0,
                    help="share of specks that are grey and half-transparent with a sharp edge, "
                         "placed as --white-dirt")
    ap.add_argument("--shaped-dirt", type=float, default=0.0,
                    help="share of the sharp specks that are diamond-shaped or irregular")
    ap.add_argument("--wide-sizes", type=float, default=0.0,
                    help="share of specks (and of fibres, as thin hairs) sized from the "
                         "overlapping ranges (synth.WIDE_SPECK_RADIUS)")
    ap.add_argument("--thin-fibres", type=float, default=None,
                    help="share of fibres drawn as thin hairs (by default --wide-sizes): the "
                         "others keep the full width of the step's dirt size")
    ap.add_argument("--enlarged", type=float, default=0.0,
                    help="share of photograph crops enlarged 1.2 to 2 times with a cubic filter "
                         "(synth.ENLARGEMENT): soft scans whose finest detail is their grain")
    ap.add_argument("--extra-fibres", type=int, default=0, metavar="N",
                    help="0 to N more fibres (equally likely) on each crop with dirt: a long "
                         "hair is what a network trained on specks learns to leave")
    ap.add_argument("--soft-keepers", action="store_true",
                    help="bright compact things to keep are soft, round, lit glows; other compact "
                         "things to keep are straight-edged")
    ap.add_argument("--recall-weight", type=float, default=0.0,
                    help="weight of the mean share of each speck's dirt left on its fully "
                         "covered, high-contrast pixels")
    ap.add_argument("--recall-contrast", type=float, default=0.1,
                    help="the dirt's difference from the clean photograph (0-1) from which a "
                         "fully covered pixel counts in the recall term")
    ap.add_argument("--contrast-gate", metavar="C_LOW,C_HIGH,C_REACH,C_FLOOR",
                    help="beside the gate on the network's change (--mend ...,change[+R]), a second "
                         "gate: the fill also passes where that change over the lower median of "
                         "the largest removed detail of the blocks C_REACH around (at least "
                         "C_FLOOR) exceeds C_LOW, whole from C_HIGH (the product's contrast gate)")
    ap.add_argument("--hold-at", action="append", default=[], metavar="K:CHECKPOINT:WEIGHT",
                    help="at factor K, the network keeps this checkpoint's output on every crop "
                         "(WEIGHT in 8-bit levels of drift), in place of --anchor there, so that "
                         "a stage teaches the other factors only (repeatable)")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    os.makedirs(args.run, exist_ok=True)
    log = open(os.path.join(args.run, "train.log"), "a")

    def say(*a):
        line = " ".join(str(x) for x in a)
        print(line, flush=True)
        log.write(line + "\n")
        log.flush()

    # Each package's pictures are opened once; the further photographs' folders are their own, so
    # the sorted union is the list of both packages taken together.
    more = synth.package_images(synth.MORE_TRAIN_PACKAGES) if args.more_photos else []
    files = sorted(synth.package_images(synth.TRAIN_PACKAGES) + more)
    files += more * max(args.more_photos - 1, 0)
    say("training photographs:", len(files))
    for f in files:
        say("  ", f)
    loaded = {f: synth.load_photo(f, args.max_side) for f in dict.fromkeys(files)}
    photos = [loaded[f] for f in files]  # a photograph listed several times is held once

    widths = qosh_net.parse_widths(args.widths)
    net = qosh_net.GraphNet(qosh_net.qosh_layers(widths, args.full_depth))
    with torch.no_grad():
        qosh_net.mask_bias(net).fill_(-0.5)  # mask starts closed
    say("widths", widths, "parameters", net.parameter_count(),
        "multiply-adds per pixel", net.multiply_adds_per_pixel())
    if args.init and args.init.endswith(".cnn"):
        with open(args.init, "rb") as f:
            streamreader.load_into(net, f.read())
        say("initialised from", args.init)
    elif args.init:
        state = torch.load(args.init)
        state = state["net"] if "net" in state else state
        if args.init_widths:
            qosh_net.widen(net, widths, state, qosh_net.parse_widths(args.init_widths))
        elif qosh_net.full_depth_of(state) < args.full_depth:
            qosh_net.deepen(net, state, widths)
        else:
            net.load_state_dict(state)
        say("initialised from", args.init)
    def frozen(path):
        state = torch.load(path)
        held = qosh_net.network_for(state["net"] if "net" in state else state, widths)
        held.eval()
        for p in held.parameters():
            p.requires_grad_(False)
        return held

    anchor = frozen(args.anchor) if args.anchor else None
    if anchor is not None:
        say("anchored to", args.anchor, "weight", args.anchor_weight)
    # Factors whose output is held whole: K -> (frozen network, weight).
    hold_at = {}
    if args.anchor_at_1:
        hold_at[1] = (frozen(args.anchor_at_1), args.anchor_at_1_weight)
        say("anchored at K = 1 to", args.anchor_at_1, "weight", args.anchor_at_1_weight)
    for spec in args.hold_at:
        k, rest = spec.split(":", 1)
        path, weight = rest.rsplit(":", 1)
        hold_at[int(k)] = (frozen(path), float(weight))
        say("held at K =", k, "to", path, "weight", weight)
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    ema = {k: v.detach().clone() for k, v in net.state_dict().items()} if args.ema > 0 else None
    step0 = 0
    ckpt_path = os.path.join(args.run, "ckpt.pt")
    resume_path = args.resume_from or (ckpt_path if args.resume else None)
    if resume_path and os.path.exists(resume_path):
        ck = torch.load(resume_path)
        net.load_state_dict(ck["net"])
        opt.load_state_dict(ck["opt"])
        step0 = ck["step"]
        if ema is not None:
            ema = {k: v.detach().clone() for k, v in ck.get("ema", ck["net"]).items()}
        say("resumed at", step0, "from", resume_path)

    factors = [int(v) for v in args.factors.split(",")]
    harm_at = {}
    for spec in args.harm_at:
        k, weight, detail = spec.split(":")
        harm_at[int(k)] = (float(weight), float(detail))
    parts = args.mend.split(",")
    reach, source = None, "detail"
    if len(parts) == 5:
        by = parts.pop()
        source = "change" if by.startswith("change") else "detail"
        name = "change" if source == "change" else "block"
        assert by == name or by.startswith(name + "+"), \
            "--mend ...,block[+R] or ...,change[+R]"
        reach = int(by[len(name) + 1:]) if by != name else 0
    mend = tuple(float(v) for v in parts)
    mend = (mend + (0.0, 0.0) if len(mend) == 2 else mend) + (reach, source)
    assert len(mend) == 6 and mend[1] > mend[0], \
        "--mend OPEN,FULL[,GATE_LOW,GATE_HIGH[,block|block+R|change|change+R]]"
    mend_at = {}
    for spec in args.gate_at:
        k, low, high, *reach_at = spec.split(":")
        reach_k = int(reach_at[0]) if reach_at else mend[4]
        mend_at[int(k)] = mend[:2] + (float(low), float(high), reach_k) + mend[5:]
    contrast_gate = None
    if args.contrast_gate:
        contrast_gate = tuple(float(v) for v in args.contrast_gate.split(","))
        assert len(contrast_gate) == 4 and contrast_gate[1] > contrast_gate[0] and \
            args.composition == "hybrid" and mend[5] == "change", \
            "--contrast-gate C_LOW,C_HIGH,C_REACH,C_FLOOR with --composition hybrid and " \
            "--mend ...,change[+R]"
        say("contrast gate", contrast_gate)
    sizes = dict(zip([1, 2, 4], (int(v) for v in args.sizes.split(","))))
    def sched(s):
        cosine = 0.03 + 0.97 * 0.5 * (1 + np.cos(np.pi * min(1.0, s / args.steps)))
        return args.lr * cosine * min(1.0, (s + 1) / args.warmup if args.warmup else 1.0)

    t0 = time.time()
    acc = {}
    stream = torch.utils.data.DataLoader(
        BatchStream(photos, args.seed, step0, args.batch, sizes, factors,
                    [float(v) for v in args.scales.split(",")], args.stars, args.texture,
                    args.texture_tries, args.hard, args.lines,
                    dict(sharp_share=args.sharp, dark_share=args.dark_dirt,
                         edge_share=args.edge_dirt, keep_share=args.keep,
                         dense_share=args.dense, light_on_dark=args.light_on_dark,
                         white_share=args.white_dirt, grey_share=args.grey_dirt,
                         shaped_share=args.shaped_dirt, wide_sizes=args.wide_sizes,
                         soft_keepers=args.soft_keepers, thin_fibres=args.thin_fibres,
                         enlarged_share=args.enlarged, extra_fibres=args.extra_fibres,
                         keepers_share=args.keepers,
                         keeper_kinds=[name for part in args.keeper_kinds.split(",")
                                       for name in [part.split(":")[0]] * int(part.split(":")[1])]
                         if args.keeper_kinds else None)),
        batch_size=None, num_workers=1, prefetch_factor=4)
    batches = iter(stream)
    for step in range(step0, args.steps):
        K, clean, dusty, alpha, labels, keep = next(batches)
        K = int(K)
        assert K == factors[step % len(factors)]
        for g in opt.param_groups:
            g["lr"] = sched(step)
        harm_weight, detail_harm = harm_at.get(K, (args.harm_weight, args.detail_harm))
        held, held_weight, whole = anchor, args.anchor_weight, K == 1 and args.anchor_whole_at_1
        if K in hold_at:
            (held, held_weight), whole = hold_at[K], True
        if args.composition == "decision":
            total, parts = decision.losses(
                net, clean, dusty, alpha, keep, K, border=6 * K, dirt_weight=args.dirt_weight,
                keep_weight=args.keep_weight, dice_weight=args.dice_weight,
                fill_weight=args.fill_weight, identity_weight=args.identity_weight,
                widen=args.widen, slope=args.mask_slope, focal=args.focal)
        else:
            total, parts = losses(
                net, clean, dusty, alpha, K, border=6 * K, dust_weight=args.dust_weight,
                faint_weight=args.faint_weight, far_weight=args.far_weight,
                harm_weight=harm_weight, outline_weight=args.outline_weight,
                composition=args.composition, detail_harm=detail_harm,
                mend=mend_at.get(K, mend), anchor=held, anchor_weight=held_weight,
                anchor_whole=whole, labels=labels,
                recall_weight=args.recall_weight,
                recall_contrast=args.recall_contrast,
                contrast_gate=contrast_gate, keep=keep,
                keep_weight=args.keep_weight, mask_weight=args.mask_weight,
                mask_keep_weight=args.mask_keep_weight, mask_slope=args.mask_slope,
                mask_focal=args.focal)
        opt.zero_grad()
        total.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        if ema is not None:
            with torch.no_grad():
                for k, v in net.state_dict().items():
                    ema[k].mul_(args.ema).add_(v, alpha=1 - args.ema)
        for k, v in parts.items():
            if not np.isnan(v):
                acc.setdefault((K, k), []).append(v)
        if (step + 1) % 60 == 0:
            msg = ["step %d lr %.5f %.1fs" % (step + 1, sched(step), time.time() - t0)]
            for K_ in sorted(set(factors)):
                if args.composition == "decision":
                    mean = lambda key: np.mean(acc.get((K_, key), [np.nan]))
                    msg.append("K%d res %.3f recall %.3f precision %.3f keep-opened %.4f "
                               "blots %.1f" % (K_, mean("residual"), mean("recall"),
                                               mean("precision"), mean("keep_opened"),
                                               mean("blots")))
                    continue
                r = np.mean(acc.get((K_, "residual"), [np.nan]))
                d = np.mean(acc.get((K_, "damage"), [np.nan]))
                w = np.max(acc.get((K_, "worst"), [np.nan]))
                e = np.mean(acc.get((K_, "removed"), [np.nan]))
                msg.append("K%d res %.3f dmg %.3f worst %.2f removed %.2f" % (K_, r, d, w, e))
            say(" | ".join(msg))
            acc = {}
        if (step + 1) % args.save_every == 0 or step + 1 == args.steps:
            state = {"net": net.state_dict(), "opt": opt.state_dict(), "step": step + 1}
            if ema is not None:
                state["ema"] = ema
                torch.save(ema, os.path.join(args.run, "ema_%06d.pt" % (step + 1)))
            torch.save(state, ckpt_path + ".tmp")
            os.replace(ckpt_path + ".tmp", ckpt_path)
            torch.save(net.state_dict(), os.path.join(args.run, "net_%06d.pt" % (step + 1)))
    say("done")
    with open(os.path.join(args.run, "config.json"), "w") as f:
        json.dump(vars(args), f)


if __name__ == "__main__":
    main()
