#pragma once
// The outline mend measured by evaluate_dirt --composition hybrid (the engine does not apply it):
// how a tiled run with a negative factor would bring back the detail the reduction removed, at a
// pixel of a model whose output has a mask channel. Where the mask is weakly open the model's
// colours are a small change to the detail, which all comes back; where it is strongly open the
// model's own fill at its resolution replaces the pixel, as the detail there is the dirt's own edge
// and would otherwise stay as a ring around every removed speck; a linear mix between. The gate on
// the size of the removed detail (largest over the colour channels) limits the fill to edges as
// sharp as a speck's, so that fine real texture under an open mask keeps its detail; the gate on
// the size of the model's own change limits it to where the model moves the colours far.
// tools/training/train.py (fill_share) trains the dirt network through the same rule; the
// defaults are the form stage 10 and stage 11 were trained with.

#include <algorithm>

struct DetailMend {
  float maskOpen = 0.5f;  // at or below this enlarged, unclamped mask all the detail comes back
  float maskFull = 1.0f;  // at or above it none (when the gate is fully open)
  float gateLow = 0.0f;   // removed detail at or below this size comes back whatever the mask
  float gateHigh = 0.0f;  // at or above it the mask alone decides; gateHigh <= gateLow: no gate
  // The gate reads the largest removed detail of the pixel's block of the reduction (a speck's
  // faint edge pixels go with its sharp ones) instead of the pixel's own.
  bool gateOnBlock = false;
  int gateBlockReach = 0;  // with gateOnBlock or gateOnChange: the blocks this many around count
  // The gate reads the size of the model's own change at its resolution instead of the removed
  // detail: per block of the reduction (one pixel of the model's output), the largest over the
  // colour channels of |colours - input| times the mask clamped to [0, 1], the largest of the
  // block and the gateBlockReach blocks around. A sharp speck moves the colours by tens of levels;
  // the gate keeps texture only where the network moves it less (stage 7 does not).
  bool gateOnChange = false;
  // With gateOnChange: the gate reads that change against the largest removed detail of the
  // pixel's own block (at least one level), so that a change as large as the texture under it
  // does not open it.
  bool gateRelative = false;
  // 0 or more: the mask the share reads is the larger of the pixel's enlarged mask and the model's
  // mask over the pixel's block and the blocks this many around (a margin around the dirt); below
  // 0: the pixel's enlarged mask alone.
  int maskBlockReach = -1;
};

// Of the colours at a pixel, the share that is the model's own fill (the rest is the tile plus
// the model's enlarged change): m is the enlarged, unclamped mask, detail the largest absolute
// removed detail over the colour channels.
inline float detailMendFillShare(const DetailMend& form, float m, float detail) {
  const float byMask =
      std::min(1.0f, std::max(0.0f, (m - form.maskOpen) / (form.maskFull - form.maskOpen)));
  if (form.gateHigh <= form.gateLow) return byMask;
  const float byDetail =
      std::min(1.0f, std::max(0.0f, (detail - form.gateLow) / (form.gateHigh - form.gateLow)));
  return byMask * byDetail;
}
