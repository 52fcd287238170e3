// The visible-damage measure of evaluate_dirt --damage: which changed pixels form a blob, which
// blobs count, which lie in a face or an eye, and how regions follow an enlargement and its crop.
// No network runs here: the "results" are drawn over a clean picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/damage_photos.h"
#include "tools/damage_report.h"
#include "tools/damage_synthetic.h"
#include "tools/visible_damage.h"

namespace {

using zveval::Blob;
using zveval::Box;
using zveval::Image;
using zveval::Regions;

constexpr float kGrey = 100.0f / 255.0f;

// Moves the given pixels of `image` by `levels` 8-bit levels in `channel` (all three when -1).
void change(Image& image, const std::vector<std::pair<int, int>>& pixels, int levels,
            int channel = -1) {
  for (const auto& [x, y] : pixels)
    for (int c = 0; c < 3; ++c)
      if (channel < 0 || c == channel) image.pixel(x, y)[c] += levels / 255.0f;
}

// One blob drawn alone on a grey picture with a face and an eye marked: whether it counts, its
// pixels and where it lies.
TEST(VisibleDamage, CountsBlobsOfThreePixelsChangedByMoreThan24Levels) {
  const Regions regions{{{20, 20, 40, 40}}, {{30, 30, 36, 36}}};
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> pixels;
    int levels;
    int channel;
    bool counted;
    int pixelsCounted;
    bool inFace, inEye;
  };
  const Case cases[] = {
      {"2 px", {{5, 5}, {6, 5}}, 60, -1, false, 0, false, false},
      {"3 px in a row", {{5, 5}, {6, 5}, {7, 5}}, 60, -1, true, 3, false, false},
      {"3 px only diagonally joined", {{5, 5}, {6, 6}, {7, 7}}, 60, -1, true, 3, false, false},
      {"3 px by exactly 24 levels", {{5, 5}, {6, 5}, {7, 5}}, 24, -1, false, 0, false, false},
      {"3 px by 25 levels", {{5, 5}, {6, 5}, {7, 5}}, 25, -1, true, 3, false, false},
      {"3 px darker by 25 levels", {{5, 5}, {6, 5}, {7, 5}}, -25, -1, true, 3, false, false},
      {"3 px, blue alone by 30", {{5, 5}, {6, 5}, {7, 5}}, 30, 2, true, 3, false, false},
      {"3 px apart by one", {{5, 5}, {7, 5}, {9, 5}}, 60, -1, false, 0, false, false},
      {"in the face, not the eye", {{22, 22}, {23, 22}, {24, 22}}, 60, -1, true, 3, true, false},
      {"one pixel on the eye", {{28, 29}, {29, 29}, {30, 30}}, 60, -1, true, 3, true, true},
      {"just right of the eye", {{36, 30}, {37, 30}, {38, 30}}, 60, -1, true, 3, true, false},
      {"just left of the face", {{17, 25}, {18, 25}, {19, 25}}, 60, -1, true, 3, false, false},
      {"in the corner", {{47, 47}, {46, 47}, {47, 46}}, 60, -1, true, 3, false, false},
  };
  const Image clean(48, 48, kGrey);
  for (const Case& c : cases) {
    Image result = clean;
    change(result, c.pixels, c.levels, c.channel);
    const std::vector<Blob> blobs = zveval::findBlobs(result, clean, regions);
    ASSERT_EQ(blobs.size(), c.counted ? 1u : 0u) << c.what;
    if (!c.counted) continue;
    EXPECT_EQ(blobs[0].pixels, c.pixelsCounted) << c.what;
    EXPECT_EQ(blobs[0].inFace, c.inFace) << c.what;
    EXPECT_EQ(blobs[0].inEye, c.inEye) << c.what;
    EXPECT_EQ(blobs[0].largest, std::abs(c.levels)) << c.what;
  }
}

// Several blobs at once, counted apart; the bounding boxes hold their pixels. A blob ending a row
// and one starting the next are neighbours in memory, not in the picture.
TEST(VisibleDamage, SeparatesBlobsAndKeepsRowsApart) {
  const Image clean(20, 12, kGrey);
  Image result = clean;
  change(result, {{18, 3}, {19, 3}}, 80);                // 2 px at the end of row 3 ...
  change(result, {{0, 4}, {1, 4}}, 80);                  // ... and 2 px starting row 4
  change(result, {{5, 8}, {6, 8}, {5, 9}, {6, 9}}, 50);  // a square of 4
  change(result, {{12, 0}, {12, 1}, {12, 2}}, 40);       // a column at the top edge
  const Regions regions{{}, {{0, 8, 6, 12}}};
  const std::vector<Blob> blobs = zveval::findBlobs(result, clean, regions);
  ASSERT_EQ(blobs.size(), 2u);
  EXPECT_EQ(blobs[0].pixels, 3);
  EXPECT_EQ(blobs[0].box.x0, 12);
  EXPECT_EQ(blobs[0].box.x1, 13);
  EXPECT_EQ(blobs[0].box.y1, 3);
  EXPECT_FALSE(blobs[0].inEye);
  EXPECT_EQ(blobs[1].pixels, 4);
  EXPECT_EQ(blobs[1].box.x0, 5);
  EXPECT_EQ(blobs[1].box.y0, 8);
  EXPECT_EQ(blobs[1].box.x1, 7);
  EXPECT_EQ(blobs[1].box.y1, 10);
  EXPECT_TRUE(blobs[1].inEye);
  EXPECT_TRUE(blobs[1].inFace);  // an eye is part of a face
  const zveval::DamageCount count = zveval::countOf(blobs);
  EXPECT_EQ(count.blobs, 2);
  EXPECT_EQ(count.pixels, 7);
  EXPECT_EQ(count.inFaces, 1);
  EXPECT_EQ(count.inEyes, 1);
}

// The change is what an 8-bit photograph shows: values beyond white or black are white or
// black, and differences within one level's rounding are no change.
TEST(VisibleDamage, MeasuresTheChangeAsSavedEightBitValues) {
  Image clean(8, 8, 1.0f);
  Image result = clean;
  change(result, {{1, 1}, {2, 1}, {3, 1}}, 60);  // above white: still white
  for (int x = 1; x <= 3; ++x) clean.pixel(x, 5)[0] = 0.0f;
  for (int x = 1; x <= 3; ++x) result.pixel(x, 5)[0] = -0.3f;  // below black: still black
  EXPECT_TRUE(zveval::findBlobs(result, clean).empty());
  // 24.4 levels round to 24, 24.6 to 25.
  const Image grey(8, 8, kGrey);
  for (const auto& [levels, counted] : {std::pair<float, bool>{24.4f, false}, {24.6f, true}}) {
    Image moved = grey;
    for (int x = 0; x < 3; ++x) moved.pixel(x, 2)[1] += levels / 255.0f;
    EXPECT_EQ(zveval::findBlobs(moved, grey).size(), counted ? 1u : 0u) << levels;
  }
}

// Regions follow the enlargement and its crop: boxes grow to cover every pixel of the region,
// move with the crop, are clipped at its edges and dropped when it leaves them out.
TEST(VisibleDamage, RegionsFollowTheEnlargementAndItsCrop) {
  const Regions regions{{{10, 20, 30, 50}, {100, 100, 120, 120}}, {{15, 25, 19, 29}}};
  const Regions placed = regions.placed(4, 32, 64, 200, 300);
  ASSERT_EQ(placed.faces.size(), 1u);  // the second face lies beyond the crop
  EXPECT_EQ(placed.faces[0].x0, 8);
  EXPECT_EQ(placed.faces[0].y0, 16);
  EXPECT_EQ(placed.faces[0].x1, 88);
  EXPECT_EQ(placed.faces[0].y1, 136);
  ASSERT_EQ(placed.eyes.size(), 1u);
  EXPECT_EQ(placed.eyes[0].x0, 28);
  EXPECT_EQ(placed.eyes[0].y1, 52);
  // Clipped at the crop's edge.
  const Regions edge = regions.placed(2, 34, 0, 100, 100);
  ASSERT_EQ(edge.eyes.size(), 1u);
  EXPECT_EQ(edge.eyes[0].x0, 0);
  EXPECT_EQ(edge.eyes[0].x1, 4);
  // A scale that is not whole takes every pixel the region touches.
  const Box b = Box{3, 3, 5, 5}.scaled(1.5);
  EXPECT_EQ(b.x0, 4);
  EXPECT_EQ(b.x1, 8);
}

// The 4 times enlargement's crop is centred on what it is cropped around, kept inside the
// picture, and the whole picture when that is small enough.
TEST(VisibleDamage, EnlargementCropStaysInsideAroundItsCentre) {
  struct Case {
    Box around;
    int w, h, side;
    Box expected;
  };
  const Case cases[] = {
      {{900, 900, 1100, 1000}, 2048, 2048, 1000, {500, 450, 1500, 1450}},
      {{0, 0, 100, 100}, 2048, 2048, 1000, {0, 0, 1000, 1000}},
      {{1900, 1950, 2048, 2048}, 2048, 2048, 1000, {1048, 1048, 2048, 2048}},
      {{10, 10, 20, 20}, 800, 600, 1000, {0, 0, 800, 600}},
      {{}, 3000, 1200, 1000, {1000, 100, 2000, 1100}},  // nothing named: the centre
  };
  for (const Case& c : cases) {
    const Box got = zveval::detail::windowAround(c.around, c.w, c.h, c.side);
    EXPECT_EQ(got.x0, c.expected.x0) << c.around.x0 << "," << c.around.y0;
    EXPECT_EQ(got.y0, c.expected.y0) << c.around.x0 << "," << c.around.y0;
    EXPECT_EQ(got.x1, c.expected.x1) << c.around.x0 << "," << c.around.y0;
    EXPECT_EQ(got.y1, c.expected.y1) << c.around.x0 << "," << c.around.y0;
  }
}

// The judging order: blobs in eyes first, then in faces, then pixels, then blobs.
TEST(VisibleDamage, WorseMeansEyesThenFacesThenPixels) {
  using zveval::DamageCount;
  struct Case {
    DamageCount worse, better;
  };
  const Case cases[] = {
      {{1, 3, 1, 1}, {50, 5000, 0, 0}},  // one eye blob outweighs much damage elsewhere
      {{1, 3, 1, 0}, {50, 5000, 0, 0}},   {{2, 10, 2, 1}, {2, 900, 1, 1}},
      {{10, 300, 0, 0}, {40, 200, 0, 0}}, {{11, 300, 0, 0}, {10, 300, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(zveval::worseThan(c.worse, c.better)) << c.worse.pixels << " " << c.better.pixels;
    EXPECT_FALSE(zveval::worseThan(c.better, c.worse)) << c.worse.pixels << " " << c.better.pixels;
  }
}

// The picture of a blob shows the clean photograph and the result at the blob, its box around
// (not over) the blob's pixels, and the change marked where it is visible.
TEST(VisibleDamage, BlobPictureShowsCleanResultAndChangeAtTheBlob) {
  const Image clean(64, 64, kGrey);
  Image result = clean;
  change(result, {{40, 10}, {41, 10}, {42, 10}}, -90);
  const std::vector<Blob> blobs = zveval::findBlobs(result, clean);
  ASSERT_EQ(blobs.size(), 1u);
  const Image sheet = zveval::changePicture(clean, result, blobs[0].box);
  // Three square panels side by side; the blob's middle pixel at each panel's centre.
  const int panel = sheet.height, gap = (sheet.width - 3 * panel) / 2;
  ASSERT_GT(gap, 0);
  const int zoom = panel / 24;  // the smallest panel covers 24 pixels
  ASSERT_GE(zoom, 8) << "a 3 px blob must be plain to see";
  const int cx = panel / 2 + zoom / 2, cy = panel / 2 + zoom / 2;
  EXPECT_NEAR(sheet.pixel(cx, cy)[0], kGrey, 1e-6);                                 // clean
  EXPECT_NEAR(sheet.pixel(panel + gap + cx, cy)[0], kGrey - 90.0f / 255.0f, 1e-6);  // result
  const float* marked = sheet.pixel(2 * (panel + gap) + cx, cy);                    // change
  EXPECT_GT(marked[0], 0.9f);
  EXPECT_LT(marked[1], 0.5f);
  // The box: magenta one enlarged pixel above the blob, and not on the blob's own pixels.
  const float* above = sheet.pixel(cx, cy - zoom / 2 - 1);
  EXPECT_EQ(above[0], 1.0f);
  EXPECT_EQ(above[1], 0.0f);
  EXPECT_EQ(above[2], 1.0f);
}

// The photographs' table: every eye lies inside a face of its photograph, and every box inside
// the photograph (the regions were marked by hand; a typing slip would count blobs wrongly).
TEST(VisibleDamage, MarkedEyesLieInFacesAndInsideThePhotograph) {
  for (const zveval::DamageSource& s : zveval::damageSources()) {
    for (const Box& eye : s.regions.eyes) {
      bool inFace = false;
      for (const Box& face : s.regions.faces)
        inFace = inFace ||
                 (eye.x0 >= face.x0 && eye.y0 >= face.y0 && eye.x1 <= face.x1 && eye.y1 <= face.y1);
      EXPECT_TRUE(inFace) << s.file << " eye at " << eye.x0 << "," << eye.y0;
    }
    for (const std::vector<Box>* boxes : {&s.regions.faces, &s.regions.eyes})
      for (const Box& b : *boxes) {
        EXPECT_FALSE(b.empty()) << s.file;
        EXPECT_GE(b.x0, 0) << s.file;
        EXPECT_GE(b.y0, 0) << s.file;
      }
  }
}

// The synthetic photographs' shapes are drawn by their coverage of each pixel: a band from
// x = 2.5 to 5.5 covers pixels 2 and 5 by half and 3 and 4 wholly, mixed over the ground.
TEST(VisibleDamage, SyntheticShapesCoverPixelsByTheirShare) {
  Image image(8, 3, 0.2f);
  zveval::synthetic::paint(image, 2.5f, 0, 5.5f, 3, [](float x, float, zveval::synthetic::Rgb& c) {
    if (x < 2.5f || x >= 5.5f) return false;
    c = {1, 1, 1};
    return true;
  });
  const float share[] = {0, 0, 0.5f, 1, 1, 0.5f, 0, 0};
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 3; ++y)
      EXPECT_NEAR(image.pixel(x, y)[1], 0.2f + 0.8f * share[x], 1e-6) << x << "," << y;
}

}  // namespace
