// The output composers and the hand-over of GetOutputImage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "engine/photo_creator.h"

namespace {

float* block(const std::vector<float>& values) {
  float* b = new float[values.size()];
  std::copy(values.begin(), values.end(), b);
  return b;
}

// An engine holding a loaded image and a working (blended) image of w x h, as after a run.
struct ComposedEngine {
  ZoruzEvodove engine{false};
  ComposedEngine(int w, int h, const std::vector<float>& loaded,
                 const std::vector<float>& working) {
    engine.imageHandler.loadedImage = image_template<float>(w, h, 3, block(loaded));
    engine.workingImage = image_template<float>(w, h, 3, block(working));
  }
  image_template<float> output() {
    const int w = engine.workingImage.width, h = engine.workingImage.height;
    image_template<float> out(w, h, 4, new float[static_cast<size_t>(w) * h * 4]);
    std::fill(out.data, out.data + static_cast<size_t>(w) * h * 4, -9.0f);
    return out;
  }
};

struct Freed {
  image_template<float>& image;
  ~Freed() { delete[] image.data; }
};

TEST(OutputNonMasked, CopiesRgbLimitsBelowZeroOnlyAndSetsAlphaOne) {
  const std::vector<float> working = {0.2f, -0.5f, 1.5f, 0.9f, 0.1f, 0.0f};
  ComposedEngine c(2, 1, working, working);
  image_template<float> out = c.output();
  Freed f{out};
  ASSERT_TRUE(c.engine.GetOutputImageNonMasked(out, false));
  EXPECT_EQ(std::vector<float>(out.data, out.data + 8),
            std::vector<float>({0.2f, 0.0f, 1.5f, 1.0f, 0.9f, 0.1f, 0.0f, 1.0f}));
  ASSERT_TRUE(c.engine.GetOutputImageNonMasked(out, true));
  EXPECT_EQ(out.data[0], 1.0f) << "redOne";
  EXPECT_EQ(out.data[4], 1.0f);
}

TEST(OutputNonMasked, RefusesWithoutWorkingImageOrAFittingOutput) {
  ZoruzEvodove engine(false);
  image_template<float> out(1, 1, 4, new float[4]);
  Freed f{out};
  EXPECT_FALSE(engine.GetOutputImageNonMasked(out, false));
  ComposedEngine c(2, 2, std::vector<float>(12, 0.5f), std::vector<float>(12, 0.5f));
  EXPECT_FALSE(c.engine.GetOutputImageNonMasked(out, false)) << "output of another size";
}

TEST(OutputMasked, BaseClassComposesNothing) {
  PhotoEngine engine;
  image_template<float> out(1, 1, 4, new float[4]{7, 7, 7, 7});
  Freed f{out};
  EXPECT_FALSE(engine.GetOutputImageMasked(out, false));
  EXPECT_EQ(out.data[3], 7.0f);
}

TEST(OutputMasked, UnchangedImageHasNoAlphaAndNoHalo) {
  const std::vector<float> same(5 * 5 * 3, 0.4f);
  ComposedEngine c(5, 5, same, same);
  image_template<float> out = c.output();
  Freed f{out};
  ASSERT_TRUE(c.engine.GetOutputImageMasked(out, false));
  for (int p = 0; p < 25; ++p) EXPECT_EQ(out.data[p * 4 + 3], 0.0f);
}

TEST(OutputMasked, ChangedCentreGetsAlphaOneAndItsNeighboursTheHalo) {
  std::vector<float> loaded(5 * 5 * 3, 0.4f), working = loaded;
  working[12 * 3 + 1] = 0.5f;  // centre pixel changed by 0.1
  ComposedEngine c(5, 5, loaded, working);
  image_template<float> out = c.output();
  Freed f{out};
  ASSERT_TRUE(c.engine.GetOutputImageMasked(out, true));
  for (int p = 0; p < 25; ++p) {
    const float expected = p == 12                                     ? 1.0f
                           : (p == 7 || p == 11 || p == 13 || p == 17) ? 0.99f
                                                                       : 0.0f;
    EXPECT_EQ(out.data[p * 4 + 3], expected) << "pixel " << p;
    EXPECT_EQ(out.data[p * 4 + 0], 1.0f) << "redOne";
  }
  EXPECT_EQ(out.data[12 * 4 + 1], 0.5f);
}

TEST(OutputMasked, ThresholdIsASumAboveOneHundredth) {
  std::vector<float> loaded(3 * 1 * 3, 0.5f), working = loaded;
  working[0] += 0.004f, working[1] += 0.004f, working[2] -= 0.004f;  // sum 0.012: changed
  working[3] += 0.005f, working[4] -= 0.004f;                        // sum 0.009: unchanged
  ComposedEngine c(3, 1, loaded, working);
  image_template<float> out = c.output();
  Freed f{out};
  ASSERT_TRUE(c.engine.GetOutputImageMasked(out, false));
  EXPECT_EQ(out.data[3], 1.0f);
  EXPECT_EQ(out.data[7], 0.0f);
  EXPECT_EQ(out.data[11], 0.0f) << "a 3 x 1 image has no halo range";
}

TEST(OutputMasked, ThreeByThreeCoversOnlyTheCentreAndHaloNeverChains) {
  // Corner (0) changed: in a 3 x 3 image only the centre is in the halo range, and its
  // neighbours 1, 3, 5, 7 are unchanged, so nothing gets 0.99.
  std::vector<float> loaded(9 * 3, 0.2f), working = loaded;
  working[0] = 0.9f;
  ComposedEngine c(3, 3, loaded, working);
  image_template<float> out = c.output();
  Freed f{out};
  ASSERT_TRUE(c.engine.GetOutputImageMasked(out, false));
  for (int p = 1; p < 9; ++p) EXPECT_EQ(out.data[p * 4 + 3], 0.0f) << p;

  // A row end: flat order makes p + 1 the next row's first pixel.
  std::vector<float> l2(4 * 4 * 3, 0.2f), w2 = l2;
  w2[8 * 3] = 0.9f;  // pixel 8 = (0, 2)
  ComposedEngine c2(4, 4, l2, w2);
  image_template<float> out2 = c2.output();
  Freed f2{out2};
  ASSERT_TRUE(c2.engine.GetOutputImageMasked(out2, false));
  EXPECT_EQ(out2.data[7 * 4 + 3], 0.99f) << "(3, 1) touches (0, 2) in flat order";
  EXPECT_EQ(out2.data[9 * 4 + 3], 0.99f);
  EXPECT_EQ(out2.data[4 * 4 + 3], 0.0f) << "(0, 1) is outside the range (p < W + 1)";
  EXPECT_EQ(out2.data[10 * 4 + 3], 0.0f) << "0.99 does not spread";
}

TEST(OutputImage, WithoutImageFailsAndLeavesOutUntouched) {
  ZoruzEvodove engine(false);
  float sentinel[4] = {1, 2, 3, 4};
  image_template<float> out(1, 1, 4, sentinel);
  std::vector<float> progress;
  static std::vector<float>* seen;
  seen = &progress;
  EXPECT_FALSE(engine.GetOutputImage(
      out, [](void*, float v) { seen->push_back(v); }, false));
  EXPECT_EQ(out.data, sentinel);
  EXPECT_EQ(out.width, 1);
  EXPECT_EQ(progress, std::vector<float>({99.0f}));
}

TEST(OutputImage, WithoutANetworkResultHandsOverNothing) {
  // A working image exists, but no model ever ran (no result): no result is reported as one.
  ComposedEngine c(2, 2, std::vector<float>(12, 0.5f), std::vector<float>(12, 0.5f));
  c.engine.mask = new uint8_t[4]{255, 255, 255, 255};
  c.engine.displayImage = image_template<float>(2, 2, 4, new float[16]);
  image_template<float> out;
  EXPECT_FALSE(c.engine.GetOutputImage(out, nullptr, false));
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.width, 0);
  EXPECT_EQ(out.channels, 0);
}

// The hand-over per caller: with the layer flag set, a caller that keeps alpha gets the
// changed-pixel mask, and one whose destination has nowhere to keep it gets an opaque result with
// the very same colours.
TEST(OutputImage, LayerFlagGivesTheMaskOnlyToCallersThatKeepAlpha) {
  std::vector<float> loaded(5 * 5 * 3, 0.4f), working = loaded;
  working[12 * 3 + 1] = 0.5f;  // the centre changed
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    ComposedEngine c(5, 5, loaded, working);
    c.engine.resultCached = true;
    c.engine.ownLayerFlag = true;
    c.engine.maskedOutputAllowed = allowed;
    image_template<float> out;
    ASSERT_TRUE(c.engine.GetOutputImage(out, nullptr, true));
    Freed f{out};
    ASSERT_EQ(out.channels, 4);
    for (int p = 0; p < 25; ++p) {
      const float maskAlpha = p == 12                                     ? 1.0f
                              : (p == 7 || p == 11 || p == 13 || p == 17) ? 0.99f
                                                                          : 0.0f;
      EXPECT_EQ(out.data[p * 4 + 3], allowed ? maskAlpha : 1.0f) << p;
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.data[p * 4 + ch], working[p * 3 + ch]) << p;
    }
  }
}

// An engine that cleans one file hands over the very same output, masked or not, and keeps none
// of the full-size blocks the save does not read; with no result cached a later run would run the
// network again instead of blending a released one.
TEST(OutputImage, SingleUseGivesTheSameOutputAndReleasesWhatTheSaveDoesNotRead) {
  std::vector<float> loaded(6 * 4 * 3, 0.3f), working = loaded;
  working[9 * 3 + 2] = 0.7f;
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked);
    image_template<float> outputs[2];
    for (bool singleUse : {false, true}) {
      ComposedEngine c(6, 4, loaded, working);
      c.engine.resultCached = true;
      c.engine.ownLayerFlag = masked;
      c.engine.singleUse = singleUse;
      image_template<float>& out = outputs[singleUse];
      ASSERT_TRUE(c.engine.GetOutputImage(out, nullptr, true));
      EXPECT_EQ(c.engine.workingImage.data == nullptr, singleUse);
      EXPECT_EQ(c.engine.imageHandler.loadedImage.data == nullptr, singleUse);
      EXPECT_EQ(c.engine.resultCached.load(), !singleUse);
    }
    Freed first{outputs[0]}, second{outputs[1]};
    ASSERT_EQ(outputs[1].width, 6);
    ASSERT_EQ(outputs[1].channels, 4);
    EXPECT_TRUE(std::equal(outputs[0].data, outputs[0].data + 6 * 4 * 4, outputs[1].data));
  }
}

}  // namespace
