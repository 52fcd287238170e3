"""The dirt network as a decision and a fill: its fourth channel says, pixel by pixel, whether a
pixel is dirt, and its colours are what the photograph holds under the dirt.

What the user gets (strength 1, no brush mask) at factor K: the network runs on the crop reduced
by K; its mask and its colours are enlarged to the full resolution with the runtime's bilinear
rule; the mask, clamped to [0, 1], blends the enlarged colours over the untouched crop. The
decision is taken at the full resolution on the enlarged, unclamped mask (above 0.5: dirt), so
its edge falls between the reduced view's pixels; outside the mask every pixel stays exactly as it
was.

The mask is taught directly by the generator's own dirt: every pixel the dirt changes visibly,
widened by a pixel so that the speck's outline goes with it, is dirt; the faint fringe around it
may go either way; every other pixel is not dirt, and on things drawn to be kept (eyes, print,
highlights, stars) a false decision costs `keep_weight` times more. The colours are taught inside
the dirt (the fill) and, lightly, everywhere else (a false opening should change little).
"""

import torch
import torch.nn.functional as F

import train

# The mask in the engine's units: clamped to [0, 1] it is the blend weight. The decision's
# probability is a logistic of it around 0.5 whose slope makes the blend's ramp (0 to 1) span
# logits -3 to 3.
MASK_SLOPE = 6.0
# A pixel whose largest channel the dirt moves by this much (8-bit: 8 levels) is dirt.
VISIBLE_DIRT = 8.0 / 255.0


def enlarge(t, K):
    return t if K == 1 else train.upscale(t, K)


def compose(net, dusty, K):
    """Final image, enlarged unclamped colours and enlarged unclamped mask at factor K."""
    low = dusty if K == 1 else F.avg_pool2d(dusty, K)
    out = net(low)
    rgb = enlarge(out[:, :3], K)
    m = enlarge(out[:, 3:4], K)
    w = m.clamp(0, 1)
    final = w * rgb.clamp(0, 1) + (1 - w) * dusty
    return final, rgb, m


def dirt_target(clean, dusty, alpha, widen=1, K=1):
    """Dirt (1), not dirt (0) and the pixels that may go either way (ignored), full resolution.

    Dirt: the pixels the dirt changes visibly, widened by `widen` pixels. Ignored: the rest of the
    dirt's faint fringe and the pixels around it that a mask enlarged by K cannot tell apart from
    the dirt's edge (one pixel, and half of K more)."""
    visible = ((dusty - clean).abs().amax(1, keepdim=True) > VISIBLE_DIRT).float()
    target = train.dilate(visible, widen)
    touched = train.dilate((alpha > 0.003).float(), widen + 1 + K // 2)
    ignored = (touched - target).clamp(min=0)
    return target, ignored


def soft_dice(p, t, weight):
    inter = (p * t * weight).sum()
    return 1 - (2 * inter + 1) / ((p * weight).sum() + (t * weight).sum() + 1)


def mask_terms(m, clean, dusty, alpha, keep, K, frame, dirt_weight=4.0, keep_weight=10.0,
               widen=1, slope=MASK_SLOPE, focal=0.0):
    """The decision's own terms on the enlarged, unclamped mask m: the weighted cross-entropy
    against the dirt and the Dice term; with the target, the counted pixels and the keep zone."""
    target, ignored = dirt_target(clean, dusty, alpha, widen, K)
    counted = frame * (1 - ignored)
    logit = slope * (m - 0.5)
    p = torch.sigmoid(logit)
    # Each class carries its own share: dirt is a few hundredths of the pixels, and a missed
    # speck must cost as much as a false opening on plain ground of the same area would.
    keep_zone = train.dilate((keep > 0).float(), 1) * (1 - target)
    weight = counted * (target * dirt_weight + (1 - target) * (1 + keep_weight * keep_zone))
    bce = F.binary_cross_entropy_with_logits(logit, target, reduction="none")
    if focal > 0:
        wrong = torch.where(target > 0, 1 - p, p)
        bce = bce * wrong.detach() ** focal * (1 + focal)  # about the same scale as without
    l_mask = (bce * weight).sum() / (weight.sum() + 1)
    return l_mask, soft_dice(p, target, counted), target, counted, keep_zone


def losses(net, clean, dusty, alpha, keep, K, border, dirt_weight=4.0, keep_weight=10.0,
           dice_weight=1.0, fill_weight=1.0, identity_weight=0.3, widen=1, slope=MASK_SLOPE,
           focal=0.0):
    """The decision formulation's loss and its parts for the log.

    slope: of the decision's logistic in mask units (a lower slope keeps pushing the mask of
    dirt and of clean pixels further apart, beyond the blend's ramp); focal: the focal loss's
    exponent, which weighs each pixel by how wrong the decision still is there, so that the few
    clean pixels taken for dirt with confidence (the visible blobs) lead the loss."""
    final, rgb, m = compose(net, dusty, K)
    frame = torch.zeros_like(alpha)
    frame[:, :, border:-border, border:-border] = 1
    l_mask, l_dice, target, counted, keep_zone = mask_terms(
        m, clean, dusty, alpha, keep, K, frame, dirt_weight, keep_weight, widen, slope, focal)
    err = (final - clean).abs().mean(1, keepdim=True)
    l_all = (err * frame).sum() / frame.sum()
    fill_err = (rgb.clamp(0, 1) - clean).abs().mean(1, keepdim=True)
    zone = target * frame
    l_fill = (fill_err * zone).sum() / (zone.sum() + 1)
    # Away from the dirt the colours should be the photograph's: a false opening then changes
    # little. At K > 1 they can only be its reduced view, so this weighs the reduced view's error.
    away = (1 - train.dilate(target, 2)) * frame
    l_identity = (fill_err * away).sum() / (away.sum() + 1)
    total = (l_mask + dice_weight * l_dice + 10 * l_all + fill_weight * l_fill +
             identity_weight * l_identity)
    with torch.no_grad():
        decided = (m > 0.5).float()
        tp = (decided * zone).sum()
        recall = (tp / zone.sum()).item() if zone.sum() > 0 else float("nan")
        precision = (tp / (decided * counted).sum()).item() if (decided * counted).sum() > 0 \
            else float("nan")
        kz = keep_zone * frame
        keep_opened = ((decided * kz).sum() / kz.sum()).item() if kz.sum() > 0 else float("nan")
        visible = (alpha > 0.01).float() * frame
        dn = ((dusty - clean).abs().mean(1, keepdim=True) * visible).sum()
        residual = ((err * visible).sum() / dn).item() if dn > 0 else float("nan")
        far3 = (1 - train.dilate((alpha > 0.003).float(), 3)) * frame
        change = (final - dusty).abs().amax(1, keepdim=True)
        damage = 255 * ((final - dusty).abs().mean(1, keepdim=True) * far3).sum() / (far3.sum() + 1)
        # Pixels away from the dirt changed by more than 24 levels: what a visible blob is made of.
        blots = ((change > 24 / 255.0).float() * far3).sum().item()
    return total, {"mask": l_mask.item(), "dice": l_dice.item(), "all": l_all.item(),
                   "fill": l_fill.item(), "identity": l_identity.item(), "recall": recall,
                   "precision": precision, "keep_opened": keep_opened, "residual": residual,
                   "damage": damage.item(), "blots": blots}
