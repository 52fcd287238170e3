#include "NNInference/DetailMend.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/ParallelRows.h"

namespace {

// The grid of blocks of one reduction: a pixel (x, y) lies in block (x / factor, y / factor),
// pixels beyond the last block counting to it.
struct BlockGrid {
  int factor, width, height;  // blocks across and down
  int column(int x) const { return std::min(x / factor, width - 1); }
  int row(int y) const { return std::min(y / factor, height - 1); }
  size_t at(int x, int y) const { return static_cast<size_t>(row(y)) * width + column(x); }
};

// Per block: the largest of `perBlock` over the block and the blocks `reach` around it.
std::vector<float> largestAround(const std::vector<float>& perBlock, const BlockGrid& blocks,
                                 int reach) {
  std::vector<float> out(perBlock.size());
  forEachRowBand(blocks.height, [&](int first, int end) {
    for (int by = first; by < end; ++by)
      for (int bx = 0; bx < blocks.width; ++bx) {
        float m = -1e30f;
        for (int j = std::max(0, by - reach); j <= std::min(blocks.height - 1, by + reach); ++j)
          for (int i = std::max(0, bx - reach); i <= std::min(blocks.width - 1, bx + reach); ++i)
            m = std::max(m, perBlock[static_cast<size_t>(j) * blocks.width + i]);
        out[static_cast<size_t>(by) * blocks.width + bx] = m;
      }
  });
  return out;
}

// Per block where `wanted` holds: the median (the lower one of an even count) of `perBlock` over
// the block and the blocks `reach` around it that lie inside the grid; 0 elsewhere.
template <typename Wanted>
std::vector<float> medianAround(const std::vector<float>& perBlock, const BlockGrid& blocks,
                                int reach, Wanted wanted) {
  std::vector<float> out(perBlock.size(), 0.0f);
  forEachRowBand(blocks.height, [&](int first, int end) {
    std::vector<float> window;
    window.reserve(static_cast<size_t>(2 * reach + 1) * (2 * reach + 1));
    for (int by = first; by < end; ++by)
      for (int bx = 0; bx < blocks.width; ++bx) {
        if (!wanted(static_cast<size_t>(by) * blocks.width + bx)) continue;
        window.clear();
        for (int j = std::max(0, by - reach); j <= std::min(blocks.height - 1, by + reach); ++j)
          for (int i = std::max(0, bx - reach); i <= std::min(blocks.width - 1, bx + reach); ++i)
            window.push_back(perBlock[static_cast<size_t>(j) * blocks.width + i]);
        const auto middle = window.begin() + static_cast<std::ptrdiff_t>((window.size() - 1) / 2);
        std::nth_element(window.begin(), middle, window.end());
        out[static_cast<size_t>(by) * blocks.width + bx] = *middle;
      }
  });
  return out;
}

// The largest absolute residual over the colour channels of a pixel.
inline float largestColourResidual(const float* r) {
  float largest = 0.0f;
  for (int k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(r[k]));
  return largest;
}

}  // namespace

bool takeOutResidual(image_template<float>& enlarged, const image_template<float>& residual,
                     int factor, const DetailMend* form, const image_template<float>& low,
                     const image_template<float>& output) {
  const int width = std::min(enlarged.width, residual.width);
  const int height = std::min(enlarged.height, residual.height);
  const int c = enlarged.channels;
  const int C = residual.channels;
  const int shared = std::min(c, C);
  const auto pixel = [&](const image_template<float>& image, int x, int y) {
    return image.data + (static_cast<size_t>(y) * image.width + x) * image.channels;
  };
  const BlockGrid blocks{factor, std::min(low.width, output.width),
                         std::min(low.height, output.height)};
  const bool mend = form != nullptr && factor >= 2 && c == output.channels &&
                    detailMendApplies(output.channels, C) && low.channels >= 3 &&
                    blocks.width > 0 && blocks.height > 0;
  if (!mend) {
    forEachRowBand(height, [&](int first, int end) {
      for (int y = first; y < end; ++y)
        for (int x = 0; x < width; ++x) {
          float* out = pixel(enlarged, x, y);
          const float* res = pixel(residual, x, y);
          for (int k = 0; k < shared; ++k) out[k] -= res[k];
        }
    });
    return true;
  }

  const DetailMend f = detailMendAtFactor(*form, factor);
  const bool gated = f.gateHigh > f.gateLow;
  const bool gateOnChange = gated && f.gateOnChange;
  const bool gateOnBlock = gated && !f.gateOnChange && f.gateOnBlock;
  const bool gateOnPixel = gated && !f.gateOnChange && !f.gateOnBlock;
  const bool contrastGate = gateOnChange && f.contrastHigh > f.contrastLow;
  // What the gate reads per block (gateOnChange, gateOnBlock), the contrast gate per block and the
  // mask per block around.
  std::vector<float> gate, contrast, blockMask;
  try {
    const size_t count = static_cast<size_t>(blocks.width) * blocks.height;
    // The largest removed detail per block, over the pixels of the block.
    std::vector<float> blockDetail;
    const bool relative = gateOnChange && f.gateRelative;
    if (gateOnBlock || relative || contrastGate) {
      blockDetail.assign(count, relative ? 1.0f / 255.0f : 0.0f);
      forEachRowBand(blocks.height, [&](int first, int end) {
        for (int by = first; by < end; ++by) {
          const int top = by * factor;
          const int bottom = by == blocks.height - 1 ? height : std::min(height, top + factor);
          for (int y = top; y < bottom; ++y)
            for (int x = 0; x < width; ++x) {
              float& d = blockDetail[blocks.at(x, y)];
              d = std::max(d, largestColourResidual(pixel(residual, x, y)));
            }
        }
      });
    }
    if (gateOnChange || f.maskBlockReach >= 0) {
      // The model's change per block, its colours against its input, times its clamped mask.
      std::vector<float> change(count, 0.0f), mask(count);
      for (int by = 0; by < blocks.height; ++by)
        for (int bx = 0; bx < blocks.width; ++bx) {
          const size_t b = static_cast<size_t>(by) * blocks.width + bx;
          const float* o = pixel(output, bx, by);
          const float* in = pixel(low, bx, by);
          mask[b] = o[3];
          for (int k = 0; k < 3; ++k) change[b] = std::max(change[b], std::fabs(o[k] - in[k]));
          change[b] *= std::min(1.0f, std::max(0.0f, o[3]));
        }
      if (gateOnChange) {
        gate = largestAround(change, blocks, f.gateBlockReach);
        if (contrastGate) {
          // Most blocks need no median: where the model changes nothing, the contrast stays below
          // its gate whatever the level around, and where the first gate is open it decides.
          const float least = f.contrastLow * std::max(f.contrastFloor, 0.0f);
          const auto undecided = [&](size_t b) {
            return gate[b] > least && (f.gateRelative || gate[b] < f.gateHigh);
          };
          contrast = medianAround(blockDetail, blocks, std::max(0, f.contrastReach), undecided);
          for (size_t b = 0; b < count; ++b)
            contrast[b] =
                undecided(b) ? gate[b] / std::max({f.contrastFloor, contrast[b], 1e-6f}) : 0.0f;
        }
        if (f.gateRelative)
          for (size_t b = 0; b < count; ++b) gate[b] /= blockDetail[b];
      }
      if (f.maskBlockReach >= 0) blockMask = largestAround(mask, blocks, f.maskBlockReach);
    }
    if (gateOnBlock) gate = largestAround(blockDetail, blocks, f.gateBlockReach);
  } catch (const std::bad_alloc&) {
    return false;
  }

  forEachRowBand(height, [&](int first, int end) {
    for (int y = first; y < end; ++y)
      for (int x = 0; x < width; ++x) {
        float* out = pixel(enlarged, x, y);
        const float* res = pixel(residual, x, y);
        const size_t b = blocks.at(x, y);
        const float m = blockMask.empty() ? out[3] : std::max(out[3], blockMask[b]);
        const float reading = gateOnPixel    ? largestColourResidual(res)
                              : gate.empty() ? 0.0f
                                             : gate[b];
        const float against = contrast.empty() ? 0.0f : contrast[b];
        const float kept = 1.0f - detailMendFillShare(f, m, reading, against);
        for (int k = 0; k < 3; ++k) out[k] -= kept * res[k];
        for (int k = 3; k < shared; ++k) out[k] -= res[k];
      }
  });
  return true;
}
