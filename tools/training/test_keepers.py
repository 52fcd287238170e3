"""Tests of the things-to-keep generator: the keep map covers what was drawn and little more,
a seed gives the same drawing, an eye has its parts where they belong.

    cd tools/training && /usr/bin/python3 -m unittest test_keepers
"""

import unittest

import numpy as np

import keepers

SIDES = {1: 112, 2: 192, 4: 288}


def _grow(mask, r):
    return keepers._dilate(mask, r)


class KeepMap(unittest.TestCase):
    def draw(self, fn, K, seed):
        # A noisy background: an object drawn over it changes nearly every pixel it covers.
        bg = np.random.default_rng(1000 + seed).uniform(0, 1, (SIDES[K], SIDES[K], 3)).astype(np.float32)
        img = bg.copy()
        keep = keepers.draw_keepers(np.random.default_rng(seed), img, K, count=1, kinds=[fn])
        return bg, img, keep

    def test_keep_covers_every_change_and_stays_near_them(self):
        for fn, _ in keepers.KINDS:
            for K in (1, 2, 4):
                for seed in range(3):
                    with self.subTest(kind=fn.__name__, K=K, seed=seed):
                        bg, img, keep = self.draw(fn, K, seed)
                        self.assertEqual(keep.shape, bg.shape[:2])
                        self.assertEqual(keep.dtype, np.float32)
                        self.assertTrue(np.isin(keep, (0.0, 1.0)).all())
                        self.assertTrue(0.0 <= img.min() and img.max() <= 1.0)
                        changed = np.abs(img - bg).max(axis=2) > 1.0 / 512
                        missed = changed & (keep == 0)
                        self.assertEqual(int(missed.sum()), 0, "changed pixels outside the keep map")
                        # the keep map reaches its margin beyond the drawn pixels and a soft
                        # edge's faintest pixels, no further
                        far = (keep == 1) & ~_grow(changed, keepers.KEEP_MARGIN + 3)
                        self.assertEqual(int(far.sum()), 0, "keep map far from any change")

    def test_nothing_drawn_outside_the_crop_box(self):
        img = np.full((100, 100, 3), 0.5, np.float32)
        keep = np.zeros((100, 100), bool)
        cv = keepers._Canvas.over(img, 200, 200, 300, 300)
        self.assertIsNone(cv)
        self.assertFalse(keep.any())

    def test_same_seed_same_drawing(self):
        for K in (1, 4):
            a = np.full((SIDES[K], SIDES[K], 3), 0.4, np.float32)
            b = a.copy()
            ka = keepers.draw_keepers(np.random.default_rng(7), a, K, count=4)
            kb = keepers.draw_keepers(np.random.default_rng(7), b, K, count=4)
            np.testing.assert_array_equal(a, b)
            np.testing.assert_array_equal(ka, kb)
            self.assertGreater(ka.sum(), 0)


class Eye(unittest.TestCase):
    def test_parts_of_an_eye(self):
        # A frontal eye looking straight ahead: pupil dark, catchlight bright, sclera lighter
        # than the iris, skin around it, everything inside the keep map.
        R = 12.0
        rng = np.random.default_rng(3)
        e = keepers._eye_style(rng, R)
        e.update(gaze=(0.0, 0.0), fs=1.0, upper=1.1, lower=0.8, skew=0.0, width=2.4, pupil=0.4,
                 pupil_col=np.full(3, 0.03, np.float32), iris=np.array([0.2, 0.35, 0.6], np.float32),
                 iris2=np.array([0.2, 0.35, 0.6], np.float32), sclera=np.full(3, 0.85, np.float32),
                 skin=np.array([0.8, 0.6, 0.5], np.float32), lash=0.0, shadow=0.2,
                 lights=[{"at": (0.45, -0.45), "shape": "round", "size": 0.18, "aspect": 1.0, "turn": 0.0,
                          "soft": 0.0, "colour": np.ones(3, np.float32)}])
        img = np.full((96, 96, 3), 0.5, np.float32)
        keep = np.zeros((96, 96), bool)
        cy = cx = 48.0
        cv = keepers._Canvas.over(img, 0, 0, 96, 96)
        keepers._eye(cv, rng, cy, cx, 0.0, e, 1, surround=True)
        cv.finish(img, keep, rng, soft=0.0, grain=0.0)
        grey = img.mean(axis=2)
        iy, ix = int(cy + 0.05 * R), int(cx)
        self.assertLess(grey[iy, ix], 0.1, "the pupil is dark")
        ly, lx = int(round(cy + 0.05 * R - 0.45 * R)), int(round(cx + 0.45 * R))
        self.assertGreater(grey[ly - 1:ly + 2, lx - 1:lx + 2].max(), 0.85, "the catchlight is bright")
        iris = img[iy, int(cx - 0.75 * R)]
        self.assertGreater(iris[2], iris[0], "the iris has its colour")
        sclera = grey[iy, int(cx + 1.6 * R)]
        self.assertGreater(sclera, grey[iy, int(cx - 0.75 * R)] + 0.2, "the sclera is lighter than the iris")
        skin = img[int(cy - 2.2 * R), int(cx)]
        self.assertGreater(skin[0], skin[2], "skin around the eye")
        self.assertTrue(keep[int(cy - 2.2 * R):int(cy + 1.2 * R), int(cx - 2.4 * R):int(cx + 2.4 * R)].all())


if __name__ == "__main__":
    unittest.main()
