#pragma once
// The outline mend of a tiled run with a negative factor. Such a run reduces each tile, runs the
// model on it, enlarges the model's output and takes the residual of the reduction back out,
// which brings back all the detail finer than the factor. Inside a sharp speck that detail is the
// speck's own edge: brought back unchanged it leaves a dark ring with a light halo around every
// removed speck. With a model whose output carries a mask (a fourth channel), the mend brings
// back only part of the detail where the mask opens strongly: there the model's own fill at its
// resolution takes its place. Where the mask is weakly open all the detail comes back; the gate
// limits the fill to where the model moves the colours as far as a speck's (or, in the forms the
// evaluation tool measures besides, to removed detail as sharp as a speck's edge).
//
// The rule lives here alone: the facade's tiled run applies it tile by tile, the evaluation tool
// (tools/evaluate_dirt.h) over a whole photograph, and training (tools/training/train.py,
// fill_share) follows the same share.
#include <algorithm>
#include <optional>

#include "NNInference/image_template.h"

struct DetailMend {
  float maskOpen = 0.5f;  // at or below this enlarged, unclamped mask all the detail comes back
  float maskFull = 1.0f;  // at or above it none (when the gate is fully open)
  float gateLow = 0.0f;   // a gate reading at or below this brings all the detail back
  float gateHigh = 0.0f;  // at or above it the mask alone decides; gateHigh <= gateLow: no gate
  // The gate reads the largest removed detail of the pixel's block of the reduction (a speck's
  // faint edge pixels go with its sharp ones) instead of the pixel's own.
  bool gateOnBlock = false;
  int gateBlockReach = 0;  // with gateOnBlock or gateOnChange: the blocks this many around count
  // The gate reads the size of the model's own change at its resolution instead of the removed
  // detail: per block of the reduction (one pixel of the model's output), the largest over the
  // colour channels of |colours - input| times the mask clamped to [0, 1], the largest of the
  // block and the gateBlockReach blocks around. A sharp speck moves the colours by tens of levels.
  bool gateOnChange = false;
  // With gateOnChange: the gate reads that change against the largest removed detail of the
  // pixel's own block (at least one level), so that a change as large as the texture under it
  // does not open it.
  bool gateRelative = false;
  // 0 or more: the mask the share reads is the larger of the pixel's enlarged mask and the model's
  // mask over the pixel's block and the blocks this many around (a margin around the dirt); below
  // 0: the pixel's enlarged mask alone.
  int maskBlockReach = -1;
  // At factor 4 and more ("Coarse dirt"), when coarseGateHigh > coarseGateLow, the gate runs from
  // these instead: reduced by 4, grass and bark move the model's colours further than at factor
  // 2, and a higher gate keeps more of their detail.
  float coarseGateLow = 0.0f;
  float coarseGateHigh = 0.0f;
  // With the coarse gate and 0 or more: gateBlockReach at "Coarse dirt". Read two blocks around, a
  // higher gate still opens on the corner blocks of a speck's edge.
  int coarseGateBlockReach = -1;
  // With gateOnChange, a second gate that opens by the speck's contrast against its surroundings
  // rather than by an absolute size of change: it reads the same change (the model's, over the
  // block and gateBlockReach around) against the local detail level, the median over the blocks
  // contrastReach around of the largest removed detail per block, at least contrastFloor. A small
  // speck or a thin hair on a flat area moves a reduced block's colours by a few levels only, far
  // below what opens the first gate, yet far above the grain around it; on texture the local level
  // is the texture's own, and a change of that size leaves its detail. The fill's share by the
  // gates is the larger of the two. contrastHigh <= contrastLow: no second gate.
  float contrastLow = 0.0f;
  float contrastHigh = 0.0f;
  int contrastReach = 3;
  float contrastFloor = 0.02f;
};

// The form at a factor: the form itself, with the coarse gate (and its reach) at factor 4 and more.
inline constexpr DetailMend detailMendAtFactor(DetailMend form, int factor) {
  if (factor >= 4 && form.coarseGateHigh > form.coarseGateLow) {
    form.gateLow = form.coarseGateLow;
    form.gateHigh = form.coarseGateHigh;
    if (form.coarseGateBlockReach >= 0) form.gateBlockReach = form.coarseGateBlockReach;
  }
  return form;
}

// The form measured to remove the rings: the fill from an enlarged mask of 0.5 on, whole at 1,
// gated by the model's own change over the pixel's block and the blocks around it, from 0.06 (15
// levels) on, whole at 0.12; at "Coarse dirt" from 0.18 on, whole at 0.36, read over the blocks
// two around.
constexpr DetailMend kOutlineMend = [] {
  DetailMend form;
  form.maskOpen = 0.5f;
  form.maskFull = 1.0f;
  form.gateLow = 0.06f;
  form.gateHigh = 0.12f;
  form.gateBlockReach = 1;
  form.gateOnChange = true;
  form.coarseGateLow = 0.18f;
  form.coarseGateHigh = 0.36f;
  form.coarseGateBlockReach = 2;
  form.contrastLow = 1.5f;
  form.contrastHigh = 3.0f;
  form.contrastReach = 3;
  form.contrastFloor = 0.02f;
  return form;
}();

// The form a facade's tiled runs start with (Varnetic::detailMend): the shipped network was
// trained through the mend (through the lower gate at every size; the higher gate at "Coarse
// dirt" was measured on it, tools/training/STAGES.md, stages 37 to 39). A network trained without
// the mend must not run with it: its mask opens strongly on real detail (rocks, twigs), where the
// fill would replace that detail.
inline constexpr std::optional<DetailMend> kShippedDetailMend = kOutlineMend;

// Of the colours at a pixel, the share that is the model's own fill (the rest is the tile plus
// the model's enlarged change): m is the enlarged, unclamped mask, gate what the form's gate reads.
// `contrast` what its contrast gate reads (the change against the local detail level). A mask or
// gate that is not a number gives no fill.
inline float detailMendFillShare(const DetailMend& form, float m, float gate,
                                 float contrast = 0.0f) {
  const auto ramp = [](float value, float low, float high) {
    return std::min(1.0f, std::max(0.0f, (value - low) / (high - low)));
  };
  const float byMask = ramp(m, form.maskOpen, form.maskFull);
  const bool gated = form.gateHigh > form.gateLow;
  const bool contrastGated = gated && form.contrastHigh > form.contrastLow;
  if (!gated) return byMask;
  float byGate = ramp(gate, form.gateLow, form.gateHigh);
  if (contrastGated) byGate = std::max(byGate, ramp(contrast, form.contrastLow, form.contrastHigh));
  return byMask * byGate;
}

// Whether the mend applies to a model output of `outputChannels` over an image of
// `imageChannels`: the output needs its mask (the fourth channel) and the image its colours.
inline bool detailMendApplies(int outputChannels, int imageChannels) {
  return outputChannels == 4 && imageChannels >= 3;
}

// Takes the residual of a reduction by `factor` (the enlarged reduced image minus the image)
// back out of `enlarged`, the model's output enlarged by the factor, on the channels both have;
// that brings back the detail the reduction removed. With a form, where detailMendApplies, the
// colours lose only (1 - share) of the residual at each pixel: enlarged - (1 - share) * residual.
// `low` is the model's input (the reduced image) and `output` the model's output at its
// resolution; the form's gate and block mask read them per block (one output pixel covers
// factor x factor pixels). The pixels covered are those `enlarged` and `residual` both have; the
// blocks those `low` and `output` both have. Where the share is 0 the bytes are those without a
// form. False (nothing changed) when the blocks the form needs cannot be allocated.
bool takeOutResidual(image_template<float>& enlarged, const image_template<float>& residual,
                     int factor, const DetailMend* form, const image_template<float>& low,
                     const image_template<float>& output);
