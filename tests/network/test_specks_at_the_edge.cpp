// A speck touching the photograph's edge goes as the same speck inside does, with no colour cast:
// the tiles read the photograph mirrored beyond its edges, so the network sees a whole speck there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "network/ShippedModels.h"
#include "tools/evaluate_dirt.h"

namespace {

using zveval::Image;

class SpecksAtTheEdge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FreeImage_Initialise(FALSE); }
  static void TearDownTestSuite() { FreeImage_DeInitialise(); }
};

// A speck at the edge leaves at most this share of its dirt more than the same speck inside.
constexpr double kEdgeMargin = 0.1;

// A white speck of the dirt size's range touching the left, right, top or bottom edge of a
// grainy sky, and the same speck 40 pixels inside: what is left of the dirt (the error over the
// speck's box against the dusty input's) at the edge is no more than inside, and no box gets a
// colour cast (the mean change of one channel against another) beyond what the shipped network
// measured (at most 9.4, 6.6 and 3.2 levels at "Coarse dirt", "Medium dirt" and "Fine dirt"; with
// the edge pixels repeated instead of mirrored, up to 7.5, 19 and 14, and at "Fine dirt" a third
// of the dirt left at the edge against a tenth inside).
TEST_F(SpecksAtTheEdge, GoAsTheSameSpeckInside) {
  zvnet::LoadedModel model("Qosh");
  ASSERT_TRUE(model.ok()) << model.error;
  const int W = 320, H = 240;
  Image sky(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float* p = sky.pixel(x, y);
      p[0] = 0.36f + 0.18f * y / H;
      p[1] = 0.55f + 0.08f * x / W;
      p[2] = 0.84f - 0.1f * y / H;
    }
  const Image clean = zveval::addGrain(sky, 5, 2.0f, 0.5f);
  const float white[3] = {0.97f, 0.97f, 0.96f};
  struct Case {
    int K;
    float radius;
    double castLevels;
  };
  for (const Case c : {Case{4, 9.0f, 10.5}, Case{2, 5.0f, 7.5}, Case{1, 2.5f, 4.0}}) {
    SCOPED_TRACE(zveval::sizeName(c.K));
    const float r = c.radius;
    // Centres: touching the left, right, top and bottom edges, and 40 pixels inside each.
    struct Place {
      const char* name;
      float x, y;
    };
    const Place places[] = {
        {"left", r - 1, H * 0.3f},   {"right", W - r, H * 0.7f},    {"top", W * 0.3f, r - 1},
        {"bottom", W * 0.7f, H - r}, {"inside", 40 + r, H * 0.55f}, {"inside", W * 0.5f, 40 + r},
    };
    zveval::Dirt specks{clean, std::vector<float>(static_cast<size_t>(W) * H, 0.0f)};
    for (const Place& p : places) {
      const int left = static_cast<int>(std::floor(p.x - r - 1));
      const int top = static_cast<int>(std::floor(p.y - r - 1));
      const int side = static_cast<int>(std::ceil(2 * r + 2)) + 2;
      zveval::detail::compositePatch(
          specks,
          zveval::detail::sampledCoverage(
              left, top, side, side,
              [&](float x, float y) { return std::hypot(x - p.x, y - p.y) < r; }),
          1.0f, white);
    }
    const Image& dusty = specks.dusty;
    const Image out = zveval::runNetwork(*model.facade, dusty, c.K);
    double insideLeft = 0.0;
    std::vector<double> edgeLeft;
    for (const Place& p : places) {
      const int x0 = std::max(0, static_cast<int>(p.x - r - 2));
      const int x1 = std::min(W, static_cast<int>(p.x + r + 3));
      const int y0 = std::max(0, static_cast<int>(p.y - r - 2));
      const int y1 = std::min(H, static_cast<int>(p.y + r + 3));
      double left = 0.0, dirt = 0.0, shift[3] = {0.0, 0.0, 0.0};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          for (int k = 0; k < 3; ++k) {
            left += std::fabs(out.pixel(x, y)[k] - clean.pixel(x, y)[k]);
            dirt += std::fabs(dusty.pixel(x, y)[k] - clean.pixel(x, y)[k]);
            shift[k] += out.pixel(x, y)[k] - clean.pixel(x, y)[k];
          }
      const double share = left / dirt;
      const double pixels = static_cast<double>((x1 - x0) * (y1 - y0));
      double cast = 0.0;
      for (int k = 0; k < 3; ++k)
        cast = std::max(cast, 255.0 * std::fabs(shift[k] - shift[(k + 1) % 3]) / pixels);
      std::cout << zveval::sizeName(c.K) << ", " << p.name << ": dirt left " << share
                << ", colour cast " << cast << " levels\n";
      EXPECT_LE(cast, c.castLevels) << p.name;
      if (std::string(p.name) == "inside")
        insideLeft = std::max(insideLeft, share);
      else
        edgeLeft.push_back(share);
    }
    for (double share : edgeLeft) EXPECT_LE(share, insideLeft + kEdgeMargin);
  }
}

}  // namespace
