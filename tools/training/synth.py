"""Training material: photographs from Debian wallpaper packages and synthetic dirt.

Dirt is drawn on the full-resolution crop: specks with irregular, soft outlines (dark or
bright, varied opacity) at the size of the dirt class, and fibres/hairs as thin curves.
Things that are not dirt are drawn into the clean image itself, so the network learns to
keep them: star fields, round catchlights and specular highlights, film grain and sensor noise.
"""

import glob
import io
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFont

# Dirt classes: factor K of the tiled run -> speck radius range in full-resolution pixels.
# Fine dirt (K 1): diameters of about 1 to 7 pixels; Medium (K 2) 3.5 to 14, Coarse (K 4) 7 to 28.
# A speck much smaller than K pixels lives in the detail that the reduced run adds back
# unchanged, so each class starts near the size its factor can still see.
SPECK_RADIUS = {1: (0.6, 3.5), 2: (1.75, 7.0), 4: (3.5, 14.0)}
# Overlapping ranges (`wide_sizes`): what a user would call dirt of that size, so that no speck of
# it falls outside every range. Fine dirt reaches specks of about 16 pixels across; each coarser
# size starts below its factor (specks the reduced view hardly sees but the user still does).
WIDE_SPECK_RADIUS = {1: (0.6, 8.0), 2: (0.75, 8.0), 4: (1.5, 14.0)}
# Tone bands of the content under a speck placed by tone: dark, mid, light (mean of the channels).
TONE_BANDS = ((0.0, 0.3), (0.3, 0.65), (0.65, 1.01))
FIBRE_WIDTH_EXPONENT = 0.85
# A pixel that a thing drawn to be kept moved by this much (8-bit: 3 levels) belongs to it.
KEEP_VISIBLE = 3.0 / 255.0

TRAIN_PACKAGES = ["mate-backgrounds", "ukui-wallpapers", "plasma-workspace-wallpapers"]
# Further training photographs (`train.py --more-photos`): a desktop's backgrounds, mostly close
# nature photographs (lichen, needles, maple leaves, snowy branches) stored as JPEG streams inside
# its .edj archives.
MORE_TRAIN_PACKAGES = ["enlightenment-data"]
HELDOUT_PACKAGES = ["lomiri-wallpapers-16.04", "lomiri-wallpapers-20.04"]


def package_images(packages, min_side=1000):
    """Image files (jpg/png) that the given Debian packages install, largest version per folder."""
    files = set()
    for pkg in packages:
        listing = "/var/lib/dpkg/info/%s.list" % pkg
        if not os.path.exists(listing):
            raise SystemExit("package %s is not installed (scripts/install-training-deps.sh)" % pkg)
        for line in open(listing):
            p = line.strip()
            archive = p.endswith(".edj") and "/backgrounds/" in p
            if (p.lower().endswith((".jpg", ".jpeg", ".png")) or archive) and os.path.isfile(p):
                files.add(os.path.realpath(p))
    sizes = {}
    for p in sorted(files):
        try:
            with open_image(p) as im:
                if min(im.size) >= min_side:
                    sizes[p] = im.size
        except (OSError, ValueError):
            pass
    # Plasma wallpapers ship one picture in many sizes and portrait crops: keep the largest.
    by_folder = {}
    for p, (w, h) in sizes.items():
        key = os.path.dirname(p) if "/contents/images" in p else p
        if key not in by_folder or w * h > by_folder[key][0]:
            by_folder[key] = (w * h, p)
    return sorted(v[1] for v in by_folder.values())


def open_image(path):
    """The picture of an image file; of an .edj archive, the largest JPEG stream it holds (a
    background keeps its photograph there beside smaller previews)."""
    if not path.endswith(".edj"):
        return Image.open(path)
    data = open(path, "rb").read()
    best, best_area = None, 0
    start = data.find(b"\xff\xd8\xff")
    while start >= 0:
        try:
            with Image.open(io.BytesIO(data[start:])) as im:
                area = im.size[0] * im.size[1]
            if area > best_area:
                best, best_area = start, area
        except OSError:
            pass
        start = data.find(b"\xff\xd8\xff", start + 3)
    if best is None:
        raise ValueError("%s holds no JPEG picture" % path)
    return Image.open(io.BytesIO(data[best:]))


def load_photo(path, max_side=2560):
    im = open_image(path).convert("RGB")
    s = max(im.size)
    if s > max_side:
        f = max_side / s
        im = im.resize((round(im.size[0] * f), round(im.size[1] * f)), Image.LANCZOS)
    return np.asarray(im, dtype=np.uint8)


def _paste(img, alpha_map, patch_alpha, y0, x0, colour, labels=None, label=0, cover=None):
    """Composites a dirt patch over img (H x W x 3 float) and records its alpha; with labels, the
    patch's fully covered pixels (its shape's coverage `cover`, by default the alpha, at least
    0.9: a half-transparent speck covers its pixels fully too) get the number label."""
    h, w = patch_alpha.shape
    H, W = img.shape[:2]
    ys, xs = max(0, y0), max(0, x0)
    ye, xe = min(H, y0 + h), min(W, x0 + w)
    if ye <= ys or xe <= xs:
        return
    a = patch_alpha[ys - y0:ye - y0, xs - x0:xe - x0]
    region = img[ys:ye, xs:xe]
    if colour.ndim == 1:
        c = colour[None, None, :]
    else:
        c = colour[ys - y0:ye - y0, xs - x0:xe - x0]
    img[ys:ye, xs:xe] = region * (1.0 - a[..., None]) + c * a[..., None]
    am = alpha_map[ys:ye, xs:xe]
    alpha_map[ys:ye, xs:xe] = 1.0 - (1.0 - am) * (1.0 - a)
    if labels is not None:
        full = (patch_alpha if cover is None else cover)[ys - y0:ye - y0, xs - x0:xe - x0] >= 0.9
        labels[ys:ye, xs:xe][full] = label


def scanner_blur(a, rng):
    """The scanner's optics over a sharp coverage patch: a Gaussian of about half a pixel."""
    return np.clip(blur(a[..., None], rng.uniform(0.35, 0.7))[..., 0], 0, 1)


def speck_patch(rng, r0, hard=False, sharp=False, shape="round"):
    # A hard edge (dust lying flat on the film) is what leaves a rim when it is removed badly.
    # Sharp: the edge covers each pixel by its area (a ramp of one pixel at a sub-pixel position),
    # then the scanner's blur, as opaque dust on film looks in a scan.
    # shape "diamond": a rhombus (crystals, flakes); "irregular": a ragged outline of several lobes.
    if shape != "round":
        return shaped_speck_patch(rng, r0, shape)
    if sharp:
        soft = 1.0
    else:
        soft = 0.3 + r0 * (rng.uniform(0.0, 0.04) if hard else rng.uniform(0.08, 0.45))
    half = int(np.ceil(r0 * 1.7 + 2 * soft + 2))
    yy, xx = np.mgrid[-half:half + 1, -half:half + 1].astype(np.float32)
    yy += rng.uniform(-0.5, 0.5)
    xx += rng.uniform(-0.5, 0.5)
    d = np.sqrt(xx * xx + yy * yy)
    th = np.arctan2(yy, xx)
    r = np.full_like(d, r0)
    for k in range(2, 7):
        r += r0 * rng.uniform(0, 0.3) / np.sqrt(k) * np.cos(k * th + rng.uniform(0, 2 * np.pi))
    # a second lobe now and then: clumps and elongated flakes
    a = np.clip((r - d) / soft + 0.5, 0, 1)
    if rng.random() < 0.3:
        ang = rng.uniform(0, 2 * np.pi)
        dist = r0 * rng.uniform(0.5, 1.2)
        r2 = r0 * rng.uniform(0.4, 0.8)
        d2 = np.sqrt((xx - dist * np.cos(ang)) ** 2 + (yy - dist * np.sin(ang)) ** 2)
        a = np.maximum(a, np.clip((r2 - d2) / soft + 0.5, 0, 1))
    # uneven density inside larger specks
    if r0 > 2.5 and rng.random() < 0.5 and not sharp:
        a *= 1.0 - rng.uniform(0, 0.35) * rng.random(a.shape).astype(np.float32)
    if sharp:
        a = scanner_blur(a.astype(np.float32), rng)
    return a.astype(np.float32), half


def shaped_speck_patch(rng, r0, shape):
    """A sharp-edged speck whose outline is not round: a rhombus of random aspect and angle, or a
    ragged flake (strong outline harmonics and two or three lobes), blurred by the scanner."""
    half = int(np.ceil(r0 * 2.2 + 3))
    yy, xx = np.mgrid[-half:half + 1, -half:half + 1].astype(np.float32)
    yy += rng.uniform(-0.5, 0.5)
    xx += rng.uniform(-0.5, 0.5)
    ang = rng.uniform(0, np.pi)
    u = xx * np.cos(ang) + yy * np.sin(ang)
    v = -xx * np.sin(ang) + yy * np.cos(ang)
    if shape == "diamond":
        aspect = rng.uniform(0.5, 1.0)
        # signed distance-like measure in pixels: inside where |u|/a + |v|/b < 1
        a, b = r0 * 1.3, r0 * 1.3 * aspect
        level = (np.abs(u) / a + np.abs(v) / b - 1) * min(a, b) / np.sqrt(1 + (min(a, b) / max(a, b)) ** 2)
        cover = np.clip(0.5 - level, 0, 1)
    else:
        d = np.sqrt(xx * xx + yy * yy)
        th = np.arctan2(yy, xx)
        r = np.full_like(d, r0)
        for k in range(2, 9):
            r += r0 * rng.uniform(0.1, 0.5) / np.sqrt(k) * np.cos(k * th + rng.uniform(0, 2 * np.pi))
        cover = np.clip(r - d + 0.5, 0, 1)
        for _ in range(int(rng.integers(1, 3))):
            la = rng.uniform(0, 2 * np.pi)
            dist = r0 * rng.uniform(0.6, 1.3)
            r2 = r0 * rng.uniform(0.3, 0.7)
            d2 = np.sqrt((xx - dist * np.cos(la)) ** 2 + (yy - dist * np.sin(la)) ** 2)
            cover = np.maximum(cover, np.clip(r2 - d2 + 0.5, 0, 1))
    return scanner_blur(cover.astype(np.float32), rng).astype(np.float32), half


def tone_spot(rng, img, band, textured, tries=16):
    """A position on content of the given tone band (TONE_BANDS index), on the most or the least
    detailed of the candidates in that band (textured or flat content); the candidate nearest to
    the band when none lies in it."""
    H, W = img.shape[:2]
    ys, xs = rng.integers(2, H - 2, tries), rng.integers(2, W - 2, tries)
    lo, hi = TONE_BANDS[band]
    v = img[ys, xs].mean(axis=1)  # tone of the candidates only: this runs once per speck
    inside = (v >= lo) & (v < hi)
    if not inside.any():
        best = int(np.argmin(np.minimum(np.abs(v - lo), np.abs(v - hi))))
        return int(ys[best]), int(xs[best])
    windows = [img[y - 2:y + 3, x - 2:x + 3].mean(axis=2) for y, x in zip(ys, xs)]
    detail = np.array([np.abs(np.diff(w, axis=0)).mean() + np.abs(np.diff(w, axis=1)).mean()
                       for w in windows])
    detail = np.where(inside, detail, -1.0 if textured else 1e9)
    best = int(np.argmax(detail) if textured else np.argmin(detail))
    return int(ys[best]), int(xs[best])


def fibre_patch(rng, K, sharp=False, angle=None, thin=False):
    # thin: hairs as thin as at "Fine dirt" at every factor (a hair of 1 pixel is still dirt)
    length = rng.uniform(8, 60) * K
    width = rng.uniform(0.6, 2.0) * (K ** (rng.uniform(0, FIBRE_WIDTH_EXPONENT) if thin else
                                          FIBRE_WIDTH_EXPONENT))
    soft = 1.0 if sharp else 0.3 + width * rng.uniform(0.1, 0.4)
    ang = rng.uniform(0, 2 * np.pi) if angle is None else angle
    p0 = np.array([0.0, 0.0])
    p2 = p0 + length * np.array([np.cos(ang), np.sin(ang)])
    bend = rng.uniform(-0.5, 0.5) * length
    p1 = (p0 + p2) / 2 + bend * np.array([-np.sin(ang), np.cos(ang)])
    n = int(length * 2) + 8
    t = np.linspace(0, 1, n)[:, None]
    pts = (1 - t) ** 2 * p0 + 2 * (1 - t) * t * p1 + t ** 2 * p2
    m = width + 2 * soft + 2
    lo = np.floor(pts.min(0) - m).astype(int)
    hi = np.ceil(pts.max(0) + m).astype(int)
    yy, xx = np.mgrid[lo[1]:hi[1] + 1, lo[0]:hi[0] + 1].astype(np.float32)
    d = np.full(yy.shape, 1e9, np.float32)
    for px, py in pts[:: max(1, n // 200)]:
        d = np.minimum(d, (xx - px) ** 2 + (yy - py) ** 2)
    d = np.sqrt(d)
    a = np.clip((width / 2 - d) / soft + 0.5, 0, 1).astype(np.float32)
    if sharp:
        a = scanner_blur(a, rng)
    return a.astype(np.float32), lo  # lo: offset of the patch relative to the curve start


def dirt_colour(rng, bright):
    if bright:
        base = rng.uniform(0.82, 1.0)
    else:
        base = rng.uniform(0.0, 0.14)
    return np.clip(base + rng.uniform(-0.04, 0.04, 3), 0, 1).astype(np.float32)


def bright_spot(rng, img, tries=6):
    """Of a few random positions, the one on the brightest pixel."""
    H, W = img.shape[:2]
    ys, xs = rng.integers(0, H, tries), rng.integers(0, W, tries)
    best = int(np.argmax(img[ys, xs].mean(axis=1)))
    return int(ys[best]), int(xs[best])


def dark_spot(rng, img, tries=6):
    """Of a few random positions, the one on the darkest pixel (dirt on dark content)."""
    H, W = img.shape[:2]
    ys, xs = rng.integers(0, H, tries), rng.integers(0, W, tries)
    best = int(np.argmin(img[ys, xs].mean(axis=1)))
    return int(ys[best]), int(xs[best])


def edge_spot(rng, img, tries=12):
    """Of a few random positions, the one on the strongest edge, and the edge's direction (the
    angle along it): dirt against a real edge, and fibres continuing one."""
    H, W = img.shape[:2]
    lum = img.mean(axis=2)
    ys, xs = rng.integers(1, H - 1, tries), rng.integers(1, W - 1, tries)
    gx = lum[ys, xs + 1] - lum[ys, xs - 1]
    gy = lum[ys + 1, xs] - lum[ys - 1, xs]
    best = int(np.argmax(gx * gx + gy * gy))
    along = float(np.arctan2(gx[best], -gy[best]))  # perpendicular to the gradient
    return int(ys[best]), int(xs[best]), along


def add_dirt(rng, img, K, count=None, fibres=None, bright_share=0.3, hard_share=0.0,
             sharp_share=0.0, dark_share=0.0, edge_share=0.0, light_on_dark=None,
             white_share=0.0, grey_share=0.0, shaped_share=0.0, wide_sizes=0.0, labels=None,
             thin_fibres=None, extra_fibres=0):
    """Draws dirt for factor K on img (H x W x 3 float, changed in place); returns the alpha map.

    A share `hard_share` of the specks is dark with a hard edge and lies on a bright place. A share
    `sharp_share` of the specks and fibres is opaque with a sharp edge at a sub-pixel position,
    blurred only by the scanner (dust on film); `dark_share` of the specks lie on dark content and
    `edge_share` against a real edge (the fibres among them continue it). Of the specks on dark
    content a share `light_on_dark` is light (by default `bright_share`): light dust shows most
    there, and a large soft one looks like a highlight the photograph has.

    Placed by tone (on dark, mid or light content, textured or flat, in equal parts): a share
    `white_share` of the specks is white, opaque and sharp-edged, a share `grey_share` grey and
    half-transparent with a sharp edge. A share `shaped_share` of the sharp specks is diamond-shaped
    or irregular. A share `wide_sizes` of the specks takes its size from WIDE_SPECK_RADIUS, and a
    share `thin_fibres` of the fibres is a thin hair (by default `wide_sizes`); `extra_fibres`
    adds 0 to that many fibres (equally likely) to the drawn ones. When
    `labels` (H x W int32) is given, each speck's and fibre's fully
    covered pixels get its number (from 1)."""
    H, W = img.shape[:2]
    alpha = np.zeros((H, W), np.float32)
    area = H * W / float(K * K * 96 * 96)
    if count is None:
        count = int(rng.integers(1, 22) * area + 0.5)
    if fibres is None:
        fibres = int(rng.random() < 0.35) + int(rng.random() < 0.1)
        if extra_fibres > 0:  # drawn only when asked for: earlier runs stay reproducible
            fibres += int(rng.integers(0, extra_fibres + 1))
    lo_r, hi_r = SPECK_RADIUS[K]
    for n in range(count):
        # The draws of the options below are made only when they are on, so that runs without
        # them stay reproducible.
        kind = None
        if white_share > 0 or grey_share > 0:
            u = rng.random()
            kind = "white" if u < white_share else "grey" if u < white_share + grey_share else None
        wide = wide_sizes > 0 and rng.random() < wide_sizes
        lo, hi = WIDE_SPECK_RADIUS[K] if wide else (lo_r, hi_r)
        r0 = float(np.exp(rng.uniform(np.log(lo), np.log(hi))))
        if kind is not None:
            shape = "round"
            if shaped_share > 0 and rng.random() < shaped_share:
                shape = "diamond" if rng.random() < 0.5 else "irregular"
            patch, half = speck_patch(rng, r0, sharp=True, shape=shape)
            if kind == "white":
                opacity = rng.uniform(0.85, 1.0)
                colour = dirt_colour(rng, True)
            else:
                opacity = rng.uniform(0.35, 0.7)
                colour = np.clip(rng.uniform(0.3, 0.7) + rng.uniform(-0.03, 0.03, 3), 0, 1).astype(np.float32)
            cy, cx = tone_spot(rng, img, int(rng.integers(0, 3)), rng.random() < 0.5)
            _paste(img, alpha, patch * opacity, cy - half, cx - half, colour, labels, n + 1, patch)
            continue
        hard = hard_share > 0 and rng.random() < hard_share
        sharp = not hard and sharp_share > 0 and rng.random() < sharp_share
        shape = "round"
        if sharp and shaped_share > 0 and rng.random() < shaped_share:
            shape = "diamond" if rng.random() < 0.5 else "irregular"
        patch, half = speck_patch(rng, r0, hard, sharp, shape)
        if sharp:
            opacity = rng.uniform(0.85, 1.0)
        else:
            opacity = rng.uniform(0.25, 1.0) if rng.random() < 0.3 else rng.uniform(0.6, 1.0)
        place = rng.random()
        if hard:
            cy, cx = bright_spot(rng, img)
            colour = dirt_colour(rng, False)
        else:
            light_share = bright_share
            if place < dark_share:
                cy, cx = dark_spot(rng, img)
                if light_on_dark is not None:
                    light_share = light_on_dark
            elif place < dark_share + edge_share:
                cy, cx, _ = edge_spot(rng, img)
            else:
                cy, cx = int(rng.integers(0, H)), int(rng.integers(0, W))
            colour = dirt_colour(rng, rng.random() < light_share)
        _paste(img, alpha, patch * opacity, cy - half, cx - half, colour, labels, n + 1, patch)
    thin_share = wide_sizes if thin_fibres is None else thin_fibres
    for f in range(fibres):
        sharp = sharp_share > 0 and rng.random() < sharp_share
        angle = None
        if edge_share > 0 and rng.random() < edge_share:
            cy, cx, angle = edge_spot(rng, img)
        else:
            cy, cx = int(rng.integers(0, H)), int(rng.integers(0, W))
        thin = thin_share > 0 and rng.random() < thin_share
        patch, lo = fibre_patch(rng, K, sharp, angle, thin)
        opacity = rng.uniform(0.85, 1.0) if sharp else rng.uniform(0.4, 1.0)
        _paste(img, alpha, patch * opacity, cy + lo[1], cx + lo[0],
               dirt_colour(rng, rng.random() < bright_share * 0.7), labels, count + 1 + f, patch)
    return alpha


def gaussian_spot(img, cy, cx, sigma, colour):
    """Adds a round Gaussian spot (a star, a catchlight), clipped to 1."""
    H, W = img.shape[:2]
    half = int(np.ceil(sigma * 3.5)) + 1
    ys, ye = max(0, cy - half), min(H, cy + half + 1)
    xs, xe = max(0, cx - half), min(W, cx + half + 1)
    if ye <= ys or xe <= xs:
        return
    yy, xx = np.mgrid[ys:ye, xs:xe].astype(np.float32)
    g = np.exp(-((yy - cy) ** 2 + (xx - cx) ** 2) / (2 * sigma * sigma))
    img[ys:ye, xs:xe] = np.minimum(1.0, img[ys:ye, xs:xe] + g[..., None] * colour[None, None, :])


def smooth_noise(rng, H, W, cells):
    """Low-frequency noise in [0, 1] by bilinear enlargement of a small random grid."""
    small = rng.random((cells + 1, cells + 1)).astype(np.float32)
    im = Image.fromarray(small).resize((W, H), Image.BILINEAR)
    return np.asarray(im, dtype=np.float32)


def star_field(rng, H, W, K=1):
    """A night sky: dark gradient background, faint nebula, noise and Gaussian stars, from a few
    bright stars to a dense milky way, with stars as small as a pixel of the reduced view or of
    the full resolution."""
    base = rng.uniform(0.0, 0.08)
    gy = np.linspace(0, 1, H, dtype=np.float32)[:, None, None]
    tint = rng.uniform(0.6, 1.0, 3).astype(np.float32)
    img = (base + rng.uniform(0, 0.06) * gy) * tint[None, None, :] * np.ones((H, W, 3), np.float32)
    if rng.random() < 0.6:
        neb = smooth_noise(rng, H, W, int(rng.integers(2, 9))) ** 2
        img += neb[..., None] * rng.uniform(0, 0.35, 3).astype(np.float32)[None, None, :]
    n = int(H * W / float(np.exp(rng.uniform(np.log(25), np.log(1500)))))
    star_scale = K ** rng.uniform(0, 1)  # stars drawn for the full or for the reduced resolution
    for _ in range(n):
        flux = float(np.exp(rng.uniform(np.log(0.03), np.log(3.0))))
        sigma = rng.uniform(0.45, 1.6) * star_scale
        colour = np.clip(rng.uniform(0.75, 1.0, 3), 0, 1).astype(np.float32) * min(1.0, flux)
        gaussian_spot(img, int(rng.integers(0, H)), int(rng.integers(0, W)), sigma, colour)
    img += rng.normal(0, rng.uniform(0.001, 0.01), img.shape).astype(np.float32)
    return np.clip(img, 0, 1)


def add_lines(rng, img, K):
    """Cables, wires and masts: long straight lines across the whole crop that belong to the
    photograph (a fibre of dirt is short and curved), often in parallel pairs."""
    H, W = img.shape[:2]
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    for _ in range(int(rng.integers(1, 4))):
        angle = rng.uniform(0, np.pi)
        nx, ny = -np.sin(angle), np.cos(angle)  # normal of the line
        d0 = rng.uniform(-0.5, 0.5) * min(H, W)
        width = rng.uniform(0.7, 3.0) * K ** rng.uniform(0, 1)
        soft = rng.uniform(0.3, 0.8)
        colour = np.full(3, rng.uniform(0.0, 0.35), np.float32) if rng.random() < 0.7 else \
            rng.uniform(0.0, 1.0, 3).astype(np.float32)
        opacity = rng.uniform(0.7, 1.0)
        gap = rng.uniform(1.5, 4.0) * width
        for copy in range(1 if rng.random() < 0.5 else 2):
            d = np.abs((xx - W / 2) * nx + (yy - H / 2) * ny - d0 - copy * gap)
            a = np.clip((width / 2 - d) / soft + 0.5, 0, 1)[..., None] * opacity
            img[:] = img * (1 - a) + colour[None, None, :] * a


def add_highlights(rng, img, K):
    """Catchlights and specular highlights: small round bright spots that belong to the photo."""
    H, W = img.shape[:2]
    for _ in range(int(rng.integers(1, 5))):
        sigma = rng.uniform(0.5, 2.0) * (K ** 0.5)
        colour = np.full(3, rng.uniform(0.3, 0.9), np.float32)
        gaussian_spot(img, int(rng.integers(0, H)), int(rng.integers(0, W)), sigma, colour)
    if rng.random() < 0.5:
        # glints on water, metal or wet leaves: many small bright points
        for _ in range(int(H * W / rng.uniform(150, 2000))):
            sigma = rng.uniform(0.4, 1.2) * K ** rng.uniform(0, 1)
            colour = np.full(3, rng.uniform(0.15, 0.8), np.float32)
            gaussian_spot(img, int(rng.integers(0, H)), int(rng.integers(0, W)), sigma, colour)


FONT_FILES = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/DejaVu*.ttf"))


def _stamp(img, cover, y0, x0, colour):
    """Composites a coverage patch of content (not dirt) into img at (y0, x0)."""
    H, W = img.shape[:2]
    h, w = cover.shape
    ys, xs, ye, xe = max(0, y0), max(0, x0), min(H, y0 + h), min(W, x0 + w)
    if ye <= ys or xe <= xs:
        return
    a = cover[ys - y0:ye - y0, xs - x0:xe - x0, None]
    img[ys:ye, xs:xe] = img[ys:ye, xs:xe] * (1 - a) + colour[None, None, :] * a


def _rendered(draw_fn, h, w, rng):
    """Coverage of a shape drawn with PIL at 4 times the size, reduced by box averaging (pixel
    area) and softened like the photograph's own optics."""
    big = Image.new("L", (w * 4, h * 4), 0)
    draw_fn(ImageDraw.Draw(big), 4)
    a = np.asarray(big, dtype=np.float32).reshape(h, 4, w, 4).mean(axis=(1, 3)) / 255.0
    return np.clip(blur(a[..., None], rng.uniform(0.3, 1.0))[..., 0], 0, 1)


def _content_colour(rng, bright):
    """Colours of real objects: often saturated, unlike grey dust."""
    level = rng.uniform(0.7, 1.0) if bright else rng.uniform(0.0, 0.3)
    tint = rng.uniform(0.5, 1.0, 3) if rng.random() < 0.7 else np.ones(3)
    return np.clip(level * tint / tint.max() if bright else level * tint, 0, 1).astype(np.float32)


def add_keepers(rng, img, K, soft_bright=False):
    """Things of the size of dirt that belong to the photograph and must stay: small bright and
    dark compact objects (lit windows, shadows, buttons), thin dark lines and lattices against
    the sky, point lights with their glow, text and emblems.

    soft_bright: the compact objects that are bright are soft, round, lit glows (a Gaussian
    profile, the core often burnt out) and the others straight-edged rectangles, so that what
    tells a bright thing to keep from white dust is its shape: a hard-edged bright disc is dust."""
    H, W = img.shape[:2]
    s = K ** rng.uniform(0.3, 1.0)  # drawn for the full or for the reduced resolution
    for _ in range(int(rng.integers(1, 4))):
        kind = rng.random()
        if kind < 0.3:  # small compact objects: rectangles and blobs, bright or dark, coloured
            for _ in range(int(rng.integers(1, 12))):
                if soft_bright and rng.random() < 0.5:
                    glow = _content_colour(rng, True) * rng.uniform(0.5, 2.0)
                    gaussian_spot(img, int(rng.integers(0, H)), int(rng.integers(0, W)),
                                  rng.uniform(0.8, 3.0) * s, glow.astype(np.float32))
                    continue
                h, w = [max(1, int(round(rng.uniform(1.0, 8.0) * s))) for _ in range(2)]
                ph, pw = h + 6, w + 6
                rect = rng.random() < 0.6 or soft_bright
                cover = _rendered(lambda d, f: (d.rectangle if rect else d.ellipse)(
                    [3 * f, 3 * f, (3 + w) * f - 1, (3 + h) * f - 1], fill=255), ph, pw, rng)
                _stamp(img, cover, int(rng.integers(0, H)), int(rng.integers(0, W)),
                       _content_colour(rng, rng.random() < 0.5 and not soft_bright))
        elif kind < 0.5:  # a lattice of thin dark lines (a mast, a fence, a window frame)
            gap = rng.uniform(4, 16) * s
            width = rng.uniform(0.6, 2.0) * s
            n = int(rng.integers(3, 9))
            side = int(gap * n) + 4
            angle = rng.uniform(0, 180)
            colour = np.full(3, rng.uniform(0.0, 0.3), np.float32)

            def lattice(d, f):
                for i in range(n + 1):
                    o = (2 + i * gap) * f
                    d.line([(o, 0), (o, side * f)], fill=255, width=max(1, int(width * f)))
                    if rng.random() < 0.8:
                        d.line([(0, o), (side * f, o)], fill=255, width=max(1, int(width * f)))
            cover = _rendered(lattice, side, side, rng)
            cover = np.asarray(Image.fromarray(cover).rotate(angle, resample=Image.BILINEAR))
            _stamp(img, cover, int(rng.integers(-side // 2, H)), int(rng.integers(-side // 2, W)),
                   colour)
        elif kind < 0.7:  # point lights: a bright core with a glow
            for _ in range(int(rng.integers(1, 6))):
                cy, cx = int(rng.integers(0, H)), int(rng.integers(0, W))
                colour = _content_colour(rng, True)
                gaussian_spot(img, cy, cx, rng.uniform(1.5, 6.0) * s, colour * rng.uniform(0.2, 0.6))
                gaussian_spot(img, cy, cx, rng.uniform(0.5, 1.5) * s, np.ones(3, np.float32))
        elif FONT_FILES:  # text and emblems
            size = max(6, int(rng.uniform(6, 26) * s))
            font = ImageFont.truetype(FONT_FILES[int(rng.integers(0, len(FONT_FILES)))], size * 4)
            letters = "ABCDEFGHKMNPRSTWXZ0123456789abdeghkmnpqrstuwxyz.-:"
            text = "".join(letters[int(i)] for i in rng.integers(0, len(letters), int(rng.integers(1, 9))))
            ph, pw = size + 8, int(size * 0.7 * len(text)) + 12
            emblem = rng.random() < 0.3

            def write(d, f):
                if emblem:
                    r = min(ph, pw) * f // 2 - 2 * f
                    d.ellipse([f, f, f + 2 * r, f + 2 * r], outline=255, width=max(1, int(s * f)))
                    d.text((f + r // 2, f + r // 2), text[:2], fill=255,
                           font=ImageFont.truetype(font.path, max(8, r)))
                else:
                    d.text((4 * f, 2 * f), text, fill=255, font=font)
            cover = _rendered(write, ph, pw, rng)
            _stamp(img, cover, int(rng.integers(0, max(1, H - ph))), int(rng.integers(0, max(1, W - pw))),
                   _content_colour(rng, rng.random() < 0.4))
    np.clip(img, 0, 1, out=img)


def blur(field, sigma):
    """Separable Gaussian blur of an H x W x C array (borders repeated)."""
    if sigma < 0.2:
        return field
    r = int(np.ceil(3 * sigma))
    taps = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2).astype(np.float32)
    taps /= taps.sum()
    for axis in (0, 1):
        pad = [(0, 0)] * field.ndim
        pad[axis] = (r, r)
        padded = np.pad(field, pad, mode="edge")
        n = field.shape[axis]
        field = sum(t * np.take(padded, np.arange(k, k + n), axis=axis) for k, t in enumerate(taps))
    return field


def add_grain(rng, img):
    """Film grain or sensor noise, part of the photograph: grains of 1 to 3 pixels, strongest
    in the mid-tones, partly shared by the three channels."""
    H, W = img.shape[:2]
    strength = float(np.exp(rng.uniform(np.log(0.003), np.log(0.045))))
    size = rng.uniform(0.0, 1.2)
    shared = rng.uniform(0.3, 1.0)
    n = shared * rng.normal(0, 1, (H, W, 1)) + (1 - shared) * rng.normal(0, 1, (H, W, 3))
    n = blur(n.astype(np.float32), size)
    n /= n.std() + 1e-8
    tone = 2 * np.sqrt(np.clip(img * (1 - img), 0, None)) if rng.random() < 0.7 else 1.0
    img += strength * tone * n
    np.clip(img, 0, 1, out=img)


# Enlargement of the soft crops (--enlarged): a scan at 1.2 to 2 times its optics' resolution.
ENLARGEMENT = (1.2, 2.0)


def enlarged_crop(c, factor, side):
    """The centre side x side pixels of crop c (H x W x 3, 0-255) enlarged by factor with a cubic
    filter, kept within 0-255."""
    size = int(round(c.shape[0] * factor))
    o = (size - side) // 2
    planes = [np.asarray(Image.fromarray(np.ascontiguousarray(c[:, :, k], dtype=np.float32), "F")
                         .resize((size, size), Image.BICUBIC))[o:o + side, o:o + side]
              for k in range(3)]
    return np.clip(np.stack(planes, axis=2), 0, 255)


class Sampler:
    """Makes (clean, dusty, alpha) full-resolution crops of side S*K."""

    def __init__(self, photos, seed, scale_weights=(0.4, 0.35, 0.15, 0.1), star_share=0.1,
                 texture_share=0.0, texture_tries=4, hard_share=0.0, line_share=0.0,
                 sharp_share=0.0, dark_share=0.0, edge_share=0.0, keep_share=0.0,
                 dense_share=0.0, light_on_dark=None, white_share=0.0, grey_share=0.0,
                 shaped_share=0.0, wide_sizes=0.0, soft_keepers=False, thin_fibres=None,
                 enlarged_share=0.0, extra_fibres=0, keepers_share=0.0, keeper_kinds=None):
        self.photos = photos
        self.keepers_share = keepers_share
        # The kinds of things to keep drawn (names of keepers' drawing functions, a name repeated
        # to draw it more often); None: keepers' own shares.
        self.keeper_kinds = keeper_kinds
        self.rng = np.random.default_rng(seed)
        self.scale_weights = list(scale_weights)
        self.star_share = star_share
        self.texture_share = texture_share
        self.texture_tries = texture_tries
        self.hard_share = hard_share
        self.line_share = line_share
        self.sharp_share, self.dark_share, self.edge_share = sharp_share, dark_share, edge_share
        self.keep_share, self.dense_share = keep_share, dense_share
        self.light_on_dark = light_on_dark
        self.white_share, self.grey_share = white_share, grey_share
        self.shaped_share, self.wide_sizes = shaped_share, wide_sizes
        self.thin_fibres = thin_fibres
        self.soft_keepers = soft_keepers
        self.enlarged_share = enlarged_share
        self.extra_fibres = extra_fibres
        self._reduced = {}

    def reduced(self, i, f):
        """Photograph i box-reduced by f (kept once made; half precision saves memory)."""
        if f == 1:
            return self.photos[i]
        if (i, f) not in self._reduced:
            p = self.photos[i]
            h, w = p.shape[0] // f, p.shape[1] // f
            small = p[:h * f, :w * f].reshape(h, f, w, f, 3).mean(axis=(1, 3), dtype=np.float32)
            self._reduced[(i, f)] = small.astype(np.float16)
        return self._reduced[(i, f)]

    def textured_crop(self, side, K=1):
        """The crop with the most fine detail (mean absolute neighbour difference) in the view
        the network gets (reduced by K) of a few: the wallpaper photographs are mostly smooth,
        the network is weakest on dense texture."""
        best, best_score = None, -1.0
        for _ in range(self.texture_tries):
            c = self.crop(side)
            v = c.reshape(side // K, K, side // K, K, 3).mean(axis=(1, 3)) if K > 1 else c
            score = float(np.abs(np.diff(v, axis=0)).mean() + np.abs(np.diff(v, axis=1)).mean())
            if score > best_score:
                best, best_score = c, score
        return best

    def crop(self, side):
        """A random crop of side x side pixels, at the photograph's own scale or box-reduced by
        2, 3 or 4 (reduced views carry the dense texture of photographs taken at lower
        resolution: bark, foliage, fur, fabric)."""
        rng = self.rng
        c = None
        # A share of the crops is enlarged (drawn only when the option is on, so that earlier
        # runs stay reproducible): a scan is often softer than its pixels, and its film grain
        # is then the finest detail it has.
        enlarge = 1.0
        if self.enlarged_share > 0 and rng.random() < self.enlarged_share:
            enlarge = float(rng.uniform(*ENLARGEMENT))
        source = int(np.ceil(side / enlarge)) + (2 if enlarge > 1 else 0)
        for _ in range(50):
            i = int(rng.integers(0, len(self.photos)))
            f = int(rng.choice([1, 2, 3, 4], p=self.scale_weights))
            p = self.reduced(i, f)
            if p.shape[0] < source or p.shape[1] < source:
                continue
            y = int(rng.integers(0, p.shape[0] - source + 1))
            x = int(rng.integers(0, p.shape[1] - source + 1))
            c = p[y:y + source, x:x + source].astype(np.float32)
            break
        if c is None:
            raise RuntimeError("no photograph is large enough for a crop of %d" % side)
        if enlarge > 1:
            c = enlarged_crop(c, enlarge, side)
        c = c / 255.0
        if rng.random() < 0.5:
            c = c[:, ::-1]
        c = np.rot90(c, int(rng.integers(0, 4)))
        # exposure and contrast jitter
        g = rng.uniform(0.7, 1.4)
        c = np.clip(c, 0, 1) ** g
        c = np.clip((c - 0.5) * rng.uniform(0.8, 1.2) + 0.5 + rng.uniform(-0.08, 0.08), 0, 1)
        return np.ascontiguousarray(c, dtype=np.float32)

    def sample(self, S, K):
        """Returns clean, dusty, the dirt's alpha, the specks' labels (each speck's fully
        covered pixels numbered from 1, 0 elsewhere) and the keep map (1 where a thing to keep
        was drawn into the photograph: star fields, highlights, lines, keepers)."""
        rng = self.rng
        side = S * K
        kind = rng.random()
        stars = kind < self.star_share
        dense = False
        keep = np.zeros((side, side), np.float32)
        if stars:
            clean = star_field(rng, side, side, K)
            keep[:] = 1.0  # every star is a thing to keep
        else:
            # Without a texture share no extra draw is made (earlier runs stay reproducible).
            textured = self.texture_share > 0 and rng.random() < self.texture_share
            clean = self.textured_crop(side, K) if textured else self.crop(side)
            photograph = clean.copy()
            if self.line_share > 0 and rng.random() < self.line_share:
                add_lines(rng, clean, K)
            if self.keep_share > 0 and rng.random() < self.keep_share:
                add_keepers(rng, clean, K, self.soft_keepers)
            if self.keepers_share > 0 and rng.random() < self.keepers_share:
                import keepers  # eyes, print, flags, glossy highlights (keepers.py)
                kinds = None if self.keeper_kinds is None else \
                    [getattr(keepers, name) for name in self.keeper_kinds]
                keepers.draw_keepers(rng, clean, K, kinds=kinds)
            if rng.random() < 0.25:
                add_highlights(rng, clean, K)
            # What was drawn into the photograph to be kept: every pixel it visibly changed.
            keep = (np.abs(clean - photograph).max(axis=2) > KEEP_VISIBLE).astype(np.float32)
            dense = self.dense_share > 0 and rng.random() < self.dense_share
            if dense or rng.random() < 0.4:
                add_grain(rng, clean)
        dusty = clean.copy()
        labels = np.zeros(clean.shape[:2], np.int32)
        if (stars and rng.random() < 0.6) or rng.random() < 0.1:
            alpha = np.zeros(clean.shape[:2], np.float32)  # clean photograph, nothing to remove
        else:
            # Dense dirt on film grain: many specks on a grainy crop.
            count = None
            if dense:
                count = int(rng.integers(25, 70) * side * side / float(K * K * 96 * 96) + 0.5)
            alpha = add_dirt(rng, dusty, K, count=count, hard_share=self.hard_share,
                             sharp_share=self.sharp_share, dark_share=self.dark_share,
                             light_on_dark=self.light_on_dark,
                             edge_share=self.edge_share, white_share=self.white_share,
                             grey_share=self.grey_share, shaped_share=self.shaped_share,
                             wide_sizes=self.wide_sizes, labels=labels,
                             thin_fibres=self.thin_fibres, extra_fibres=self.extra_fibres)
        return clean, dusty, alpha, labels, keep
