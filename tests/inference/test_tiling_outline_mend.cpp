// The outline mend of the tiled run with a negative factor (NNInference/DetailMend.h): where the
// model's mask opens strongly and the model moves the colours far, its own fill at its resolution
// takes the place of the detail the reduction removed, so a removed sharp speck leaves no ring;
// wherever the share of the fill is 0 the result is the bytes of the run without the mend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "NNInference/DetailMend.h"
#include "NNInference/VarneticClass.h"
#include "test_facade_fake_backend.h"

namespace {

using zvtest::FakeBackend;

constexpr int kTile = 480, kStep = 384;  // the dirt network's tiles

class OutlineMend : public ::testing::Test {
 protected:
  void SetUp() override { Varnetic::enterCount = 0; }
  void TearDown() override { EXPECT_EQ(Varnetic::enterCount, 0); }
};

// The facade's tiled result over a 3-channel image with `network` as the model, with the given
// form or none; with `productForm`, the form a facade starts with (what the product runs).
std::vector<float> tiledRun(const FakeBackend::Network& network, std::vector<float>& image, int W,
                            int H, int factor, const std::optional<DetailMend>& form,
                            bool productForm = false) {
  auto* backend = new FakeBackend;
  backend->recordCalls = false;
  backend->network = network;
  Varnetic facade(backend);
  if (!productForm) facade.setDetailMend(form);
  const image_template<float> result = facade.predictByTilesImageFloat(
      image_template<float>(W, H, 3, image.data()), kTile, kStep, factor, nullptr, nullptr);
  if (result.data == nullptr) return {};
  return std::vector<float>(result.data, result.data + result.sampleCount());
}

// The form with its own gate at every size: no higher gate at "Coarse dirt".
DetailMend withoutCoarseGate(DetailMend form) {
  form.coarseGateLow = form.coarseGateHigh = 0.0f;
  form.coarseGateBlockReach = -1;
  return form;
}

// What the product shows at full strength: the result clamped, blended into the image by its
// clamped mask.
float blended(const float* result, float input, int k) {
  const float m = std::min(1.0f, std::max(0.0f, result[3]));
  return input + m * (std::min(1.0f, std::max(0.0f, result[k])) - input);
}

// A sharp, dark speck (radius 9.3 pixels, a hard edge at a sub-pixel position) on a flat grey
// area, and a network that fills it perfectly at its resolution: grey with its mask open on the
// blocks the speck darkens and one block around, its input with the mask closed elsewhere.
// Without the mend the detail brought back is the speck's edge: a dark ring with a light halo.
TEST_F(OutlineMend, ASharpSpeckOnAFlatAreaLeavesNoRingAtCoarseAndMediumDirt) {
  constexpr float kGrey = 0.6f;
  const int W = 240, H = 160;
  const float cx = 120.4f, cy = 80.7f, radius = 9.3f;
  std::vector<float> image(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int inside = 0;  // coverage sampled 4 x 4 per pixel
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const float dx = x + (i + 0.5f) / 4 - cx, dy = y + (j + 0.5f) / 4 - cy;
          inside += dx * dx + dy * dy < radius * radius ? 1 : 0;
        }
      const float cover = static_cast<float>(inside) / 16.0f;
      for (int c = 0; c < 3; ++c)
        image[(static_cast<size_t>(y) * W + x) * 3 + c] = kGrey * (1 - cover) + 0.05f * cover;
    }
  const FakeBackend::Network perfectFill = [](const float* in, int w, int h, int c,
                                              std::vector<float>& out, int& oc) {
    oc = 4;
    out.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool near = false;
        for (int j = std::max(0, y - 1); j <= std::min(h - 1, y + 1); ++j)
          for (int i = std::max(0, x - 1); i <= std::min(w - 1, x + 1); ++i)
            near = near || in[(static_cast<size_t>(j) * w + i) * c] < kGrey - 0.5f / 255.0f;
        float* o = &out[(static_cast<size_t>(y) * w + x) * 4];
        for (int k = 0; k < 3; ++k)
          o[k] = near ? kGrey : in[(static_cast<size_t>(y) * w + x) * c + k];
        o[3] = near ? 1.0f : -1.0f;
      }
  };
  // kOneGate: the form's gate at every size, without the higher one at "Coarse dirt"; the
  // product: the form a facade starts with.
  enum Run { kNoMend, kOneGate, kMend, kProduct };
  const DetailMend oneGate = withoutCoarseGate(kOutlineMend);
  for (const int K : {4, 2}) {
    float worst[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // in levels
    for (const Run run : {kNoMend, kOneGate, kMend, kProduct}) {
      SCOPED_TRACE(testing::Message() << "K " << K << ", run " << run);
      const std::optional<DetailMend> form = run == kMend ? std::optional<DetailMend>(kOutlineMend)
                                             : run == kOneGate ? std::optional<DetailMend>(oneGate)
                                                               : std::nullopt;
      const std::vector<float> result =
          tiledRun(perfectFill, image, W, H, -K, form, run == kProduct);
      ASSERT_EQ(result.size(), static_cast<size_t>(W) * H * 4);
      for (size_t p = 0; p < static_cast<size_t>(W) * H; ++p)
        for (int k = 0; k < 3; ++k)
          worst[run] = std::max(
              worst[run], std::fabs(blended(&result[p * 4], image[p * 3 + k], k) - kGrey) * 255);
    }
    std::cout << "  K " << K << ": " << worst[kNoMend] << " levels left without the mend, "
              << worst[kOneGate] << " with one gate, " << worst[kMend] << " with the form, "
              << worst[kProduct] << " as the product runs\n";
    EXPECT_GT(worst[kNoMend], 50.0f) << "K " << K << ": the ring the run leaves without the mend";
    EXPECT_LT(worst[kOneGate], 8.0f) << "K " << K << ": the form's gate at every size";
    EXPECT_LT(worst[kMend], 8.0f) << "K " << K << ": with the higher gate at Coarse dirt";
    EXPECT_LT(worst[kProduct], 8.0f) << "K " << K << ": the product's run leaves the ring";
  }
}

// A network that fills every block departing from `background` by more than three levels (and
// the blocks one around) with the background, its mask open there and closed elsewhere: what a
// trained network gives on a speck it has found, at its own resolution.
FakeBackend::Network fillingNetwork(float background) {
  return [background](const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
    oc = 4;
    out.resize(static_cast<size_t>(w) * h * 4);
    const auto departs = [&](int x, int y) {
      for (int k = 0; k < 3; ++k)
        if (std::fabs(in[(static_cast<size_t>(y) * w + x) * c + k] - background) > 3.0f / 255.0f)
          return true;
      return false;
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool near = false;
        for (int j = std::max(0, y - 1); j <= std::min(h - 1, y + 1); ++j)
          for (int i = std::max(0, x - 1); i <= std::min(w - 1, x + 1); ++i)
            near = near || departs(i, j);
        float* o = &out[(static_cast<size_t>(y) * w + x) * 4];
        for (int k = 0; k < 3; ++k)
          o[k] = near ? background : in[(static_cast<size_t>(y) * w + x) * c + k];
        o[3] = near ? 1.0f : -1.0f;
      }
  };
}

// Small specks and thin hairs move a block reduced by 4 by a few levels only: a 3 px speck on the
// corner of four blocks darkens each by a ninth of its contrast. The first gate alone (an absolute
// size of change) does not open for them, so the speck comes back from the detail; the contrast
// gate reads the same change against the grain around it and takes the network's fill.
TEST_F(OutlineMend, ASmallSpeckOrAThinHairThatTheNetworkFillsIsRemovedAtCoarseDirt) {
  const int W = 256, H = 192;
  struct Case {
    const char* what;
    float background, dirt;
    float x0, y0, x1, y1, halfWidth;  // a segment and its half width (a point: a round speck)
  };
  const Case cases[] = {
      {"3 px dark speck, light area, inside a block", 0.85f, 0.1f, 129.5f, 97.5f, 129.5f, 97.5f,
       1.5f},
      {"3 px dark speck, light area, on a block corner", 0.85f, 0.1f, 128.0f, 96.0f, 128.0f, 96.0f,
       1.5f},
      {"3 px white speck, dark area, on a block corner", 0.15f, 0.95f, 128.0f, 96.0f, 128.0f, 96.0f,
       1.5f},
      {"1 px dark hair, light area", 0.8f, 0.15f, 90.3f, 60.0f, 170.7f, 131.0f, 0.5f},
  };
  // Today's gates alone (the contrast gate off), against the product's form.
  DetailMend changeGateOnly = kOutlineMend;
  changeGateOnly.contrastLow = changeGateOnly.contrastHigh = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> clean(static_cast<size_t>(W) * H * 3), image(clean.size());
    std::vector<float> cover(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int inside = 0;  // coverage sampled 4 x 4 per pixel
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) {
            const float px = x + (i + 0.5f) / 4, py = y + (j + 0.5f) / 4;
            const float dx = c.x1 - c.x0, dy = c.y1 - c.y0;
            const float length2 = dx * dx + dy * dy;
            const float t =
                length2 > 0 ? std::clamp(((px - c.x0) * dx + (py - c.y0) * dy) / length2, 0.f, 1.f)
                            : 0.0f;
            const float ex = px - c.x0 - t * dx, ey = py - c.y0 - t * dy;
            inside += ex * ex + ey * ey < c.halfWidth * c.halfWidth ? 1 : 0;
          }
        const size_t p = static_cast<size_t>(y) * W + x;
        cover[p] = static_cast<float>(inside) / 16.0f;
        // A grain of up to 1.5 levels, the same in every channel.
        const float grain = 1.5f / 255.0f * std::sin(2.3f * x + 0.7f * y) * std::cos(1.9f * y);
        for (int k = 0; k < 3; ++k) {
          clean[p * 3 + k] = c.background + grain;
          image[p * 3 + k] = clean[p * 3 + k] * (1 - cover[p]) + c.dirt * cover[p];
        }
      }
    const FakeBackend::Network network = fillingNetwork(c.background);
    // The largest dirt left, in levels, on the pixels the dirt covers (at least a quarter).
    const auto dirtLeft = [&](const std::vector<float>& result) {
      float worst = 0.0f;
      for (size_t p = 0; p < cover.size(); ++p)
        if (cover[p] >= 0.25f)
          for (int k = 0; k < 3; ++k)
            worst = std::max(
                worst,
                std::fabs(blended(&result[p * 4], image[p * 3 + k], k) - clean[p * 3 + k]) * 255);
      return worst;
    };
    const std::vector<float> gateOnly = tiledRun(network, image, W, H, -4, changeGateOnly);
    const std::vector<float> product = tiledRun(network, image, W, H, -4, std::nullopt, true);
    ASSERT_EQ(gateOnly.size(), static_cast<size_t>(W) * H * 4);
    ASSERT_EQ(product.size(), gateOnly.size());
    std::cout << "  " << c.what << ": " << dirtLeft(gateOnly) << " levels left by the change gate, "
              << dirtLeft(product) << " by the product\n";
    EXPECT_GT(dirtLeft(gateOnly), 20.0f) << "the change gate alone brings the dirt back";
    EXPECT_LT(dirtLeft(product), 6.0f) << "the product leaves the dirt";
  }
}

// A network whose colours are 1.1 - 0.9 x its input plus `change` (so a textured image changes by
// a different amount at every pixel) with a constant mask, or three channels without one.
FakeBackend::Network changingNetwork(float mask, float scale, int channels) {
  return [=](const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
    oc = channels;
    out.resize(static_cast<size_t>(w) * h * channels);
    for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
      for (int k = 0; k < 3; ++k)
        out[p * channels + k] = in[p * c + k] + scale * (0.5f - in[p * c + k]);
      if (channels == 4) out[p * 4 + 3] = mask;
    }
  };
}

// A texture within [0.1, 0.9] that changes at every pixel and channel.
std::vector<float> sinusoidTexture(int W, int H) {
  std::vector<float> texture(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c)
        texture[(static_cast<size_t>(y) * W + x) * 3 + c] =
            0.5f + 0.4f * std::sin(0.9f * x + 1.7f * c) * std::cos(0.7f * y + 0.3f * c);
  return texture;
}

// Wherever the fill's share is 0, and for every run the mend does not apply to, the result is the
// run's bytes without the mend: a textured area under a closed, a weakly open or an open mask with
// a change below the gate; a three-channel network; "Fine dirt" (factor -1) and a plain reduction.
// The last case shows the mend at work on the same texture.
TEST_F(OutlineMend, LeavesTheBytesOfTheRunWithoutItWhereTheFillHasNoShare) {
  const int W = 700, H = 420;  // two columns and two rows of tiles at factor -2
  std::vector<float> texture = sinusoidTexture(W, H);
  struct Case {
    const char* what;
    float mask, scale;
    int channels, factor;
    bool same;
  };
  const Case cases[] = {
      {"closed mask, large change", -1.0f, 0.8f, 4, -2, true},
      {"closed mask, large change, Coarse dirt", -1.0f, 0.8f, 4, -4, true},
      {"weakly open mask, large change", 0.45f, 0.8f, 4, -2, true},
      {"weakly open mask, Coarse dirt", 0.3f, 0.8f, 4, -4, true},
      // |change| = 0.1 x |0.5 - colour| stays below 0.06 on texture within [0.1, 0.9]
      {"open mask, change below the gate", 1.5f, 0.1f, 4, -2, true},
      {"three channels, large change", 0.0f, 0.8f, 3, -2, true},
      {"Fine dirt, open mask, large change", 1.5f, 0.8f, 4, -1, true},
      {"plain reduction, open mask, large change", 1.5f, 0.8f, 4, 2, true},
      {"open mask, large change", 1.5f, 0.8f, 4, -2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FakeBackend::Network network = changingNetwork(c.mask, c.scale, c.channels);
    const std::vector<float> plain = tiledRun(network, texture, W, H, c.factor, std::nullopt);
    const std::vector<float> mended = tiledRun(network, texture, W, H, c.factor, kOutlineMend);
    ASSERT_EQ(plain.size(), static_cast<size_t>(W) * H * c.channels);
    ASSERT_EQ(mended.size(), plain.size());
    size_t differing = 0;
    for (size_t i = 0; i < plain.size(); ++i)
      differing += std::memcmp(&plain[i], &mended[i], sizeof(float)) != 0;
    if (c.same)
      EXPECT_EQ(differing, 0u);
    else
      EXPECT_GT(differing, plain.size() / 2);
  }
}

// A form with a higher gate at "Coarse dirt": there a change that opens the gate at "Medium dirt"
// leaves the run's bytes as without the mend; at "Medium dirt" the form's own gate still applies.
TEST_F(OutlineMend, TheCoarseGateAppliesAtCoarseDirtAlone) {
  const int W = 700, H = 420;
  std::vector<float> texture = sinusoidTexture(W, H);
  const DetailMend oneGate = withoutCoarseGate(kOutlineMend);
  DetailMend form = oneGate;
  form.coarseGateLow = 0.5f;  // above any change of a texture within [0.1, 0.9] scaled by 0.8
  form.coarseGateHigh = 1.0f;
  const FakeBackend::Network network = changingNetwork(1.5f, 0.8f, 4);
  for (const int factor : {-4, -2}) {
    SCOPED_TRACE(testing::Message() << "factor " << factor);
    const std::vector<float> plain = tiledRun(network, texture, W, H, factor, std::nullopt);
    const std::vector<float> plainGate = tiledRun(network, texture, W, H, factor, oneGate);
    const std::vector<float> coarseGate = tiledRun(network, texture, W, H, factor, form);
    ASSERT_EQ(coarseGate.size(), static_cast<size_t>(W) * H * 4);
    ASSERT_EQ(plain.size(), coarseGate.size());
    ASSERT_EQ(plainGate.size(), coarseGate.size());
    size_t fromPlain = 0, fromPlainGate = 0;
    for (size_t i = 0; i < coarseGate.size(); ++i) {
      fromPlain += std::memcmp(&plain[i], &coarseGate[i], sizeof(float)) != 0;
      fromPlainGate += std::memcmp(&plainGate[i], &coarseGate[i], sizeof(float)) != 0;
    }
    if (factor == -4) {
      EXPECT_EQ(fromPlain, 0u);
      EXPECT_GT(fromPlainGate, coarseGate.size() / 2) << "the form's gate opens at Coarse dirt";
    } else {
      EXPECT_EQ(fromPlainGate, 0u);
    }
  }
}

// The share: nothing at or below the weakly open mask, all of it at the fully open mask with the
// gate open, a linear mix between, the gate's ramp from gateLow to gateHigh, and no fill for a mask
// or a gate that is not a number.
TEST(OutlineMendShare, FollowsTheMaskAndTheGate) {
  struct Case {
    float mask, gate, share;
  };
  for (const Case& c : {Case{-1.0f, 1.0f, 0.0f}, Case{0.5f, 1.0f, 0.0f}, Case{0.75f, 1.0f, 0.5f},
                        Case{1.0f, 1.0f, 1.0f}, Case{3.0f, 1.0f, 1.0f}, Case{1.0f, 0.06f, 0.0f},
                        Case{1.0f, 0.09f, 0.5f}, Case{1.0f, 0.12f, 1.0f}, Case{0.75f, 0.09f, 0.25f},
                        Case{std::nanf(""), 1.0f, 0.0f}, Case{1.0f, std::nanf(""), 0.0f}}) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " gate " << c.gate);
    EXPECT_NEAR(detailMendFillShare(kOutlineMend, c.mask, c.gate), c.share, 1e-5f);
  }
}

// The contrast gate's share: the larger of the two gates' ramps, times the mask's; a contrast that
// is not a number leaves the change gate alone.
TEST(OutlineMendShare, TakesTheLargerOfTheChangeAndTheContrastGate) {
  const DetailMend& f = kOutlineMend;
  const float contrastMiddle = (f.contrastLow + f.contrastHigh) / 2;
  struct Case {
    float mask, gate, contrast, share;
  };
  for (const Case& c :
       {Case{1.0f, 0.0f, f.contrastLow, 0.0f}, Case{1.0f, 0.0f, contrastMiddle, 0.5f},
        Case{1.0f, 0.0f, f.contrastHigh, 1.0f}, Case{0.75f, 0.0f, f.contrastHigh, 0.5f},
        Case{0.5f, 1.0f, f.contrastHigh, 0.0f}, Case{1.0f, 0.12f, 0.0f, 1.0f},
        Case{1.0f, 0.09f, contrastMiddle, 0.5f}, Case{1.0f, 0.09f, f.contrastHigh, 1.0f},
        Case{1.0f, 0.09f, std::nanf(""), 0.5f}}) {
    SCOPED_TRACE(testing::Message()
                 << "mask " << c.mask << " gate " << c.gate << " contrast " << c.contrast);
    EXPECT_NEAR(detailMendFillShare(f, c.mask, c.gate, c.contrast), c.share, 1e-5f);
  }
}

}  // namespace
