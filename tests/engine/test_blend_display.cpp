/*
 * Checks the functions that turn float images into what the screen shows: box averaging to preview
 * size, the grey test, the brush preview and the live view of the strength slider. The tests fill
 * Buffers, run the functions from engine/blend.h on their images and compare the samples with
 * values worked out by hand or by a second path. Where two paths must agree, such as a rectangle
 * against a whole run, both read the same source, network result and mask. Pixels are interleaved
 * floats in row order, and the display images carry an alpha of 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/blend.h"
#include "engine/brush_mask.h"

namespace {

// Pixels and the image over them: image points into samples, so the vector must keep its size and
// the Buffer must outlive the calls that use its image.
struct Buffer {
  std::vector<float> samples;
  image_template<float> image;
  // Every sample starts at -3, which no test expects in a pixel, and one extra sample follows the
  // last pixel. If samples.back() is no longer -3 after a call, the call wrote past the image.
  Buffer(int w, int h, int c) : samples(static_cast<size_t>(w) * h * c + 1, -3.0f) {
    image = image_template<float>(w, h, c, samples.data());
  }
  // First channel of a pixel, with no range check: in a 4-wide image of 3 channels, (1, 1) starts
  // at sample (1 * 4 + 1) * 3 = 15.
  float* at(int x, int y) {
    return samples.data() + (static_cast<size_t>(y) * image.width + x) * image.channels;
  }
};

TEST(BoxAverage, SameSizeCopiesRgbAndSetsAlpha) {
  Buffer src(3, 2, 3), dst(3, 2, 4);
  for (size_t i = 0; i < 18; ++i) src.samples[i] = static_cast<float>(i) / 20.0f;
  ResizeImageForDisplay34(src.image, dst.image);
  for (int p = 0; p < 6; ++p) {
    // Exact equality can be asked for because each block is one pixel, whose mean is the sample
    // itself.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dst.samples[p * 4 + c], src.samples[p * 3 + c]);
    EXPECT_EQ(dst.samples[p * 4 + 3], 1.0f);
  }
  EXPECT_EQ(dst.samples.back(), -3.0f);
}

TEST(BoxAverage, HalfSizeAveragesTwoByTwoBlocks) {
  Buffer src(4, 2, 3), dst(2, 1, 4);
  // Left block R values 0,1,4,5 -> 2.5; right block 2,3,6,7 -> 4.5 (scaled by 1/10).
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) src.at(x, y)[c] = (y * 4 + x) / 10.0f + c;
  ResizeImageForDisplay34(src.image, dst.image);
  EXPECT_NEAR(dst.at(0, 0)[0], 0.25f, 1e-6f);
  EXPECT_NEAR(dst.at(1, 0)[0], 0.45f, 1e-6f);
  // Channel c was filled with an offset of c, so blue is 0.45 + 2. A mean above 1 also shows that
  // the averaging does not limit the range.
  EXPECT_NEAR(dst.at(1, 0)[2], 2.45f, 1e-6f);
  EXPECT_EQ(dst.at(1, 0)[3], 1.0f);
  EXPECT_EQ(dst.samples.back(), -3.0f);
}

TEST(BoxAverage, UnevenRatioFollowsFloorBoundaries) {
  // 5 columns into 2: blocks [0, 2) and [2, 5).
  Buffer src(5, 1, 3), dst(2, 1, 4);
  for (int x = 0; x < 5; ++x)
    for (int c = 0; c < 3; ++c) src.at(x, 0)[c] = static_cast<float>(x);
  // The second block starts at floor(1 * 5 / 2) = 2, so the means are (0 + 1) / 2 = 0.5 and (2 + 3
  // + 4) / 3 = 3.
  ResizeImageForDisplay34(src.image, dst.image);
  EXPECT_NEAR(dst.at(0, 0)[0], 0.5f, 1e-6f);
  EXPECT_NEAR(dst.at(1, 0)[0], 3.0f, 1e-6f);
}

TEST(BoxAverage, LargerDestinationTakesNearestSourcePixel) {
  // The face-size input of an image smaller than 256: every block holds at least one pixel.
  Buffer src(2, 1, 3), dst(4, 3, 3);
  for (int c = 0; c < 3; ++c) {
    src.at(0, 0)[c] = 0.1f;
    src.at(1, 0)[c] = 0.9f;
  }
  // The four columns start at floor(x * 2 / 4) = 0, 0, 1, 1, and all three rows read the only
  // source row.
  BoxAverage33(src.image, dst.image);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_NEAR(dst.at(x, y)[0], x < 2 ? 0.1f : 0.9f, 1e-6f) << x << "," << y;
  EXPECT_EQ(dst.samples.back(), -3.0f);
}

// Large enough to be averaged in several bands of rows: every sample equals the block mean summed
// in row order, as one loop over the whole picture gives it, for the preview and the face-size
// input, same size included.
TEST(BoxAverage, BandsOfRowsGiveTheSameSamplesAsOneLoop) {
  // W x H is the source and w x h the result; channels picks the function, 4 for the preview and 3
  // for the face-size input.
  struct Case {
    int W, H, w, h, channels;
  };
  for (const Case c : {Case{701, 463, 300, 199, 4}, Case{701, 463, 256, 256, 3},
                       Case{97, 611, 97, 611, 4}, Case{40, 30, 256, 256, 3}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " -> " + std::to_string(c.w) +
                 "x" + std::to_string(c.h));
    Buffer src(c.W, c.H, 3), dst(c.w, c.h, c.channels);
    // Scattered values, so that a block shifted by one pixel has another mean. The loop stops
    // before the guard sample.
    for (size_t i = 0; i + 1 < src.samples.size(); ++i)
      src.samples[i] = static_cast<float>((i * 2654435761u) % 1000u) / 997.0f;
    if (c.channels == 4)
      ResizeImageForDisplay34(src.image, dst.image);
    else
      BoxAverage33(src.image, dst.image);
    int mismatches = 0;
    for (int j = 0; j < c.h; ++j) {
      // With 463 rows into 199, result row 0 averages source rows 0 and 1, and row 1 takes rows 2
      // and 3. When the result is larger, start and end can coincide and the + 1 keeps one pixel:
      // 40 columns into 256 give column 10 the block [1, 2).
      const int y0 = std::min(j * c.H / c.h, c.H - 1), y1 = std::max(y0 + 1, (j + 1) * c.H / c.h);
      for (int i = 0; i < c.w; ++i) {
        const int x0 = std::min(i * c.W / c.w, c.W - 1), x1 = std::max(x0 + 1, (i + 1) * c.W / c.w);
        for (int ch = 0; ch < 3; ++ch) {
          // Float addition depends on its order, so the exact comparison below holds only if the
          // tested function adds a block's samples row by row too, without partial sums per band.
          float sum = 0.0f;
          for (int y = y0; y < std::min(y1, c.H); ++y)
            for (int x = x0; x < std::min(x1, c.W); ++x) sum += src.at(x, y)[ch];
          const float expected = sum / static_cast<float>((x1 - x0) * (y1 - y0));
          // Counts each wrong colour sample but prints four at most, so a broken run does not
          // flood the log.
          if (dst.at(i, j)[ch] != expected && ++mismatches < 5)
            ADD_FAILURE() << "(" << i << ", " << j << ")[" << ch << "]: " << dst.at(i, j)[ch]
                          << " instead of " << expected;
        }
        if (c.channels == 4 && dst.at(i, j)[3] != 1.0f) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(dst.samples.back(), -3.0f);
  }
}

TEST(GreyImage, EveryRowIsLookedAtAndOneColouredPixelAnywhereIsEnough) {
  Buffer image(300, 500, 3);
  for (float& v : image.samples) v = 0.25f;
  EXPECT_TRUE(IsGrayImage(image.image));
  // First, middle and last row, in the last column, so a search that samples rows or stops short
  // misses the pixel. Each pixel is made grey again before the next row is tried.
  for (const int y : {0, 137, 499}) {
    SCOPED_TRACE(y);
    image.at(299, y)[2] = 0.5f;
    EXPECT_FALSE(IsGrayImage(image.image));
    image.at(299, y)[2] = 0.25f;
  }
  EXPECT_TRUE(IsGrayImage(image.image));
  EXPECT_FALSE(IsGrayImage(image_template<float>()));
}

// A brush step made again only inside the rectangle it painted gives the same preview as the
// whole run, whatever the preview's scale and wherever the step lies (edges included).
TEST(BrushPreview, TheStepsRectangleAloneGivesTheWholeRunsSamples) {
  struct Case {
    int W, H, w, h, networkChannels;
  };
  struct Step {
    int ax, ay, bx, by, radius;
  };
  // A single point, then strokes that reach over the top left corner, start left of the image, run
  // past the right or bottom edge of the smaller cases, and one of radius 1.
  const Step steps[] = {{50, 40, 50, 40, 10},
                        {0, 0, 30, 5, 7},
                        {-5, 60, 400, 90, 12},
                        {598, 170, 640, 230, 25},
                        {300, 2, 310, 2, 1}};
  // One preview at full size and two at ratios of about 1.2 and 3.003, where the preview's blocks
  // do not line up with the step's rectangle.
  for (const Case c :
       {Case{640, 240, 640, 240, 4}, Case{3601, 203, 3000, 169, 4}, Case{1000, 700, 333, 233, 3}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " -> " + std::to_string(c.w) +
                 "x" + std::to_string(c.h));
    Buffer source(c.W, c.H, 3), net(c.W, c.H, c.networkChannels);
    for (size_t i = 0; i + 1 < source.samples.size(); ++i)
      source.samples[i] = static_cast<float>((i * 2654435761u) % 1000u) / 999.0f;
    for (size_t i = 0; i + 1 < net.samples.size(); ++i)
      net.samples[i] = static_cast<float>((i * 40503u + 7u) % 1000u) / 999.0f;
    std::vector<uint8_t> mask(static_cast<size_t>(c.W) * c.H);
    // 7919 is odd, so any 256 consecutive pixels take every mask value once.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>((i * 7919u) % 256u);
    Buffer stepwise(c.w, c.h, 4), whole(c.w, c.h, 4);
    // The rectangle runs touch only part of the preview, so it needs one whole run first. It is
    // then carried from step to step, and a pixel left stale by one step can still show up at a
    // later one.
    ElementThreadBrushBlendResizeRun(net.image, source.image, mask.data(), 0.8f, stepwise.image);
    for (const Step& s : steps) {
      PaintMaskSegment(mask.data(), c.W, c.H, s.ax, s.ay, s.bx, s.by, s.radius, s.ax % 2 == 0);
      // The mask is painted before either run reads it. The far bounds are one past the last pixel
      // in reach: the first step, at x = 50 with radius 10, gives 40 to 61. Bounds may lie outside
      // the image, as -5 - 12 = -17 does in the third step.
      BrushPreviewRectangleRun(net.image, source.image, mask.data(), 0.8f, stepwise.image,
                               std::min(s.ax, s.bx) - s.radius, std::min(s.ay, s.by) - s.radius,
                               std::max(s.ax, s.bx) + s.radius + 1,
                               std::max(s.ay, s.by) + s.radius + 1);
      ElementThreadBrushBlendResizeRun(net.image, source.image, mask.data(), 0.8f, whole.image);
      ASSERT_EQ(stepwise.samples, whole.samples) << "step from " << s.ax << "," << s.ay;
    }
  }
}

TEST(BrushPreview, UnchangedPixelsShowRedOnlyAndChangesLightUp) {
  const int W = 4, H = 2;
  Buffer src(W, H, 3), net(W, H, 3), display(W, H, 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) src.at(x, y)[c] = net.at(x, y)[c] = 0.4f + 0.1f * c;
  // One changed pixel: green and blue of the network differ by 0.02 and 0.03.
  net.at(2, 1)[1] += 0.02f;
  net.at(2, 1)[2] += 0.03f;
  std::vector<uint8_t> mask(W * H, 255);
  // Mask 255 at strength 1 gives the network's result full weight, and the equal sizes make each
  // block one pixel.
  ElementThreadBrushBlendResizeRun(net.image, src.image, mask.data(), 1.0f, display.image);
  const float* same = display.at(0, 0);
  EXPECT_NEAR(same[0], 0.4f, 1e-6f);
  EXPECT_NEAR(same[1], 0.0f, 1e-6f);
  EXPECT_NEAR(same[2], 0.0f, 1e-6f);
  EXPECT_EQ(same[3], 1.0f);
  const float* changed = display.at(2, 1);
  EXPECT_NEAR(changed[1], 0.2f, 1e-5f);  // (|dR| + |dG|) x 10
  // Blue stands for the blue change alone: 0.03 x 10.
  EXPECT_NEAR(changed[2], 0.3f, 1e-5f);
  EXPECT_EQ(display.samples.back(), -3.0f);
}

// Both pixels change by the same 0.6, so only the mask decides: 0 shows the plain source in all
// channels, 255 the highlighted change.
TEST(BrushPreview, MaskedOutPixelsShowTheSource) {
  Buffer src(2, 1, 3), net(2, 1, 3), display(2, 1, 4);
  for (int c = 0; c < 3; ++c) {
    src.at(0, 0)[c] = src.at(1, 0)[c] = 0.3f;
    net.at(0, 0)[c] = net.at(1, 0)[c] = 0.9f;
  }
  std::vector<uint8_t> mask = {0, 255};
  ElementThreadBrushBlendResizeRun(net.image, src.image, mask.data(), 1.0f, display.image);
  EXPECT_NEAR(display.at(0, 0)[0], 0.3f, 1e-6f);
  EXPECT_NEAR(display.at(0, 0)[1], 0.3f, 1e-6f);
  EXPECT_NEAR(display.at(0, 0)[2], 0.3f, 1e-6f);
  EXPECT_NEAR(display.at(1, 0)[1], 1.0f, 1e-6f);  // 1.2 x 10 limited to 1
  EXPECT_NEAR(display.at(1, 0)[2], 1.0f, 1e-6f);
}

TEST(BrushPreview, PreviewSmallerThanImageAveragesBlocksAndUsesTopLeftMask) {
  const int W = 20, H = 12, w = 10, h = 6;
  Buffer src(W, H, 3), net(W, H, 3), display(w, h, 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        src.at(x, y)[c] = 0.5f;
        net.at(x, y)[c] = 0.5f;
      }
  net.at(3, 1)[2] = 0.54f;  // block (1, 0) sees a mean change of 0.01 in blue
  std::vector<uint8_t> mask(W * H, 255);
  mask[W * 0 + 2] = 0;  // top-left of block (1, 0): the block takes the source there
  // The changed pixel (3, 1) itself still has mask 255; the block shows the source because only
  // its top-left mask value counts.
  ElementThreadBrushBlendResizeRun(net.image, src.image, mask.data(), 1.0f, display.image);
  EXPECT_NEAR(display.at(1, 0)[2], 0.5f, 1e-6f);
  mask[W * 0 + 2] = 255;
  ElementThreadBrushBlendResizeRun(net.image, src.image, mask.data(), 1.0f, display.image);
  // One pixel of the four changed by 0.04, so the mean is 0.01, shown times 10.
  EXPECT_NEAR(display.at(1, 0)[2], 0.1f, 1e-5f);
  EXPECT_NEAR(display.at(9, 5)[2], 0.0f, 1e-6f);
  EXPECT_EQ(display.samples.back(), -3.0f);
}

// The live view of the strength slider: the preview's blend from the two preview-size images is
// the preview of the full blend (the linear blend boxed down to the preview), at every strength.
TEST(LiveView, WholePreviewIsTheFullBlendShownAtPreviewSize) {
  const int W = 23, H = 17, w = 7, h = 5;  // uneven blocks
  for (int netChannels : {3, 4}) {
    SCOPED_TRACE(netChannels);
    Buffer src(W, H, 3), net(W, H, netChannels);
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        for (int c = 0; c < 3; ++c) {
          // Source, network and alpha values all stay within 0 to 1, so the full blend never hits
          // its limits. Limiting single pixels before the averaging would break the equality
          // tested here.
          src.at(x, y)[c] = static_cast<float>((x * 7 + y * 3 + c * 5) % 11) / 10.0f;
          net.at(x, y)[c] = static_cast<float>((x * 2 + y * 9 + c) % 13) / 12.0f;
        }
        if (netChannels == 4) net.at(x, y)[3] = static_cast<float>((x + y) % 5) / 4.0f;
        mask[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>((x * 37 + y * 11) % 256);
      }
    Buffer previewSource(w, h, 3), previewChange(w, h, 3);
    // The basis takes no strength: block means of the source and of the weighted change are
    // enough, since the mean of source + strength * change is linear in strength. One basis
    // therefore serves all the strengths below.
    PreviewBlendBasis(net.image, src.image, mask.data(), previewSource.image, previewChange.image);
    EXPECT_EQ(previewSource.samples.back(), -3.0f);
    EXPECT_EQ(previewChange.samples.back(), -3.0f);
    for (float strength : {0.0f, 0.37f, 1.0f}) {
      SCOPED_TRACE(strength);
      Buffer blended(W, H, 3), full(w, h, 4), live(w, h, 4);
      ElementThreadLinearBlendRun(net.image, src.image, blended.image, mask.data(), strength);
      ResizeImageForDisplay34(blended.image, full.image);
      // The view covers the whole preview at its own size, so each output pixel is one preview
      // pixel.
      PreviewBlendView(previewSource.image, previewChange.image, strength, 0.0f, 0.0f,
                       static_cast<float>(w), static_cast<float>(h), live.image);
      for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i)
        ASSERT_NEAR(live.samples[i], full.samples[i], 1e-5f) << i;
      EXPECT_EQ(live.samples.back(), -3.0f);
    }
  }
}

TEST(LiveView, AViewOfPartOfThePreviewTakesThePreviewPixelUnderEachCentre) {
  // A 4 x 2 preview whose pixels are numbered; the view shows its right half at twice the size.
  Buffer previewSource(4, 2, 3), previewChange(4, 2, 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) {
        previewSource.at(x, y)[c] = static_cast<float>(y * 4 + x) / 10.0f;
        previewChange.at(x, y)[c] = 0.1f;
      }
  Buffer out(4, 4, 4);
  // The view starts at (2, 0) and spans 2 x 2 preview pixels, drawn on 4 x 4.
  PreviewBlendView(previewSource.image, previewChange.image, 0.5f, 2.0f, 0.0f, 2.0f, 2.0f,
                   out.image);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Output column 1 has its centre at 2 + 1.5 / 2 = 2.75, in preview column 2, and column 2 at
      // 3.25, in column 3. Nothing is mixed between neighbours; the 0.05 below is strength 0.5
      // times the change of 0.1.
      const int px = 2 + x / 2, py = y / 2;
      EXPECT_NEAR(out.at(x, y)[1], static_cast<float>(py * 4 + px) / 10.0f + 0.05f, 1e-6f)
          << x << "," << y;
      EXPECT_EQ(out.at(x, y)[3], 1.0f);
    }
  EXPECT_EQ(out.samples.back(), -3.0f);
}

}  // namespace
