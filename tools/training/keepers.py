"""Things that belong to a photograph and must stay, drawn into clean training crops.

Eyes (human and animal, alone, in pairs and in faces), nostrils and mouth corners, flags and
star emblems, highlights on dark glossy surfaces and on fruit, printed and handwritten text and
music, buttons, rivets, screws and regular dot patterns. Many of them have parts of the size and
contrast of a speck of dust (a pupil, a catchlight, the dot of an i, a rivet), so the network has
to learn from the context, not from the size, that they stay.

Each object is painted at up to 4 samples per pixel into a canvas of its own (premultiplied
colour and coverage, layer over layer, shapes by signed distance), box-reduced, softened like the
photograph's optics, sometimes blurred and grainy, and composited over the crop. The keep map
returned by `draw_keepers` marks each object's visible pixels and a margin around them.
"""

import glob

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy.ndimage import gaussian_filter1d


# A pixel belongs to an object when its coverage exceeds this (a change of a quarter of a level
# on 8 bits at full contrast), and the keep map reaches KEEP_MARGIN pixels beyond.
KEEP_ALPHA = 1.0 / 1024
KEEP_MARGIN = 2
# Samples of an object's canvas at most; a large object is painted with fewer per pixel (its
# edges are then long and smooth, the coverage of a signed distance still antialiases them).
SUB_BUDGET = 40_000
# Largest size of an object's distinctive part (an iris, a star, a dot, a letter's x-height) in
# full-resolution pixels per dirt factor: several times the largest speck of that factor.
FEATURE_MAX = {1: 30.0, 2: 44.0, 4: 64.0}
FEATURE_MIN = 2.0


def _logu(rng, lo, hi):
    return float(np.exp(rng.uniform(np.log(lo), np.log(hi))))


def _feature(rng, K, lo=FEATURE_MIN, scale=1.0):
    """A size drawn log-uniformly up to the factor's largest feature (times scale)."""
    return _logu(rng, lo, max(lo * 1.5, FEATURE_MAX.get(K, FEATURE_MAX[4]) * scale))


def _smoothstep(e0, e1, x):
    t = np.minimum(np.maximum((x - e0) / (e1 - e0), 0.0), 1.0)
    return t * t * (3.0 - 2.0 * t)


def _to_img(cy, cx, angle, u, v):
    """Point (u, v) of a frame centred at (cy, cx) and turned by angle, in crop coordinates."""
    c, s = np.cos(angle), np.sin(angle)
    return cy + u * s + v * c, cx + u * c - v * s


def _ellipse_sd(u, v, a, b):
    """Approximate signed distance (pixels) to an ellipse of semi-axes a, b."""
    a, b = max(a, 1e-3), max(b, 1e-3)
    q = np.sqrt((u / a) ** 2 + (v / b) ** 2) + 1e-6
    g = np.sqrt((u / (a * a)) ** 2 + (v / (b * b)) ** 2) / q + 1e-6
    return (q - 1.0) / g


def _box_sd(u, v, hw, hh, r=0.0):
    """Signed distance to a rectangle of half sizes hw, hh with corners rounded by r."""
    r = min(r, hw, hh)
    qx, qy = np.abs(u) - (hw - r), np.abs(v) - (hh - r)
    out = np.sqrt(np.maximum(qx, 0) ** 2 + np.maximum(qy, 0) ** 2)
    return out + np.minimum(np.maximum(qx, qy), 0) - r


def _star_sd(u, v, R, inner=0.382, turn=0.0):
    """Signed distance to a five-pointed star of outer radius R, a point upwards (turned)."""
    sector = 2 * np.pi / 5
    th = np.arctan2(u, -v) - turn
    a = np.abs(np.mod(th + sector / 2, sector) - sector / 2)
    rho = np.hypot(u, v)
    px, py = rho * np.cos(a), rho * np.sin(a)
    bx, by = R * inner * np.cos(sector / 2), R * inner * np.sin(sector / 2)
    length = np.hypot(bx - R, by)
    return ((px - R) * by - py * (bx - R)) / length


class _Canvas:
    """An object's painting over a box of the crop at ss samples per pixel: premultiplied
    colour p and coverage a, each layer painted over the ones before."""

    def __init__(self, oy, ox, p, a, ss):
        self.oy, self.ox, self.ss, self.p, self.a = oy, ox, ss, p, a
        h, w = a.shape
        self.y = (oy + (np.arange(h, dtype=np.float32) + 0.5) / ss)[:, None]
        self.x = (ox + (np.arange(w, dtype=np.float32) + 0.5) / ss)[None, :]

    @classmethod
    def over(cls, img, y0, x0, y1, x1, ss=None):
        """A canvas over the box's part inside the crop, or None when none is."""
        H, W = img.shape[:2]
        y0, x0 = max(0, int(np.floor(y0))), max(0, int(np.floor(x0)))
        y1, x1 = min(H, int(np.ceil(y1))), min(W, int(np.ceil(x1)))
        if y1 <= y0 or x1 <= x0:
            return None
        if ss is None:
            room = SUB_BUDGET / float((y1 - y0) * (x1 - x0))
            ss = 4 if room >= 16 else 2 if room >= 4 else 1
        h, w = (y1 - y0) * ss, (x1 - x0) * ss
        return cls(y0, x0, np.zeros((h, w, 3), np.float32), np.zeros((h, w), np.float32), ss)

    def sub(self, y0, x0, y1, x1):
        """The part of this canvas inside a box (sharing its samples), or None."""
        h, w = self.a.shape
        ss = self.ss
        i0, i1 = max(0, int(np.floor((y0 - self.oy) * ss))), min(h, int(np.ceil((y1 - self.oy) * ss)))
        j0, j1 = max(0, int(np.floor((x0 - self.ox) * ss))), min(w, int(np.ceil((x1 - self.ox) * ss)))
        if i1 <= i0 or j1 <= j0:
            return None
        return _Canvas(self.oy + i0 / ss, self.ox + j0 / ss, self.p[i0:i1, j0:j1],
                       self.a[i0:i1, j0:j1], ss)

    def around(self, cy, cx, r):
        return self.sub(cy - r, cx - r, cy + r, cx + r)

    def frame(self, cy, cx, angle=0.0):
        """Sample coordinates (u along, v across) in a frame centred at (cy, cx), turned by angle."""
        c, s = np.float32(np.cos(angle)), np.float32(np.sin(angle))
        dy, dx = self.y - np.float32(cy), self.x - np.float32(cx)
        return dx * c + dy * s, dy * c - dx * s

    def cov(self, sd, soft=0.0):
        """Coverage of a signed distance: a ramp of one sample, or softer."""
        c = 0.5 - sd / np.float32(max(1.0 / self.ss, soft))
        np.maximum(c, 0.0, out=c)
        return np.minimum(c, 1.0, out=c)

    def paint(self, cov, colour):
        cov = np.broadcast_to(np.asarray(cov, np.float32), self.a.shape)
        colour = np.asarray(colour, np.float32)
        touched = cov > 0
        rows, cols = np.flatnonzero(touched.any(axis=1)), np.flatnonzero(touched.any(axis=0))
        if rows.size == 0:
            return
        # only the block the layer touches
        b = (slice(rows[0], rows[-1] + 1), slice(cols[0], cols[-1] + 1))
        c = cov[b]
        if colour.ndim == 3:
            colour = np.broadcast_to(colour, self.p.shape)[b]
        p, a = self.p[b], self.a[b]
        d = colour - p  # p + (colour - p) c: the layer over what is there
        d *= c[..., None]
        p += d
        a += (1.0 - a) * c

    def shade(self, f):
        """Scales the colour painted so far (light and shadow on the object)."""
        f = np.asarray(f, np.float32)
        self.p *= f[..., None] if f.ndim == 2 else f

    @classmethod
    def coarse(cls, fine, step):
        """A canvas over the same box as fine with a sample every step pixels, for large
        smooth layers; `underlay` brings it back."""
        h, w = fine.a.shape
        h, w = -(-h // (fine.ss * step)), -(-w // (fine.ss * step))
        c = cls(fine.oy, fine.ox, np.zeros((h, w, 3), np.float32), np.zeros((h, w), np.float32), 1)
        c.ss = 1.0 / step
        c.y = (fine.oy + (np.arange(h, dtype=np.float32) + 0.5) * step)[:, None]
        c.x = (fine.ox + (np.arange(w, dtype=np.float32) + 0.5) * step)[None, :]
        return c

    def underlay(self, coarse):
        """Takes a coarser painting over the same box as the bottom layer, enlarged bilinearly."""
        h, w = self.a.shape
        f = int(round(self.ss / coarse.ss))
        size = (coarse.a.shape[1] * f, coarse.a.shape[0] * f)

        def up(plane):
            if f == 1:
                return plane[:h, :w]
            im = Image.fromarray(np.ascontiguousarray(plane), "F").resize(size, Image.BILINEAR)
            return np.asarray(im)[:h, :w]
        for k in range(3):
            self.p[..., k] = up(coarse.p[..., k])
        self.a[:] = up(coarse.a)

    def strokes(self, draw_fn, q=4):
        """Coverage of shapes drawn with PIL at q (or the canvas's) samples per pixel (fewer
        will do for wide strokes); draw_fn(draw, to, q) gets to(y, x) mapping crop coordinates
        to the drawing's, and the samples per pixel."""
        h, w = self.a.shape
        q = max(q, self.ss)
        f = q // self.ss
        big = Image.new("L", (w * f, h * f), 0)

        def to(y, x):
            if np.ndim(y):  # arrays of points: a list of (x, y) pairs
                return list(zip(((x - self.ox) * q).tolist(), ((y - self.oy) * q).tolist()))
            return ((x - self.ox) * q, (y - self.oy) * q)
        draw_fn(ImageDraw.Draw(big), to, q)
        if f > 1:
            big = big.resize((w, h), Image.BOX)
        return np.asarray(big, dtype=np.float32) / 255.0

    def finish(self, img, keep, rng, soft=None, grain=None):
        """Reduces the painting to pixels, softens it, composites it over the crop and marks
        its pixels in keep."""
        if soft is None:
            soft = _optics(rng)
        if grain is None:
            grain = _logu(rng, 0.004, 0.04) if rng.random() < 0.3 else 0.0
        ss = self.ss
        rows, cols = np.flatnonzero(self.a.any(axis=1)), np.flatnonzero(self.a.any(axis=0))
        if rows.size == 0:
            return
        # the painted block and the reach of the softening, in pixels
        m = int(np.ceil(3 * soft)) + 1
        h, w = self.a.shape[0] // ss, self.a.shape[1] // ss
        i0, i1 = max(0, rows[0] // ss - m), min(h, rows[-1] // ss + 1 + m)
        j0, j1 = max(0, cols[0] // ss - m), min(w, cols[-1] // ss + 1 + m)
        h, w = i1 - i0, j1 - j0
        P = self.p[i0 * ss:i1 * ss, j0 * ss:j1 * ss]
        A = self.a[i0 * ss:i1 * ss, j0 * ss:j1 * ss]
        if ss > 1:
            P = P.reshape(h, ss, w, ss, 3).sum(axis=3).sum(axis=1) / (ss * ss)
            A = A.reshape(h, ss, w, ss).sum(axis=3).sum(axis=1) / (ss * ss)
        if soft >= 0.2:
            P = _blur(P, soft)
            A = _blur(A, soft)
        if grain > 0:
            n = grain * (rng.standard_normal((h, w, 1), dtype=np.float32)
                         + 0.4 * rng.standard_normal((h, w, 3), dtype=np.float32))
            P = np.clip(P + n * A[..., None], 0.0, A[..., None])
        y0, x0 = int(round(self.oy)) + i0, int(round(self.ox)) + j0
        region = img[y0:y0 + h, x0:x0 + w]
        region *= (1.0 - A)[..., None]
        region += P
        np.clip(region, 0.0, 1.0, out=region)
        keep[y0:y0 + h, x0:x0 + w] |= A > KEEP_ALPHA


def _blur(field, sigma):
    """Gaussian blur of an H x W (x C) array over its first two axes, borders repeated."""
    for axis in (0, 1):
        field = gaussian_filter1d(field, sigma, axis=axis, mode="nearest", truncate=3.0)
    return field


def _optics(rng):
    """Softening of an object: the lens and sensor, sometimes slightly out of focus."""
    return rng.uniform(0.3, 0.7) if rng.random() < 0.8 else rng.uniform(0.7, 1.8)


def _place(rng, H, W):
    """A point of the crop, a little away from its borders most of the time."""
    m = 0.1 if rng.random() < 0.8 else 0.0
    return rng.uniform(m, 1 - m) * H, rng.uniform(m, 1 - m) * W


# ---------------------------------------------------------------------------------------------
# Colours

SKIN = np.array([[0.96, 0.80, 0.70], [0.88, 0.66, 0.52], [0.74, 0.52, 0.38],
                 [0.55, 0.36, 0.24], [0.36, 0.23, 0.16], [0.24, 0.15, 0.11]], np.float32)
IRIS = np.array([[0.36, 0.21, 0.10], [0.20, 0.11, 0.05], [0.46, 0.34, 0.16], [0.30, 0.42, 0.24],
                 [0.30, 0.46, 0.64], [0.47, 0.52, 0.55], [0.08, 0.06, 0.05], [0.58, 0.40, 0.15],
                 [0.42, 0.52, 0.62]], np.float32)
ANIMAL_IRIS = np.array([[0.75, 0.70, 0.22], [0.80, 0.52, 0.14], [0.50, 0.62, 0.25],
                        [0.55, 0.70, 0.82], [0.62, 0.44, 0.20], [0.85, 0.80, 0.45]], np.float32)
FUR = np.array([[0.55, 0.40, 0.25], [0.30, 0.22, 0.15], [0.75, 0.65, 0.50], [0.12, 0.11, 0.10],
                [0.55, 0.55, 0.55], [0.85, 0.82, 0.78], [0.70, 0.45, 0.22]], np.float32)
HAIR = np.array([[0.05, 0.04, 0.03], [0.20, 0.12, 0.07], [0.40, 0.28, 0.15],
                 [0.62, 0.50, 0.32], [0.45, 0.20, 0.10]], np.float32)
DARK_GLOSS = np.array([[0.02, 0.02, 0.02], [0.05, 0.05, 0.06], [0.28, 0.02, 0.03],
                       [0.03, 0.05, 0.20], [0.02, 0.12, 0.06], [0.15, 0.08, 0.04],
                       [0.10, 0.02, 0.14]], np.float32)
SATURATED = np.array([[0.80, 0.05, 0.05], [0.95, 0.45, 0.02], [0.95, 0.80, 0.05],
                      [0.25, 0.65, 0.08], [0.40, 0.05, 0.35], [0.90, 0.35, 0.55],
                      [0.10, 0.30, 0.75], [0.55, 0.02, 0.08]], np.float32)


def _pick(rng, table, jitter=0.08):
    c = table[int(rng.integers(0, len(table)))] * rng.uniform(1 - jitter, 1 + jitter, 3)
    return np.clip(c, 0, 1).astype(np.float32)


def _skin(rng):
    t = rng.uniform(0, len(SKIN) - 1)
    i = int(t)
    c = SKIN[i] * (1 - (t - i)) + SKIN[min(i + 1, len(SKIN) - 1)] * (t - i)
    return np.clip(c * rng.uniform(0.94, 1.06, 3) * rng.uniform(0.7, 1.05), 0, 1).astype(np.float32)


def _light_tint(rng):
    """The colour of a reflected light: mostly white, sometimes sky blue or warm."""
    if rng.random() < 0.6:
        return np.ones(3, np.float32)
    return np.clip(rng.uniform(0.75, 1.0, 3) / 0.9, 0, 1).astype(np.float32)


def _lighting(cv, cy, cx, size, rng, amount):
    """A broad light gradient over an object, as a factor around 1."""
    a = rng.uniform(0, 2 * np.pi)
    u, _ = cv.frame(cy, cx, a)
    return 1.0 + amount * np.clip(u / size, -1.5, 1.5)


# ---------------------------------------------------------------------------------------------
# Eyes

def _eye_style(rng, R, animal=None):
    """Parameters an eye shares with its partner: shape, colours, gaze and light."""
    e = {"R": R, "animal": animal}
    e["width"] = rng.uniform(2.0, 2.7)
    closed = rng.random() < 0.2
    e["upper"] = rng.uniform(0.15, 0.6) if closed else rng.uniform(0.8, 1.15)
    e["lower"] = rng.uniform(0.5, 0.85)
    e["skew"] = rng.uniform(-0.15, 0.3)
    e["fs"] = 1.0 if rng.random() < 0.7 else rng.uniform(0.45, 0.95)  # seen from the side
    e["gaze"] = (rng.uniform(-0.6, 0.6), rng.uniform(-0.15, 0.2))
    e["iris"] = _pick(rng, IRIS, 0.15)
    e["iris2"] = np.clip(e["iris"] * rng.uniform(0.6, 1.5, 3), 0, 1)
    e["fibre"] = rng.uniform(0.1, 0.4)
    e["limbal"] = rng.uniform(0.3, 0.75)
    e["pupil"] = rng.uniform(0.28, 0.55)
    e["pupil_col"] = np.full(3, rng.uniform(0.0, 0.09), np.float32) * rng.uniform(0.8, 1.2, 3)
    e["sclera"] = np.clip(np.array([0.90, 0.87, 0.83]) * rng.uniform(0.6, 1.0)
                          * rng.uniform(0.94, 1.04, 3), 0, 1).astype(np.float32)
    e["skin"] = _skin(rng)
    e["lash"] = rng.uniform(0.25, 0.7) if rng.random() < 0.85 else 0.0
    e["lash_w"] = rng.uniform(0.04, 0.09)
    e["crease"] = rng.uniform(0.35, 0.8)
    e["socket"] = rng.uniform(0.05, 0.35)
    e["shadow"] = rng.uniform(0.2, 0.6)
    e["lights"] = _catchlights(rng)
    return e


def _catchlights(rng):
    """One or two reflections of the light on the cornea, offsets in iris radii (image axes)."""
    lights = []
    a = rng.uniform(-np.pi, 0) if rng.random() < 0.8 else rng.uniform(0, np.pi)
    for k in range(1 if rng.random() < 0.55 else 2):
        d = rng.uniform(0.15, 0.75) if rng.random() < 0.85 else rng.uniform(0.75, 1.05)
        if k == 1:  # a second light, often on the other side, dimmer and smaller
            a += rng.uniform(0.6 * np.pi, 1.4 * np.pi) if rng.random() < 0.6 else rng.uniform(-0.6, 0.6)
        lights.append({
            "at": (d * np.cos(a), d * np.sin(a)),
            "shape": rng.choice(["round", "round", "window", "bars", "ring"],
                                p=[0.4, 0.1, 0.25, 0.17, 0.08]),
            "size": rng.uniform(0.07, 0.28) * (0.6 if k else 1.0),
            "aspect": rng.uniform(0.6, 1.6),
            "turn": rng.uniform(-0.3, 0.3),
            "soft": rng.uniform(0.0, 0.35),
            "colour": _light_tint(rng) * (rng.uniform(0.85, 1.0) if k == 0 else rng.uniform(0.55, 1.0)),
        })
    return lights


def _eye_geometry(cv, cy, cx, angle, e, side):
    """Frame coordinates of an eye (u towards its inner corner) and the lids' outline."""
    R = e["R"]
    u, v = cv.frame(cy, cx, angle)
    u = u * side
    Wd = e["width"] * R
    t = np.clip(u / Wd, -1, 1)
    base = np.clip(1 - t * t, 0, 1)
    up = -e["upper"] * R * base ** 0.75 * (1 + e["skew"] * t)
    lo = e["lower"] * R * base ** 0.9 * (1 - 0.5 * e["skew"] * t)
    sd = np.maximum(np.maximum(up - v, v - lo), np.abs(u) - Wd)
    return u, v, t, up, lo, sd


def _catchlight_sd(cv, y, x, s, light, angle):
    lu, lv = cv.frame(y, x, angle + light["turn"])
    shape = light["shape"]
    if shape == "round":
        return _ellipse_sd(lu, lv, s * light["aspect"] ** 0.3, s / light["aspect"] ** 0.3)
    if shape == "ring":
        return np.abs(np.hypot(lu, lv) - s) - max(0.25 * s, 0.3)
    hw, hh = s * light["aspect"], s
    sd = _box_sd(lu, lv, hw, hh, 0.15 * s)
    if shape == "bars":  # a window with a cross of glazing bars
        bar = max(0.12 * s, 0.15)
        sd = np.maximum(sd, bar - np.minimum(np.abs(lu), np.abs(lv)))
    return sd


def _iris(cv, rng, e, ix, iy, cy, cx, angle, side, opening):
    """Iris with radial streaks, a darker limbal ring and the pupil, clipped by the lids."""
    R, fs = e["R"], e["fs"]
    u, v = cv.frame(cy, cx, angle)
    du, dv = (u * side - ix) / fs, v - iy
    r = np.sqrt(du * du + dv * dv) / R
    th = np.arctan2(dv, du)
    streak = np.zeros_like(r)
    for n in rng.integers(9, 70, 4):
        streak += np.cos(n * th + rng.uniform(0, 2 * np.pi) + rng.uniform(-4, 4) * r)
    p = e["pupil"]
    mix = _smoothstep(p, 1.0, r)[..., None]
    col = e["iris2"] * (1 - mix) + e["iris"] * mix
    f = (1 + e["fibre"] * 0.5 * streak) * (1 - e["limbal"] * _smoothstep(0.7, 1.02, r))
    f *= 1 + 0.25 * np.exp(-((r - p * 1.6) / 0.1) ** 2)  # the collarette
    cv.paint(cv.cov((r - 1) * R * min(fs, 1.0)) * opening, np.clip(col * f[..., None], 0, 1))
    if e["animal"] == "cat" and e.get("slit"):
        sd = _ellipse_sd(du * fs, dv, e["slit"] * R, 0.95 * R)
    else:
        sd = (r - p) * R * fs
    fade = 1 + 0.4 * np.clip(r / max(p, 1e-3), 0, 1)[..., None]
    cv.paint(cv.cov(sd, 0.08 * R) * opening, np.clip(e["pupil_col"] * fade, 0, 1))


def _eye(cv, rng, cy, cx, angle, e, side=1, surround=True):
    """A human (or cat's) eye centred at (cy, cx): skin, lids, sclera, iris, pupil, catchlights
    and lashes. side -1 mirrors it (the other eye of a face)."""
    R, fs = e["R"], e["fs"]
    Wd = e["width"] * R
    view = cv.around(cy, cx, max(1.9 * Wd, 3.3 * R) + 3)
    if view is None:
        return
    u, v, t, up, lo, sd = _eye_geometry(view, cy, cx, angle, e, side)
    skin = e["skin"]
    if surround:
        rim = _ellipse_sd(u, v + 0.3 * R, 1.75 * Wd, 2.9 * R)
        view.paint(view.cov(rim, 0.9 * R + 1), skin * _lighting(view, cy, cx, 3 * R, rng, 0.15)[..., None])
    # the socket under the brow and the crease of the upper lid are in shadow
    view.shade(1 - e["socket"] * np.exp(-((v + 1.1 * R) / (1.2 * R)) ** 2 - (u / (1.1 * Wd)) ** 2))
    crease = np.exp(-((v - up + e["crease"] * R) / (0.08 * R + 0.35)) ** 2)
    crease *= np.sqrt(np.clip(1 - t * t, 0, 1))
    view.shade(1 - 0.3 * crease)
    view.shade(1 - 0.45 * np.exp(-((v - up) / (0.1 * R + 0.35)) ** 2) * np.sqrt(np.clip(1 - t * t, 0, 1)))
    opening = view.cov(sd)
    # sclera: rounded by the eyeball, pink at the inner corner
    inner = _smoothstep(0.55, 1.0, t)[..., None]
    pink = np.clip(skin * np.array([1.05, 0.75, 0.72], np.float32), 0, 1)
    white = e["sclera"] * (1 - 0.35 * t * t)[..., None]
    view.paint(opening, white * (1 - inner) + pink * inner)
    # iris and pupil, looking where the pair looks
    ix = e["gaze"][0] * side * Wd * 0.45 + (1 - fs) * 0.5 * Wd * side
    iy = e["gaze"][1] * R + 0.05 * R
    ir = R + 1.5
    icy, icx = _to_img(cy, cx, angle, ix * side, iy)
    iv = view.sub(icy - ir, icx - ir * fs - 1, icy + ir, icx + ir * fs + 1) if abs(np.cos(angle)) > 0.9 \
        else view.around(icy, icx, ir)
    if iv is not None:
        io = iv.cov(_eye_geometry(iv, cy, cx, angle, e, side)[5])
        _iris(iv, rng, e, ix, iy, cy, cx, angle, side, io)
    # the upper lid's shadow over the eyeball
    view.shade(1 - opening * e["shadow"] * np.exp(-np.clip(v - up, 0, None) / (0.3 * R + 0.3)))
    # the wet lower rim catches a little light
    view.paint(opening * 0.35 * np.exp(-((lo - v) / (0.06 * R + 0.3)) ** 2), pink)
    for light in e["lights"]:
        s = max(light["size"] * R, 0.35)
        ly, lx = _to_img(icy, icx, 0.0, light["at"][0] * R * fs, light["at"][1] * R)
        lv = view.around(ly, lx, 2.2 * s * max(1.0, light["aspect"]) + 2)
        if lv is None:
            continue
        clip = lv.cov(_eye_geometry(lv, cy, cx, angle, e, side)[5])
        lsd = _catchlight_sd(lv, ly, lx, s, light, angle)
        lv.paint(lv.cov(lsd, light["soft"] * s) * clip, light["colour"])
    _lashes(view, rng, cy, cx, angle, e, side)


def _lashes(cv, rng, cy, cx, angle, e, side):
    """Thin dark curved strokes along the upper lid (and a few shorter along the lower one)."""
    if e["lash"] <= 0:
        return
    R, Wd = e["R"], e["width"] * e["R"]
    width = e["lash_w"] * R
    strength = min(1.0, width * 4 / 1.5)
    n = int(rng.integers(14, 36))
    colour = np.full(3, rng.uniform(0.02, 0.12), np.float32)

    def lid(tt, upper):
        b = max(0.0, 1 - tt * tt)
        if upper:
            return -e["upper"] * R * b ** 0.75 * (1 + e["skew"] * tt)
        return e["lower"] * R * b ** 0.9 * (1 - 0.5 * e["skew"] * tt)

    lines = []
    k = np.linspace(0, 1, 4)[None, :]
    for upper, count in ((True, n), (False, n // 3)):
        tt = np.sort(rng.uniform(-0.95, 0.9, count))[:, None]
        L = e["lash"] * R * (0.5 + 0.5 * (1 - tt * tt)) * (1.0 if upper else 0.45)
        L = L * rng.uniform(0.7, 1.2, (count, 1))
        out = -0.9 + 0.5 * tt + rng.uniform(-0.15, 0.15, (count, 1))  # fanning towards the outer corner
        uu = tt * Wd + out * L * k * 0.8
        vv = np.array([[lid(t, upper)] for t in tt[:, 0]]) + (-1 if upper else 1) * L * (k - 0.35 * k * k)
        lines.append(_to_img(cy, cx, angle, uu * side, vv))

    def draw(d, to, q):
        w = max(1, int(round(width * q)))
        for ys, xs in lines:
            for y, x in zip(ys, xs):
                d.line(to(y, x), fill=255, width=w, joint="curve")
    reach = e["upper"] * R + e["lash"] * R + 2
    ys, xs = _to_img(cy, cx, angle, np.array([-1.5, 1.5, -1.5, 1.5]) * Wd,
                     np.array([-reach, -reach, reach, reach]))
    band = cv.sub(ys.min(), xs.min(), ys.max(), xs.max())
    if band is not None:
        cov = band.strokes(draw, 4 if width < 1 else 2)
        band.paint(cov * strength * rng.uniform(0.7, 1.0), colour)


def _brow(cv, rng, cy, cx, angle, e, side, colour):
    """An eyebrow: a soft band along an arc above the eye and many short slanted hairs in it."""
    R, Wd = e["R"], e["width"] * e["R"]
    view = cv.around(cy - 1.8 * R, cx, 1.6 * Wd + 3)
    if view is None:
        return
    lift = rng.uniform(1.4, 2.1) * R
    thick = rng.uniform(0.25, 0.5) * R
    arch = rng.uniform(0.2, 0.5) * R
    u, v = view.frame(cy, cx, angle)
    t = u * side / (1.15 * Wd)

    def mid(tt):  # the brow's middle line, higher over the eye's outer half
        return -lift - arch * (1 - (tt + 0.2) ** 2)
    taper = np.clip(1.1 - 0.6 * (t + 0.3) ** 2, 0, 1)
    band = np.exp(-((v - mid(t)) / (thick * taper + 0.3)) ** 2)
    band *= _smoothstep(-1.15, -0.85, -t) * _smoothstep(-1.1, -0.8, t)
    strength = rng.uniform(0.3, 0.7)
    view.paint(band * strength * 0.6, colour)
    width = max(0.045 * R, 0.25)

    n = int(rng.integers(60, 140))
    tt = rng.uniform(-0.95, 1.05, n)
    v0 = mid(tt) + rng.normal(0, 0.45, n) * thick * np.maximum(0.2, 1.1 - 0.6 * (tt + 0.3) ** 2)
    length = thick * rng.uniform(1.2, 2.2, n)
    ya, xa = _to_img(cy, cx, angle, tt * 1.15 * Wd * side, v0 + 0.3 * length)
    yb, xb = _to_img(cy, cx, angle, (tt * 1.15 * Wd - 0.8 * length) * side, v0 - 0.2 * length)

    def draw(d, to, q):
        w = max(1, int(round(width * q)))
        for a0, a1 in zip(to(ya, xa), to(yb, xb)):
            d.line([a0, a1], fill=255, width=w)
    cov = view.strokes(draw, 4 if width < 1 else 2)
    view.paint(cov * min(1.0, width * 4) * strength, colour)


def _nose(cv, rng, cy, cx, angle, Wd, skin, fs):
    """The nose's lit tip and the shadow under it, the wings' creases and the nostrils (dark
    elongated openings)."""
    view = cv.around(cy, cx, 1.4 * Wd + 3)
    if view is None:
        return
    u, v = view.frame(cy, cx, angle)
    view.shade(1 + 0.2 * np.exp(-(u ** 2 + (v + 0.4 * Wd) ** 2) / (0.35 * Wd) ** 2))
    view.shade(1 - 0.25 * np.exp(-(u ** 2 / (0.6 * Wd) ** 2 + (v - 0.35 * Wd) ** 2 / (0.18 * Wd) ** 2)))
    dark = np.clip(skin * rng.uniform(0.12, 0.35) * np.array([1.0, 0.8, 0.75]), 0, 1).astype(np.float32)
    spread, tilt = rng.uniform(0.3, 0.45) * Wd * fs, rng.uniform(0.15, 0.5)
    a, b = rng.uniform(0.2, 0.32) * Wd * fs, rng.uniform(0.08, 0.14) * Wd
    for s in (-1, 1):
        # the crease of the nose's wing: an arc outside the nostril
        wu, wv = view.frame(*_to_img(cy, cx, angle, s * (spread + 0.25 * Wd * fs), -0.15 * Wd), angle)
        arc = np.exp(-((np.hypot(wu, wv) - 0.35 * Wd) / (0.05 * Wd + 0.3)) ** 2)
        arc *= _smoothstep(0, 0.2 * Wd, s * wu)
        view.shade(1 - 0.3 * arc)
        nu, nv = view.frame(*_to_img(cy, cx, angle, s * spread, 0.0), angle + s * tilt)
        view.paint(view.cov(_ellipse_sd(nu, nv, a, b), 0.12 * b), dark)


def _mouth(cv, rng, cy, cx, angle, Wd, skin, fs):
    """Lips and the dark line between them, darkest at the corners."""
    M = rng.uniform(1.1, 1.6) * Wd * fs
    view = cv.around(cy, cx, 1.3 * M + 3)
    if view is None:
        return
    u, v = view.frame(cy, cx, angle)
    t = np.clip(u / M, -1, 1)
    smile = rng.uniform(-0.1, 0.25) * Wd
    line = -smile * t * t
    lip = np.clip(skin * np.array([0.98, 0.66, 0.64]) * rng.uniform(0.7, 0.95), 0, 1).astype(np.float32)
    body = np.sqrt(np.clip(1 - t * t, 0, 1))
    dip = 1 - 0.3 * np.exp(-(u / (0.2 * M)) ** 2)  # the upper lip's bow
    upper = np.maximum(line - v - rng.uniform(0.2, 0.35) * Wd * body * dip, v - line)
    lower = np.maximum(v - line - rng.uniform(0.3, 0.5) * Wd * body, line - v)
    soft = 0.08 * Wd + 0.3
    view.paint(view.cov(upper, soft) * 0.85, lip * 0.88)
    view.paint(view.cov(lower, soft) * 0.85, lip)
    view.shade(1 + 0.2 * np.exp(-((v - line - 0.2 * Wd * body) / (0.07 * Wd + 0.3)) ** 2) * body)
    view.shade(1 - 0.3 * np.exp(-((v - line - 0.65 * Wd) / (0.12 * Wd + 0.3)) ** 2) * body)  # under the lip
    dark = np.clip(skin * rng.uniform(0.15, 0.35), 0, 1).astype(np.float32)
    width = rng.uniform(0.015, 0.045) * Wd + 0.2
    ends = _smoothstep(-1.08, -0.95, -np.abs(u / M))
    view.paint(view.cov(np.abs(v - line) - width * (0.6 + 0.8 * t * t), 0.02 * Wd) * ends, dark)
    for s in (-1, 1):  # the corners, small dark shadows pulled along the line
        cu, cv_ = view.frame(*_to_img(cy, cx, angle, s * M, -smile), angle - s * 0.3)
        corner = np.exp(-(cu / (0.18 * Wd + 0.4)) ** 2 - (cv_ / (0.06 * Wd + 0.35)) ** 2)
        view.paint(corner * rng.uniform(0.5, 0.9), dark)


def _head(cv, rng, oy, ox, angle, Wd, fs, skin, hair):
    """Head and neck around the eyes: a face narrowing to the chin, rounded by light and
    shadow, under a mass of hair (or none)."""
    u, v = cv.frame(oy, ox, angle)
    u = u / fs
    hw, top, chin = 4.4 * Wd, -4.6 * Wd, 7.8 * Wd
    taper = 1 - 0.32 * _smoothstep(1.5 * Wd, chin, v) ** 1.5
    cy_ = (top + chin) / 2
    sd = _ellipse_sd(u / taper, v - cy_, hw, (chin - top) / 2)
    hair_on = rng.random() < 0.8
    strands = _fur(u, v, 0.5 * Wd, rng) ** 2 if hair_on else None
    if hair_on:
        mass = _ellipse_sd(u, v - 0.3 * Wd, hw * rng.uniform(1.05, 1.25), 6.6 * Wd * rng.uniform(0.95, 1.1))
        cv.paint(cv.cov(mass, 0.2 * Wd + 0.5), hair * strands[..., None])
    if rng.random() < 0.6:  # the neck, in the head's shadow
        below = v - chin + 1.5 * Wd
        neck = np.maximum(np.abs(u) - 2.0 * Wd - 0.15 * np.maximum(below, 0), -below)
        fade = 0.75 - 0.25 * _smoothstep(0, 3 * Wd, below)
        cv.paint(cv.cov(neck, 0.3 * Wd) * _smoothstep(-6 * Wd, -4 * Wd, -below), skin * fade[..., None])
    light = _lighting(cv, oy, ox, 5 * Wd, rng, rng.uniform(0.05, 0.25))
    round_ = 1 - 0.4 * np.clip(np.abs(u / (hw * taper)), 0, 1.2) ** 4  # the face turns away at its sides
    cheeks = np.exp(-((np.abs(u) - 2.3 * Wd) ** 2 + (v - 2.6 * Wd) ** 2) / (1.3 * Wd) ** 2)
    col = skin * (light * round_)[..., None]
    col = col * (1 + 0.08 * cheeks[..., None] * np.array([0.6, -0.4, -0.4], np.float32))
    cv.paint(cv.cov(sd, rng.uniform(0.03, 0.2) * Wd + 0.5), np.clip(col, 0, 1))
    if hair_on and rng.random() < 0.85:  # the hairline over the forehead
        line = -2.4 * Wd * rng.uniform(0.9, 1.3) + 1.2 * Wd * (u / hw) ** 2
        line -= 3 * Wd * _smoothstep(0.75, 1.0, np.abs(u / hw))
        fringe = cv.cov(np.maximum(v - line, sd), 0.3 * Wd + 0.5)
        cv.paint(fringe, np.clip(hair * strands[..., None], 0, 1))


def draw_face(rng, img, K, keep):
    """A face, a pair of eyes or one eye at any scale: the iris from 2 pixels to several
    times the largest speck; placed so that an eye, the nose or the mouth is in the crop."""
    H, W = img.shape[:2]
    R = _feature(rng, K) / 2
    e = _eye_style(rng, R)
    Wd = e["width"] * R
    angle = rng.normal(0, 0.15) if rng.random() < 0.85 else rng.uniform(-0.9, 0.9)
    fs = e["fs"]
    E = 2.1 * Wd * fs
    e["width"] = max(1.4, e["width"] * fs ** 0.7)  # a face turned away narrows its eyes too
    focus = rng.choice(["eye", "eyes", "nose", "mouth"], p=[0.5, 0.2, 0.15, 0.15])
    fu, fv = {"eye": (E, 0.0), "eyes": (0.0, 0.0), "nose": (0.0, 3.1 * Wd), "mouth": (0.0, 4.8 * Wd)}[focus]
    py, px = _place(rng, H, W)
    oy, ox = _to_img(py, px, angle, -fu, -fv)  # the middle of the line between the eyes
    face = rng.random() < 0.75
    if face:  # the head from hair to neck
        us, vs = np.array([-5.7, 5.7, -5.7, 5.7]) * Wd, np.array([-7.2, -7.2, 13, 13]) * Wd
    else:
        us, vs = np.array([-1, 1, -1, 1]) * (E + 2.1 * Wd), np.array([-1, -1, 1, 1]) * 3.8 * R
    ys, xs = _to_img(oy, ox, angle, us, vs)
    box = (ys.min() - 4, xs.min() - 4, ys.max() + 4, xs.max() + 4)
    cv = _Canvas.over(img, *box)
    if cv is None:
        return
    skin = e["skin"]
    hair = _pick(rng, HAIR)
    if face:
        # the head is smooth: a sample every few pixels when it is large
        base = _Canvas.coarse(cv, max(1, min(4, int(Wd / 6))))
        _head(base, rng, oy, ox, angle, Wd, fs, skin, hair)
        cv.underlay(base)
    sides = (1,) if not face and focus == "eye" and rng.random() < 0.3 else (-1, 1)
    if not face:  # the skin around the eyes, fading into the photograph
        mid = E if len(sides) == 1 else 0.0
        u, v = cv.frame(*_to_img(oy, ox, angle, mid, -0.3 * R), angle)
        reach = (E if len(sides) == 2 else 0.0) + 1.9 * e["width"] * R
        cv.paint(cv.cov(_ellipse_sd(u, v, reach, 2.8 * R), 0.9 * R + 1),
                 skin * _lighting(cv, oy, ox, reach, rng, 0.15)[..., None])
    for side in sides:
        ey, ex = _to_img(oy, ox, angle, side * E, 0.0)
        _eye(cv, rng, ey, ex, angle, e, side, surround=False)
        if face:
            _brow(cv, rng, ey, ex, angle, e, side, hair)
    if face:
        ny, nx = _to_img(oy, ox, angle, 0.0, 3.1 * Wd)
        _nose(cv, rng, ny, nx, angle, Wd, skin, fs)
        my, mx = _to_img(oy, ox, angle, 0.0, 4.8 * Wd)
        _mouth(cv, rng, my, mx, angle, Wd, skin, fs)
    cv.finish(img, keep, rng)


def _fur(u, v, scale, rng):
    """Brightness of fur: a few wavy stripes across the hairs' direction, as a factor."""
    f = np.zeros(u.shape, np.float32)
    a0 = rng.uniform(0, np.pi)
    for _ in range(3):
        a = a0 + rng.normal(0, 0.3)
        along, across = u * np.cos(a) + v * np.sin(a), v * np.cos(a) - u * np.sin(a)
        f += np.sin(across / (scale * rng.uniform(0.04, 0.12) + 0.35)
                    + 2.5 * np.sin(along / (scale * rng.uniform(0.5, 1.0) + 1) + rng.uniform(0, 6)))
    return 1 + rng.uniform(0.03, 0.08) * f


def draw_animal_eyes(rng, img, K, keep):
    """Animal eyes: a dark round eye with a catchlight and little white (a dog, a seal, a
    bird), or a cat's large iris with a slit or round pupil, in fur."""
    H, W = img.shape[:2]
    R = _feature(rng, K) / 2
    kind = rng.choice(["dark", "cat", "bird"], p=[0.45, 0.35, 0.2])
    e = _eye_style(rng, R, kind)
    e["lash"] = 0.0
    e["width"] = rng.uniform(1.05, 1.35)
    e["upper"], e["lower"] = rng.uniform(0.85, 1.05), rng.uniform(0.85, 1.05)
    e["skew"] = rng.uniform(-0.1, 0.1)
    e["socket"], e["shadow"] = rng.uniform(0.0, 0.2), rng.uniform(0.1, 0.4)
    # Around small eyes, fur of a dust's grey would make a featureless dark blob of a speck's size.
    e["skin"] = _pick(rng, FUR if R >= 4 else FUR[FUR.max(axis=1) > 0.3], 0.12)
    e["sclera"] = np.clip(e["skin"] * 0.5 + 0.2, 0, 1).astype(np.float32)
    if kind == "dark":
        e["iris"] = np.clip(np.array([0.12, 0.07, 0.04]) * rng.uniform(0.3, 1.6), 0, 1).astype(np.float32)
        e["iris2"] = e["iris"] * 0.6
        e["pupil"], e["limbal"] = rng.uniform(0.6, 0.85), 0.3
        e["gaze"] = (0.0, 0.0)
        e["width"] = 1.02
    else:
        e["iris"] = _pick(rng, ANIMAL_IRIS, 0.1)
        e["iris2"] = np.clip(e["iris"] * rng.uniform(0.7, 1.3, 3), 0, 1)
        e["gaze"] = (rng.uniform(-0.1, 0.1), 0.0)
        e["pupil"] = rng.uniform(0.25, 0.8)
        if kind == "cat" and rng.random() < 0.6:
            e["slit"] = rng.uniform(0.04, 0.3)
    for light in e["lights"]:
        light["at"] = (light["at"][0] * 0.8, light["at"][1] * 0.8)
    angle = rng.normal(0, 0.2)
    pair = rng.random() < 0.5
    E = rng.uniform(1.8, 3.2) * R
    py, px = _place(rng, H, W)
    reach = (E if pair else 0) + 4 * R + 4
    cv = _Canvas.over(img, py - reach, px - reach, py + reach, px + reach)
    if cv is None:
        return
    u, v = cv.frame(py, px, angle)
    fur = e["skin"]
    sd = _ellipse_sd(u, v, 0.8 * reach, 0.8 * reach * rng.uniform(0.6, 0.9))
    cv.paint(cv.cov(sd, 0.3 * reach), fur * _fur(u, v, R, rng)[..., None])
    for side in ((-1, 1) if pair else (1,)):
        ey, ex = _to_img(py, px, angle, side * E if pair else 0.0, 0.0)
        if kind == "bird" or kind == "dark":
            # a ring of bare skin or fur around the eye
            eu, ev = cv.frame(ey, ex, angle)
            ring = _pick(rng, FUR if kind == "dark" else SATURATED, 0.1) * 0.6
            cv.paint(cv.cov(_ellipse_sd(eu, ev, 1.25 * R, 1.2 * R), 0.1 * R), ring)
        _eye(cv, rng, ey, ex, angle, e, side, surround=False)
        # the dark rim of an animal's lids
        view = cv.around(ey, ex, 1.6 * e["width"] * R + 2)
        if view is not None:
            sdv = _eye_geometry(view, ey, ex, angle, e, side)[5]
            view.paint(view.cov(np.abs(sdv + 0.02 * R) - (0.06 * R + 0.2), 0.05 * R) * 0.8,
                       np.full(3, rng.uniform(0.02, 0.1), np.float32))
    cv.finish(img, keep, rng)


def draw_toy_eyes(rng, img, K, keep):
    """Eyes of toys, dolls, plush animals and drawings: a white disc or oval with a black pupil
    anywhere in it, often against its rim, a white glint on the pupil, sometimes a dark outline;
    or a glossy black bead of an eye. On a plastic, painted or plush body of any colour."""
    H, W = img.shape[:2]
    R = _feature(rng, K) / 2
    bead = rng.random() < 0.25
    aspect = rng.uniform(0.6, 1.5)
    pair = rng.random() < 0.7
    E = rng.uniform(1.2, 2.6) * R * max(aspect, 1.0)
    angle = rng.normal(0, 0.25)
    py, px = _place(rng, H, W)
    reach = (E if pair else 0) + 3 * R * max(aspect, 1 / aspect) + 4
    cv = _Canvas.over(img, py - reach, px - reach, py + reach, px + reach)
    if cv is None:
        return
    u, v = cv.frame(py, px, angle)
    body = _pick(rng, SATURATED if rng.random() < 0.5 else FUR, 0.15)
    shading = _lighting(cv, py, px, reach, rng, rng.uniform(0.05, 0.3))[..., None]
    if rng.random() < 0.3:
        shading = shading * _fur(u, v, R, rng)[..., None]
    sd = _ellipse_sd(u, v, 0.85 * reach, 0.85 * reach * rng.uniform(0.6, 0.95))
    cv.paint(cv.cov(sd, 0.2 * reach), np.clip(body * shading, 0, 1))
    white = np.clip(np.full(3, rng.uniform(0.82, 1.0)) * rng.uniform(0.95, 1.03, 3), 0, 1)
    dark = np.full(3, rng.uniform(0.0, 0.12), np.float32) * rng.uniform(0.8, 1.2, 3)
    outline = rng.uniform(0.06, 0.16) * R if rng.random() < 0.35 else 0.0
    pupil = rng.uniform(0.3, 0.75)
    # Where the pupils look, in the sclera's radii: against the rim in about half of the toys.
    look = rng.uniform(-np.pi, np.pi)
    reach_out = rng.uniform(0.7, 1.0) - pupil if rng.random() < 0.5 else rng.uniform(0, 0.4) * (1 - pupil)
    glint = rng.random() < 0.7
    for side in ((-1, 1) if pair else (1,)):
        ey, ex = _to_img(py, px, angle, side * E if pair else 0.0, 0.0)
        view = cv.around(ey, ex, 1.6 * R * max(aspect, 1.0) + 3)
        if view is None:
            continue
        eu, ev = view.frame(ey, ex, angle)
        a, b = R * aspect, R
        if bead:
            light_dir = (np.cos(look), np.sin(look))
            _sphere(view, rng, ey, ex, R, _pick(rng, DARK_GLOSS, 0.1), "sharp", light_dir)
            continue
        eye_sd = _ellipse_sd(eu, ev, a, b)
        if outline > 0:
            view.paint(view.cov(_ellipse_sd(eu, ev, a + outline, b + outline)), dark)
        inside = view.cov(eye_sd)
        view.paint(inside, white * (1 - 0.12 * np.clip(ev / b, -1, 1) ** 2)[..., None])
        pu, pv = reach_out * np.cos(look) * a, reach_out * np.sin(look) * b
        pr = pupil * min(a, b)
        psd = _ellipse_sd(eu - pu, ev - pv, pr, pr * rng.uniform(0.85, 1.15))
        view.paint(view.cov(psd) * inside, dark)
        if glint:
            gy, gx = _to_img(ey, ex, angle, pu - 0.35 * pr, pv - 0.35 * pr)
            gu, gv = view.frame(gy, gx, angle)
            gs = max(pr * rng.uniform(0.15, 0.35), 0.4)
            view.paint(view.cov(_ellipse_sd(gu, gv, gs, gs)) * inside, _light_tint(rng))
    cv.finish(img, keep, rng)


# ---------------------------------------------------------------------------------------------
# Flags and stars

FLAG_BLUE = np.array([0.10, 0.14, 0.38], np.float32)
FLAG_RED = np.array([0.70, 0.10, 0.15], np.float32)
CLOTH_WHITE = np.array([0.93, 0.92, 0.90], np.float32)


def _wave(rng, cy, cx, angle, size):
    """A flag waving in the wind: a function giving a canvas's cloth coordinates and the light
    on the folds, and the folds' amplitude."""
    amp = rng.uniform(0.0, 0.06) * size
    lam = rng.uniform(0.4, 1.2) * size
    ph = rng.uniform(0, 2 * np.pi)
    shine = rng.uniform(0.0, 0.3) * (amp > 0.01 * size)

    def cloth(cv):
        u, v = cv.frame(cy, cx, angle)
        return u, v + amp * np.sin(2 * np.pi * u / lam + ph), 1 + shine * np.cos(2 * np.pi * u / lam + ph)
    return cloth, amp


def _star_grid(u, v, rs, sx, sy, nc, nr, stagger):
    """Signed distance to a grid of stars (nr rows, staggered rows one star shorter)."""
    j = np.clip(np.floor(v / sy), 0, nr - 1)
    off = (j % 2) * sx / 2 if stagger else 0
    i = np.clip(np.floor((u - off) / sx), 0, nc - 1 - ((j % 2) if stagger else 0))
    return _star_sd(u - off - (i + 0.5) * sx, v - (j + 0.5) * sy, rs)


def draw_flag(rng, img, K, keep):
    """A flag with white stars on a blue canton beside stripes, an emblem of one or a few
    large stars, a ring of stars, or stars scattered on a dark cloth."""
    H, W = img.shape[:2]
    rs = _feature(rng, K, 2.2) / 2
    kind = rng.choice(["canton", "emblem", "ring", "scatter"], p=[0.45, 0.25, 0.1, 0.2])
    angle = rng.normal(0, 0.12) if rng.random() < 0.85 else rng.uniform(-0.8, 0.8)
    py, px = _place(rng, H, W)
    if kind == "canton":
        sx = rs * rng.uniform(2.6, 3.6)
        sy = sx * rng.uniform(0.7, 0.95)
        nc, nr = int(rng.integers(5, 12)), int(rng.integers(4, 10))
        cw, ch = nc * sx, nr * sy
        fw, fh = cw * rng.uniform(1.8, 2.6), ch * rng.uniform(1.6, 2.0)
        # the canton's corner near the chosen point, the flag reaching right and down from it
        oy, ox = py - rng.uniform(0.2, 0.8) * ch, px - rng.uniform(0.2, 0.8) * cw
        cv = _Canvas.over(img, min(oy, oy + fh) - fh - 4, ox - fw - 4, oy + 2 * fh + 4, ox + 2 * fw + 4)
        if cv is None:
            return
        cloth, amp = _wave(rng, oy, ox, angle, fw)
        u, v, light = cloth(cv)
        outside = _box_sd(u - fw / 2, v - fh / 2, fw / 2, fh / 2)
        sh = fh / int(rng.choice([7, 9, 11, 13]))
        stripe = np.abs(np.mod(v, 2 * sh) - sh) - sh / 2  # < 0 on the red stripes
        red, blue = _pick(rng, FLAG_RED[None], 0.1), _pick(rng, FLAG_BLUE[None], 0.15)
        white = _pick(rng, CLOTH_WHITE[None], 0.04)
        edge = cv.cov(outside)
        cv.paint(edge, white * light[..., None])
        cv.paint(edge * cv.cov(-stripe), red * light[..., None])
        canton = _box_sd(u - cw / 2, v - ch / 2, cw / 2, ch / 2)
        cv.paint(cv.cov(canton) * edge, blue * light[..., None])
        stagger = rng.random() < 0.7
        ys, xs = _to_img(oy, ox, angle, np.array([0, cw, 0, cw]), np.array([0, 0, ch, ch]))
        view = cv.sub(ys.min() - amp - 2, xs.min() - amp - 2, ys.max() + amp + 2, xs.max() + amp + 2)
        if view is not None:  # the stars, only where the canton is
            u, v, light = cloth(view)
            canton = _box_sd(u - cw / 2, v - ch / 2, cw / 2, ch / 2)
            stars = _star_grid(u, v, rs, sx, sy, nc, nr, stagger)
            view.paint(view.cov(np.maximum(stars, canton)), white * light[..., None])
    else:
        field = _pick(rng, np.concatenate([FLAG_BLUE[None], FLAG_RED[None], DARK_GLOSS,
                                           np.array([[0.1, 0.45, 0.2]], np.float32)]), 0.15)
        star = CLOTH_WHITE if rng.random() < 0.6 else _pick(rng, np.array(
            [[0.98, 0.85, 0.1], [0.95, 0.95, 0.9], [0.85, 0.1, 0.1], [0.95, 0.6, 0.1]], np.float32), 0.05)
        if kind == "emblem":
            rs *= rng.uniform(1.0, 2.0)
            centres = [(0.0, 0.0)] + [(rng.uniform(-4, 4) * rs, rng.uniform(-3, 3) * rs)
                                      for _ in range(int(rng.integers(0, 4)))]
            sizes = [rs] + [rs * rng.uniform(0.3, 0.6) for _ in centres[1:]]
        elif kind == "ring":
            rr = rs * rng.uniform(4, 6.5)
            n = int(rng.choice([8, 10, 12, 12]))
            centres = [(rr * np.cos(2 * np.pi * k / n), rr * np.sin(2 * np.pi * k / n)) for k in range(n)]
            sizes = [rs] * n
        else:
            n = int(rng.integers(5, 30))
            spread = rs * rng.uniform(6, 14)
            centres = [(rng.uniform(-1, 1) * spread, rng.uniform(-1, 1) * spread) for _ in range(n)]
            sizes = [rs * _logu(rng, 0.25, 1.0) for _ in range(n)]
        reach = max(max(abs(a), abs(b)) for a, b in centres) + 2 * rs + 4
        fw, fh = reach * rng.uniform(1.0, 2.0), reach * rng.uniform(0.8, 1.4)
        cv = _Canvas.over(img, py - fh - 4, px - fw - 4, py + fh + 4, px + fw + 4)
        if cv is None:
            return
        cloth, amp = _wave(rng, py, px, angle, 2 * fw)
        u, v, light = cloth(cv)
        corner = rng.uniform(0, 0.3) * fh
        cv.paint(cv.cov(_box_sd(u, v, fw, fh, corner)), field * light[..., None])
        turn = rng.uniform(-0.3, 0.3) if kind == "scatter" else 0.0
        for (a, b), s in zip(centres, sizes):  # each star in a window of its own
            view = cv.around(*_to_img(py, px, angle, a, b), 1.2 * s + amp + 2)
            if view is None:
                continue
            u, v, light = cloth(view)
            on = view.cov(_box_sd(u, v, fw, fh, corner))
            view.paint(view.cov(_star_sd(u - a, v - b, s, turn=turn)) * on, star * light[..., None])
    cv.finish(img, keep, rng)


# ---------------------------------------------------------------------------------------------
# Glossy surfaces, spheres, fruit

def _highlight(rng, size):
    """A specular highlight's shape: a window's reflection (sometimes with glazing bars and
    bent by the surface), a long thin streak (straight or curved, tapering), or a round dot;
    and how far it reaches from its centre."""
    kind = rng.choice(["window", "streak", "dot"], p=[0.4, 0.35, 0.25])
    h = {"kind": kind, "size": size}
    if kind == "window":
        h.update(aspect=_logu(rng, 0.4, 2.5), bend=rng.uniform(-0.3, 0.3), corner=rng.uniform(0, 0.3),
                 bars=rng.random() < 0.4)
        return h, size * max(1.0, h["aspect"]) * 1.5 + 2
    if kind == "streak":
        h.update(length=size * rng.uniform(3, 12), width=max(0.4, _logu(rng, 0.4, 3.0) * min(size, 8) / 4))
        h["bend"] = rng.uniform(-1, 1) / max(h["length"], 1) if rng.random() < 0.6 else 0.0
        return h, h["length"] + 2
    h["aspect"] = rng.uniform(0.7, 1.0)
    return h, size + 2


def _highlight_sd(cv, h, cy, cx, angle):
    u, v = cv.frame(cy, cx, angle)
    size = h["size"]
    if h["kind"] == "window":
        v = v - h["bend"] * u * u / max(size, 1)  # bent by the curvature
        sd = _box_sd(u, v, size * h["aspect"], size, h["corner"] * size)
        if h["bars"]:
            sd = np.maximum(sd, max(0.1 * size, 0.3) - np.minimum(np.abs(u), np.abs(v)))
        return sd
    if h["kind"] == "streak":
        length = h["length"]
        taper = np.sqrt(np.maximum(1 - (u / length) ** 2, 0))
        return np.maximum(np.abs(v - h["bend"] * u * u) - h["width"] * taper, np.abs(u) - length)
    return _ellipse_sd(u, v, size, size * h["aspect"])


def draw_glossy(rng, img, K, keep):
    """A dark glossy surface (a helmet, a car's body, a lacquered box) with smooth shading and
    sharp highlights: window reflections, streaks and dots."""
    H, W = img.shape[:2]
    py, px = _place(rng, H, W)
    size = rng.uniform(0.3, 0.9) * min(H, W)
    a, b = size, size * rng.uniform(0.5, 1.0)
    angle = rng.uniform(-np.pi, np.pi)
    cv = _Canvas.over(img, py - a - 4, px - a - 4, py + a + 4, px + a + 4)
    if cv is None:
        return
    base = _Canvas.coarse(cv, 2 if size > 80 else 1)  # the body is smooth
    u, v = base.frame(py, px, angle)
    rect = rng.random() < 0.4
    sd = _box_sd(u, v, a, b, rng.uniform(0.2, 0.8) * b) if rect else _ellipse_sd(u, v, a, b)
    body = base.cov(sd, rng.uniform(0.0, 1.5))
    colour = _pick(rng, DARK_GLOSS, 0.2) * rng.uniform(0.6, 1.8)
    # shading of a bulging surface: a broad lobe of light and darker rims
    la = rng.uniform(-np.pi, np.pi)
    lu, lv = np.cos(la) * 0.5, np.sin(la) * 0.5
    r2 = (u / a - lu) ** 2 + (v / b - lv) ** 2
    shade = 0.5 + rng.uniform(0.3, 1.2) * np.exp(-r2 / rng.uniform(0.1, 0.5))
    sheen = rng.uniform(0.0, 0.15) * np.exp(-r2 / 0.02)
    base.paint(body, np.clip(colour * shade[..., None] + sheen[..., None], 0, 1))
    cv.underlay(base)
    for _ in range(int(rng.integers(2, 8))):
        hs = _feature(rng, K, 1.0, 0.5)
        hy, hx = py + rng.uniform(-0.7, 0.7) * b, px + rng.uniform(-0.7, 0.7) * a
        h, reach = _highlight(rng, hs)
        turn, soft = angle + rng.normal(0, 0.3), rng.uniform(0.0, 0.25) * hs
        light = _light_tint(rng) * rng.uniform(0.6, 1.0)
        view = cv.around(hy, hx, reach + soft + 2)
        if view is None:
            continue
        inside = view.a.copy()  # on the body only
        view.paint(view.cov(_highlight_sd(view, h, hy, hx, turn), soft) * inside, light)
    cv.finish(img, keep, rng)


def _sphere(cv, rng, cy, cx, r, colour, gloss, light_dir):
    """A shaded sphere (a bead, a ball, a fruit, a sweet) with its specular reflection and a
    soft shadow beneath."""
    view = cv.around(cy, cx, 1.5 * r + 3)
    if view is None:
        return
    u, v = view.frame(cy, cx)
    lx, ly = light_dir
    # the cast shadow, opposite the light
    shadow = _ellipse_sd(u + lx * 0.25 * r, v - ly * 0.1 * r - 0.25 * r, 1.1 * r, 1.0 * r)
    view.paint(view.cov(shadow, 0.3 * r + 0.5)
               * rng.uniform(0.2, 0.5), np.zeros(3, np.float32))
    rho2 = (u * u + v * v) / (r * r)
    nz = np.sqrt(np.clip(1 - rho2, 0, 1))
    diffuse = np.clip((u / r) * lx + (v / r) * ly + nz * 0.6, 0, None)
    rim = 0.15 * np.clip(rho2, 0, 1) ** 4
    col = colour * (0.25 + 0.8 * diffuse)[..., None] + rim[..., None] * colour
    view.paint(view.cov((np.sqrt(rho2) - 1) * r), np.clip(col, 0, 1))
    hx, hy = cx + lx * r * rng.uniform(0.3, 0.55), cy + ly * r * rng.uniform(0.3, 0.55)
    hs = r * rng.uniform(0.08, 0.25)
    disc = view.cov((np.sqrt(rho2) - 1) * r)
    if gloss == "soft":
        g = np.exp(-((view.x - hx) ** 2 + (view.y - hy) ** 2) / (2 * (hs * 1.4) ** 2))
        view.paint(g * disc * rng.uniform(0.4, 0.9), _light_tint(rng))
        hs *= 0.4
    if rng.random() < 0.4:
        light = {"shape": rng.choice(["window", "bars"]), "aspect": rng.uniform(0.6, 1.5), "turn": 0.0}
        sd = _catchlight_sd(view, hy, hx, max(hs, 0.4), light, rng.uniform(-0.5, 0.5))
    else:
        hu, hv = view.frame(hy, hx, rng.uniform(0, np.pi))
        sd = _ellipse_sd(hu, hv, max(hs, 0.4) * rng.uniform(1.0, 1.8), max(hs, 0.4))
    view.paint(view.cov(sd, rng.uniform(0, 0.3) * hs) * disc, _light_tint(rng) * rng.uniform(0.75, 1.0))


def draw_spheres(rng, img, K, keep):
    """Fruit and sweets (saturated spheres with soft bright highlights) or glossy dark beads
    in a row, each with its reflection."""
    H, W = img.shape[:2]
    fruit = rng.random() < 0.55
    r = _feature(rng, K, 1.5) / 2 * (rng.uniform(1.0, 3.0) if fruit else 1.0)
    light_dir = (np.cos(la := rng.uniform(-np.pi, 0)), np.sin(la))
    py, px = _place(rng, H, W)
    n = int(rng.integers(1, 9))
    if fruit:
        centres = [(py + rng.normal(0, 1.2) * r, px + rng.normal(0, 1.5) * r) for _ in range(n)]
    else:
        step, a = rng.uniform(2.0, 2.6) * r, rng.uniform(0, np.pi)
        bend = rng.uniform(-0.02, 0.02) / max(r, 1)
        centres = [(py + k * step * np.sin(a) + bend * (k * step) ** 2, px + k * step * np.cos(a))
                   for k in range(n * 2)]
    ys, xs = [c[0] for c in centres], [c[1] for c in centres]
    m = 2 * r + 4
    cv = _Canvas.over(img, min(ys) - m, min(xs) - m, max(ys) + m, max(xs) + m)
    if cv is None:
        return
    colour = _pick(rng, SATURATED if fruit else DARK_GLOSS, 0.15)
    for cy, cx in sorted(centres):
        if fruit and rng.random() < 0.5:
            colour = _pick(rng, SATURATED, 0.15)
        _sphere(cv, rng, cy, cx, r * (rng.uniform(0.8, 1.15) if fruit else 1.0),
                colour, "soft" if fruit else "sharp", light_dir)
    cv.finish(img, keep, rng)


# ---------------------------------------------------------------------------------------------
# Text, handwriting, music

FONT_GLOBS = ("/usr/share/fonts/truetype/dejavu/DejaVu*.ttf", "/usr/share/fonts/truetype/quicksand/*.ttf",
              "/usr/share/fonts/opentype/mathjax/MathJax_Main-*.otf",
              "/usr/share/fonts/opentype/mathjax/MathJax_SansSerif-*.otf",
              "/usr/share/fonts/opentype/mathjax/MathJax_Typewriter-*.otf")
FONT_FILES = sorted(f for g in FONT_GLOBS for f in glob.glob(g) if "MathTeX" not in f)
ACCENTED = "éèàüöäçñîôâ"
SYLLABLES = ("th", "an", "in", "er", "on", "it", "is", "ij", "ji", "le", "de", "ti", "qu", "ou",
             "ing", "ill", "mi", "li", "pi", "bi", "jo", "ja", "st", "ch", "re", "na", "ve", "ul",
             "a", "e", "i", "o", "u", "y", "s", "t", "n", "r", "l", "m", "k", "g", "h", "f", "w")
_fonts = {}


def _font(path, px):
    key = (path, px)
    if key not in _fonts:
        if len(_fonts) > 256:
            _fonts.clear()
        _fonts[key] = ImageFont.truetype(path, px)
    return _fonts[key]


def _has_accents(path):
    """Whether a font draws the accented letters (a missing glyph draws the same box)."""
    key = ("accents", path)
    if key not in _fonts:
        f = _font(path, 32)
        missing = f.getmask("\uffff").getbbox()
        _fonts[key] = all(f.getmask(c).getbbox() != missing for c in ACCENTED)
    return _fonts[key]


def _x_height(path):
    """The height of an x as a share of the font's size."""
    key = ("x", path)
    if key not in _fonts:
        box = _font(path, 100).getbbox("x")
        _fonts[key] = max(0.3, (box[3] - box[1]) / 100.0)
    return _fonts[key]


def _words(rng, n, accents):
    out = []
    for _ in range(n):
        w = "".join(SYLLABLES[int(i)] for i in rng.integers(0, len(SYLLABLES), int(rng.integers(1, 5))))
        if accents and rng.random() < 0.15:
            k = int(rng.integers(0, len(w)))
            w = w[:k] + ACCENTED[int(rng.integers(0, len(ACCENTED)))] + w[k + 1:]
        if rng.random() < 0.12:
            w = w.capitalize()
        if rng.random() < 0.05:
            w = str(int(rng.integers(0, 2000)))
        if rng.random() < 0.15:
            w += rng.choice([".", ".", ",", ":", ";", "!", "?", "..."])
        out.append(w)
    return " ".join(out)


def _paper_and_ink(rng):
    """Dark print on light paper or light letters on a dark sign."""
    if rng.random() < 0.65:
        paper = np.clip(rng.uniform(0.75, 0.97) * rng.uniform(0.94, 1.0, 3), 0, 1)
        ink = np.clip(rng.uniform(0.0, 0.25) * rng.uniform(0.6, 1.4, 3), 0, 1)
        if rng.random() < 0.2:
            ink = _pick(rng, SATURATED) * 0.7
    else:
        paper = np.clip(_pick(rng, DARK_GLOSS) * rng.uniform(0.8, 3.0), 0, 1)
        ink = np.clip(rng.uniform(0.75, 1.0) * rng.uniform(0.85, 1.0, 3), 0, 1)
    return paper.astype(np.float32), ink.astype(np.float32)


def _ink_on(img, cv, rng):
    """Ink that stands out from the crop under the canvas: dark on light content, light on dark."""
    y0, x0 = int(round(cv.oy)), int(round(cv.ox))
    h, w = cv.a.shape[0] // cv.ss, cv.a.shape[1] // cv.ss
    light = float(img[y0:y0 + h, x0:x0 + w].mean()) > 0.45
    level = rng.uniform(0.0, 0.2) if light else rng.uniform(0.8, 1.0)
    return np.clip(level * rng.uniform(0.85, 1.15, 3), 0, 1).astype(np.float32)


def _sheet(cv, rng, cy, cx, angle, hw, hh, paper):
    """The paper or sign under text: a rectangle, often larger than the crop."""
    u, v = cv.frame(cy, cx, angle)
    sd = _box_sd(u, v, hw, hh, rng.uniform(0, 0.1) * hh)
    cv.paint(cv.cov(sd, rng.uniform(0, 1.0)), paper * _lighting(cv, cy, cx, hw + hh, rng, 0.1)[..., None])


def draw_text(rng, img, K, keep):
    """Lines of printed text from the system's fonts, the x-height from 3 pixels up to several
    times the largest speck: dots of i and j, full stops, colons and accents."""
    if not FONT_FILES:
        return
    H, W = img.shape[:2]
    xh = _feature(rng, K, 3.0, 0.65)
    path = FONT_FILES[int(rng.integers(0, len(FONT_FILES)))]
    px = max(4, int(round(xh / _x_height(path))))
    q = 4 if px < 10 else 2  # PIL's glyphs are smooth already; tiny ones need more samples
    font = _font(path, px * q)
    lines = int(rng.integers(1, 7))
    chars = int(max(W, H) / (0.5 * px)) + 2
    text = [_words(rng, max(1, chars // 5), _has_accents(path))[:chars] for _ in range(lines)]
    lead = px * rng.uniform(1.15, 1.7)
    th, tw = int(lead * lines + px) + 4, int(max(font.getlength(t) for t in text) / q) + 8
    big = Image.new("L", (tw * q, th * q), 0)
    d = ImageDraw.Draw(big)
    for k, t in enumerate(text):
        d.text((4 * q, (2 + k * lead) * q), t, fill=255, font=font)
    angle = rng.normal(0, 4) if rng.random() < 0.85 else rng.uniform(-90, 90)
    big = big.rotate(angle, resample=Image.BILINEAR, expand=True)
    bh, bw = big.size[1] // q, big.size[0] // q
    cover = np.asarray(big, np.float32)[:bh * q, :bw * q].reshape(bh, q, bw, q).mean(axis=(1, 3)) / 255
    y0 = int(rng.integers(-bh // 2, max(1, H - bh // 2)))
    x0 = int(rng.integers(-bw // 3, max(1, W - bw // 2)))
    margin = int(px) + 4
    cv = _Canvas.over(img, y0 - margin, x0 - margin, y0 + bh + margin, x0 + bw + margin, ss=1)
    if cv is None:
        return
    paper, ink = _paper_and_ink(rng)
    if rng.random() < 0.7:
        _sheet(cv, rng, y0 + bh / 2, x0 + bw / 2, -np.radians(angle), bw / 2 + margin * rng.uniform(0.5, 3),
               bh / 2 + margin * rng.uniform(0.5, 3), paper)
    else:
        ink = _ink_on(img, cv, rng)
    h, w = cv.a.shape
    oy, ox = int(cv.oy) - y0, int(cv.ox) - x0
    pad = np.zeros((h, w), np.float32)
    ys, xs = max(0, -oy), max(0, -ox)
    ye, xe = min(h, bh - oy), min(w, bw - ox)
    if ye > ys and xe > xs:
        pad[ys:ye, xs:xe] = cover[oy + ys:oy + ye, ox + xs:ox + xe]
    cv.paint(pad * rng.uniform(0.8, 1.0), ink)
    cv.finish(img, keep, rng, soft=_optics(rng) * 0.8)


# Joined handwritten letters as points the pen passes, x across the letter (0 to 1), y in
# x-heights up from the baseline (negative: up); "dot" letters get a dot above them.
PEN_LETTERS = {
    "n": ((0.0, -0.2), (0.15, -1.0), (0.2, 0.0), (0.45, -1.0), (0.7, -0.9), (0.8, 0.0), (1.0, -0.2)),
    "u": ((0.0, -0.6), (0.1, -1.0), (0.15, -0.1), (0.45, 0.0), (0.7, -1.0), (0.75, 0.0), (1.0, -0.2)),
    "o": ((0.0, -0.6), (0.5, -1.0), (0.15, -0.5), (0.45, 0.0), (0.75, -0.5), (0.5, -1.0), (1.0, -0.8)),
    "e": ((0.0, -0.2), (0.6, -0.5), (0.55, -1.0), (0.15, -0.6), (0.4, 0.0), (1.0, -0.2)),
    "l": ((0.0, -0.2), (0.65, -1.4), (0.5, -2.1), (0.2, -1.5), (0.35, 0.0), (1.0, -0.2)),
    "i": ((0.0, -0.2), (0.4, -1.0), (0.35, 0.0), (1.0, -0.3)),
    "g": ((0.0, -0.6), (0.6, -1.0), (0.15, -0.6), (0.5, -0.1), (0.75, -1.0), (0.75, 0.9), (0.3, 1.0),
          (0.45, 0.2), (1.0, -0.2)),
    "t": ((0.0, -0.2), (0.45, -1.8), (0.4, 0.0), (1.0, -0.3)),
}
PEN_DOTTED = ("i",)


def _pen_path(rng, xh, letters):
    """A pen's path through a word of joined handwriting, in pixels from the word's start on
    its baseline, and the word's length and the dots over its letters."""
    pts, dots = [], []
    x = 0.0
    slant = rng.uniform(-0.1, 0.45)
    names = list(PEN_LETTERS)
    for _ in range(letters):
        name = names[int(rng.integers(0, len(names)))]
        wdt = xh * rng.uniform(0.55, 1.0)
        tall = rng.uniform(0.85, 1.15)
        for fx, fy in PEN_LETTERS[name]:
            y = fy * xh * tall + rng.normal(0, 0.04 * xh)
            pts.append((x + fx * wdt - slant * y, y))
        if name in PEN_DOTTED:
            y = -xh * rng.uniform(1.4, 1.8)
            dots.append((x + 0.4 * wdt - slant * y, y))
        x += wdt
    return np.array(pts, np.float32), x, dots


def _smooth_path(pts, n=6):
    """Catmull-Rom interpolation through the points, n steps between two."""
    p = np.concatenate([pts[:1], pts, pts[-1:]])
    p0, p1, p2, p3 = (p[k:len(p) - 3 + k, None, :] for k in range(4))
    t = np.linspace(0, 1, n, endpoint=False, dtype=np.float32)[None, :, None]
    out = 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t
                 + (3 * p1 - p0 - 3 * p2 + p3) * t ** 3)
    return np.concatenate([out.reshape(-1, 2), p[-2:-1]])


def draw_handwriting(rng, img, K, keep):
    """Lines of joined handwriting with a pen of varying width, dots over some letters,
    crossed strokes and full stops."""
    H, W = img.shape[:2]
    xh = _feature(rng, K, 3.0, 0.5)
    pen = max(0.35, xh * rng.uniform(0.06, 0.16))
    nib = rng.uniform(0, np.pi) if rng.random() < 0.4 else None
    angle = rng.normal(0, 0.08)
    lead = xh * rng.uniform(2.8, 4.0)
    py, px = _place(rng, H, W)
    oy, ox = py - rng.uniform(0, 2) * lead, px - rng.uniform(0, 0.7) * W
    lines = int(rng.integers(1, 5))
    cv = _Canvas.over(img, oy - 3 * xh, ox - 4, oy + lines * lead + 2 * xh, ox + 1.3 * W + 4)
    if cv is None:
        return
    strokes, dots = [], []
    for line in range(lines):
        x = 0.0
        while x < W * 1.1:
            letters = int(rng.integers(1, 9))
            path, length, over = _pen_path(rng, xh, letters)
            path = _smooth_path(path)
            path[:, 0] += x
            path[:, 1] += line * lead
            strokes.append(path)
            dots += [(x + du, line * lead + dv) for du, dv in over]  # dots of i
            if rng.random() < 0.3:  # a full stop
                dots.append((x + length + xh * 0.3, line * lead))
            x += length + xh * rng.uniform(0.8, 1.6)

    def draw(d, to, q):
        for path in strokes:
            ys, xs = _to_img(oy, ox, angle, path[:, 0], path[:, 1])
            pts = to(ys, xs)
            if nib is None:  # a round pen of even width
                widths = np.full(len(pts) - 1, pen)
            else:  # a broad nib: thin along its edge, wide across it
                a = np.arctan2(np.diff(ys), np.diff(xs))
                widths = pen * (0.35 + 0.9 * np.abs(np.sin(a - nib)))
            widths = np.maximum(1, np.round(widths * q)).astype(int)
            start = 0
            for i in range(1, len(widths) + 1):  # runs of one width as joined lines
                if i == len(widths) or widths[i] != widths[start]:
                    d.line(pts[start:i + 1], fill=255, width=int(widths[start]), joint="curve")
                    start = i
        for u, v in dots:
            y, x_ = _to_img(oy, ox, angle, u, v)
            cx, cy = to(y, x_)
            r = max(0.5, pen * rng.uniform(0.6, 1.2) * q)
            d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=255)
    cover = cv.strokes(draw) * min(1.0, pen * 4)
    paper, ink = _paper_and_ink(rng)
    if rng.random() < 0.6:
        m = xh * rng.uniform(1.5, 6)
        sy, sx = _to_img(oy, ox, angle, 0.6 * W, (lines - 1) * lead / 2)
        _sheet(cv, rng, sy, sx, angle, 0.6 * W + m, (lines - 1) * lead / 2 + 2 * xh + m, paper)
        if paper.mean() > 0.5 and rng.random() < 0.5:  # blue ink on paper
            ink = np.clip(np.array([0.05, 0.1, 0.45]) * rng.uniform(0.5, 1.5, 3), 0, 1).astype(np.float32)
    else:
        ink = _ink_on(img, cv, rng)
    cv.paint(cover, ink)
    cv.finish(img, keep, rng)


def draw_music(rng, img, K, keep):
    """Printed music: staves of five lines with filled and open note heads, stems, beams,
    and dots after notes."""
    H, W = img.shape[:2]
    sp = _feature(rng, K, 2.0, 0.4)  # the distance between staff lines
    angle = rng.normal(0, 0.04)
    py, px = _place(rng, H, W)
    oy, ox = py - 2 * sp, 0.0
    staves = int(rng.integers(1, 4))
    gap = sp * rng.uniform(8, 12)
    cv = _Canvas.over(img, oy - 6 * sp, -4, oy + staves * gap + 6 * sp, W + 4)
    if cv is None:
        return
    line_w = max(0.25, sp * rng.uniform(0.08, 0.14))
    notes = []
    for s in range(staves):
        x = sp * rng.uniform(1, 3)
        while x < W:
            notes.append((x, s * gap + sp * 0.5 * int(rng.integers(-3, 12)), rng.random() < 0.75,
                          rng.random() < 0.15, s * gap))
            x += sp * rng.uniform(2.5, 5)

    t = np.linspace(0, 2 * np.pi, 24, endpoint=False)
    c, s_ = np.cos(-0.35), np.sin(-0.35)

    def head(x, y, a, b):  # a note head: an ellipse turned up to the right
        eu, ev = a * np.cos(t), b * np.sin(t)
        return _to_img(oy, ox, angle, x + eu * c - ev * s_, y + eu * s_ + ev * c)

    def draw(d, to, q):
        lw = max(1, int(round(line_w * q)))
        for x, y, filled, dotted, top in notes:
            d.polygon(to(*head(x, y, 0.62 * sp, 0.45 * sp)), fill=255)
            if not filled:  # an open head: the hole, before the staff lines cross it
                d.polygon(to(*head(x, y, 0.62 * sp - 1.3 * line_w, 0.45 * sp - 2 * line_w)), fill=0)
        for s in range(staves):
            for k in range(5):
                a = to(*_to_img(oy, ox, angle, 0.0, s * gap + k * sp))
                b = to(*_to_img(oy, ox, angle, float(W), s * gap + k * sp))
                d.line([a, b], fill=255, width=lw)
        for x, y, filled, dotted, top in notes:
            up = y > top + 2 * sp
            sx = x + (0.58 * sp if up else -0.58 * sp)
            a = to(*_to_img(oy, ox, angle, sx, y))
            b = to(*_to_img(oy, ox, angle, sx, y + (-3.5 * sp if up else 3.5 * sp)))
            d.line([a, b], fill=255, width=max(1, int(round(line_w * 1.2 * q))))
            if dotted:
                cx, cy = to(*_to_img(oy, ox, angle, x + 1.1 * sp, y - 0.25 * sp))
                r = 0.2 * sp * q
                d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=255)
    cover = cv.strokes(draw, 4 if sp < 8 else 2) * min(1.0, line_w * 4)
    paper, ink = _paper_and_ink(rng)
    if rng.random() < 0.8:
        _sheet(cv, rng, oy + staves * gap / 2, W / 2, angle, W, staves * gap / 2 + 6 * sp, paper)
    else:
        ink = _ink_on(img, cv, rng)
    cv.paint(cover, ink)
    cv.finish(img, keep, rng)


# ---------------------------------------------------------------------------------------------
# Buttons, rivets, screws, dot patterns

METALS = np.array([[0.62, 0.62, 0.64], [0.45, 0.45, 0.47], [0.72, 0.60, 0.35], [0.55, 0.38, 0.25],
                   [0.30, 0.31, 0.33]], np.float32)
BUTTONS = np.array([[0.05, 0.05, 0.05], [0.35, 0.22, 0.12], [0.88, 0.86, 0.80], [0.60, 0.08, 0.08],
                    [0.08, 0.10, 0.30], [0.80, 0.75, 0.70]], np.float32)


def _grid(u, v, pu, pv, hexagonal, n_u=None, n_v=None):
    """Local coordinates in the nearest cell of a grid of pitch (pu, pv), rows shifted by half
    a pitch when hexagonal, and whether the cell is within n_u x n_v cells."""
    j = np.round(v / pv)
    off = (np.mod(j, 2) * pu / 2) if hexagonal else 0.0
    i = np.round((u - off) / pu)
    ok = np.ones(u.shape, bool)
    if n_u is not None:
        ok &= (i >= 0) & (i < n_u)
    if n_v is not None:
        ok &= (j >= 0) & (j < n_v)
    return u - off - i * pu, v - j * pv, ok


def _dome(cv, lu, lv, ok, r, metal, light_dir, shadow=True):
    """Rows of shaded domes (rivets, round buttons) in grid coordinates."""
    lx, ly = light_dir
    if shadow:
        sd = np.where(ok, _ellipse_sd(lu + lx * 0.25 * r, lv + ly * 0.25 * r, 1.1 * r, 1.1 * r), 1e3)
        cv.paint(cv.cov(sd, 0.3 * r + 0.3) * 0.5, np.zeros(3, np.float32))
    rho2 = (lu * lu + lv * lv) / (r * r)
    nz = np.sqrt(np.clip(1 - rho2, 0, 1))
    diffuse = np.clip((lu / r) * lx + (lv / r) * ly + nz * 0.7, 0, None)
    glint = np.exp(-((lu / r - 0.45 * lx) ** 2 + (lv / r - 0.45 * ly) ** 2) / 0.03)
    col = metal * (0.25 + 0.75 * diffuse)[..., None] + 0.8 * glint[..., None]
    disc = np.where(ok, cv.cov((np.sqrt(rho2) - 1) * r), 0)
    cv.paint(disc, np.clip(col, 0, 1))
    return disc


def draw_hardware(rng, img, K, keep):
    """Rivets in rows on a metal plate, coat buttons with holes in a column, or screws with a
    slot or cross."""
    H, W = img.shape[:2]
    kind = rng.choice(["rivets", "buttons", "screws"], p=[0.4, 0.35, 0.25])
    r = _feature(rng, K, 1.2, 0.5) / 2 * (1.6 if kind == "buttons" else 1.0)
    angle = rng.normal(0, 0.1) if rng.random() < 0.7 else rng.uniform(-np.pi, np.pi)
    la = rng.uniform(-np.pi, 0)
    light_dir = (np.cos(la), np.sin(la))
    py, px = _place(rng, H, W)
    pitch = r * rng.uniform(2.6, 6.0)
    nu = int(rng.integers(2, 14)) if kind != "buttons" else 1
    nv = int(rng.integers(1, 4)) if kind == "rivets" else int(rng.integers(1, 7))
    if kind == "buttons":
        nu, nv = nv, 1
    reach = max(nu, nv) * pitch + 3 * r + 4
    cv = _Canvas.over(img, py - reach, px - reach, py + reach, px + reach)
    if cv is None:
        return
    u, v = cv.frame(py, px, angle)
    if rng.random() < 0.6:  # the plate or cloth they sit on
        base = _pick(rng, METALS if kind != "buttons" else FUR, 0.1)
        hw = (nu - 0.5) * pitch / 2 + rng.uniform(1.5, 4) * r
        hh = (nv - 0.5) * pitch / 2 + rng.uniform(1.5, 4) * r
        plate = cv.cov(_box_sd(u - (nu - 1) * pitch / 2, v - (nv - 1) * pitch / 2, hw, hh, r))
        brushed = 1 + 0.05 * np.sin(v * rng.uniform(0.5, 3)) * np.sin(u * 0.05 + v * 1.3)
        cv.paint(plate, base * (brushed * _lighting(cv, py, px, reach, rng, 0.2))[..., None])
    lu, lv, ok = _grid(u, v, pitch, pitch * rng.uniform(0.8, 1.2), False, nu, nv)
    if kind == "buttons":
        colour = _pick(rng, BUTTONS, 0.1)
        disc = _dome(cv, lu, lv, ok, r, colour, light_dir)
        # the raised rim around a flat middle with two or four holes
        cv.shade(1 - 0.35 * disc * np.exp(-((np.hypot(lu, lv) - 0.72 * r) / (0.08 * r + 0.2)) ** 2))
        holes = 2 if rng.random() < 0.4 else 4
        hr, ho = max(0.09 * r, 0.3), 0.22 * r
        for k in range(holes):
            a = np.pi * 2 * k / holes + (np.pi / 4 if holes == 4 else 0)
            hole = _ellipse_sd(lu - ho * np.cos(a), lv - ho * np.sin(a), hr, hr)
            cv.paint(cv.cov(hole) * disc, colour * 0.2)
    else:
        metal = _pick(rng, METALS, 0.1)
        disc = _dome(cv, lu, lv, ok, r, metal, light_dir)
        if kind == "screws":
            t = rng.uniform(0, np.pi)
            su, sv = lu * np.cos(t) + lv * np.sin(t), -lu * np.sin(t) + lv * np.cos(t)
            w = max(0.09 * r, 0.2)
            slot = np.abs(sv) - w if rng.random() < 0.5 else np.minimum(np.abs(sv), np.abs(su)) - w
            slot = np.maximum(slot, np.hypot(su, sv) - 0.75 * r)
            cv.paint(cv.cov(slot) * disc, metal * 0.15)
    cv.finish(img, keep, rng)


def draw_dots(rng, img, K, keep):
    """A regular pattern of dots: a printed halftone, perforated metal, or a grid of LEDs."""
    H, W = img.shape[:2]
    kind = rng.choice(["halftone", "perforated", "leds"], p=[0.4, 0.3, 0.3])
    pitch = _feature(rng, K, 2.2, 0.4)
    angle = rng.choice([np.radians(15), np.radians(45), np.radians(75), 0.0]) + rng.normal(0, 0.03)
    py, px = _place(rng, H, W)
    hw, hh = rng.uniform(0.2, 0.7) * W, rng.uniform(0.2, 0.7) * H
    cv = _Canvas.over(img, py - hh - 3, px - hw - 3, py + hh + 3, px + hw + 3)
    if cv is None:
        return
    u, v = cv.frame(py, px, 0.0)
    region = cv.cov(_box_sd(u, v, hw, hh, rng.uniform(0, 0.3) * min(hw, hh)), rng.uniform(0, 2))
    gu, gv = cv.frame(py, px, angle)
    lu, lv, _ = _grid(gu, gv, pitch, pitch, kind == "perforated")
    d = np.hypot(lu, lv)
    if kind == "halftone":
        paper, ink = _paper_and_ink(rng)
        tone = np.sin(u / (hw + 1) * rng.uniform(1, 4) + rng.uniform(0, 6))
        tone = 0.5 + 0.45 * tone * np.cos(v / (hh + 1) * rng.uniform(1, 3))
        cv.paint(region, paper)
        cv.paint(cv.cov(d - 0.5 * pitch * np.sqrt(tone) * 1.1) * region, ink)
    elif kind == "perforated":
        metal = _pick(rng, METALS, 0.1)
        cv.paint(region, metal * _lighting(cv, py, px, hw, rng, 0.25)[..., None])
        behind = np.full(3, rng.uniform(0.0, 0.15), np.float32) if rng.random() < 0.75 else \
            np.full(3, rng.uniform(0.8, 1.0), np.float32)
        cv.paint(cv.cov(d - pitch * rng.uniform(0.2, 0.38)) * region, behind)
    else:
        cv.paint(region, np.full(3, rng.uniform(0.01, 0.08), np.float32))
        colour = _pick(rng, np.array([[1.0, 0.15, 0.05], [0.2, 1.0, 0.3], [1.0, 0.7, 0.1], [1.0, 1.0, 1.0],
                                      [0.3, 0.5, 1.0]], np.float32), 0.05)
        i, j = np.round(gu / pitch), np.round(gv / pitch)
        # which LEDs are lit: a coarse hash of the cell, blocks of lit cells like characters
        lit = np.mod(np.floor(i / 3) * 7 + np.floor(j / 4) * 13 + i * j * rng.integers(1, 5), 3) < 1.5
        rl = pitch * rng.uniform(0.2, 0.38)
        glow = np.exp(-(d / (rl * 1.3)) ** 2) * lit * region
        cv.paint(glow * 0.4, colour)
        cv.paint(cv.cov(d - rl) * region, np.where(lit[..., None], colour, colour * 0.12))
    cv.finish(img, keep, rng)


# ---------------------------------------------------------------------------------------------

KINDS = (
    (draw_face, 0.30),
    (draw_animal_eyes, 0.10),
    (draw_toy_eyes, 0.05),
    (draw_flag, 0.11),
    (draw_glossy, 0.09),
    (draw_spheres, 0.08),
    (draw_text, 0.12),
    (draw_handwriting, 0.06),
    (draw_music, 0.03),
    (draw_hardware, 0.06),
    (draw_dots, 0.05),
)


def _dilate(mask, r):
    """Grows a boolean mask by r pixels (a square's reach: a margin is all it is)."""
    rows = mask.copy()
    for k in range(1, r + 1):
        rows[k:] |= mask[:-k]
        rows[:-k] |= mask[k:]
    out = rows.copy()
    for k in range(1, r + 1):
        out[:, k:] |= rows[:, :-k]
        out[:, :-k] |= rows[:, k:]
    return out


def draw_keepers(rng, img, K, count=None, kinds=None):
    """Draws count things to keep (by default 1 to 3) into the clean crop img (H x W x 3 float32
    in [0, 1], changed in place) for the dirt factor K, and returns the keep map: H x W float32,
    1 on each object's visible pixels and KEEP_MARGIN pixels around them, 0 elsewhere.

    kinds: the drawing functions to choose from (by default all, by their shares)."""
    H, W = img.shape[:2]
    keep = np.zeros((H, W), bool)
    table = KINDS if kinds is None else [(f, 1.0) for f in kinds]
    p = np.array([w for _, w in table], np.float64)
    p /= p.sum()
    if count is None:
        count = int(rng.integers(1, 4))
    for _ in range(count):
        table[int(rng.choice(len(table), p=p))][0](rng, img, K, keep)
    return _dilate(keep, KEEP_MARGIN).astype(np.float32)
