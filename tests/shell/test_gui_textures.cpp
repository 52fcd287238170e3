// GUI textures without a GL context: byte conversion, the registry, release from any thread and
// the handles swapped for GL names in the draw data.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "WideGamutProfile.h"
#include "app/Cursors.h"
#include "app/DisplayColour.h"
#include "app/GuiTextures.h"
#include "support/HeadlessGui.h"

namespace {

TEST(GuiTextures, EachSampleBecomesOneTruncatedByte) {
  struct Case {
    float sample;
    uint8_t byte;
  };
  const Case cases[] = {
      {1.2f, 255}, {1.0f, 255}, {0.999f, 254},      {0.5f, 127},
      {0.0f, 0},   {-0.3f, 0},  {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 255}};
  for (const Case& c : cases) EXPECT_EQ(GuiTextureByte(c.sample), c.byte) << c.sample;
}

TEST(GuiTextures, CreationRegistersAndOverwritesTheSlotWithoutFreeingTheOldTexture) {
  GuiTextureFactory factory;
  const std::vector<float> pixel = {1.2f, 0.5f, -0.3f, 1.0f};
  void* slot = nullptr;
  factory.CreateTextureFromBytes(&slot, pixel.data(), 1, 1, PictureColours::kPhotograph);
  ASSERT_NE(slot, nullptr);
  void* first = slot;
  const auto* record = static_cast<const GuiTexture*>(first);
  EXPECT_EQ(std::vector<uint8_t>(record->pendingBytes.begin(), record->pendingBytes.end()),
            (std::vector<uint8_t>{255, 127, 0, 255}));
  factory.CreateTextureFromBytes(&slot, pixel.data(), 1, 1, PictureColours::kInterface);
  EXPECT_NE(slot, first);
  EXPECT_EQ(factory.Count(), 2u);

  factory.ReleaseTexture(first);
  factory.ReleaseTexture(first);    // a second release of the same handle is ignored
  factory.ReleaseTexture(nullptr);  // as is null
  EXPECT_EQ(factory.Count(), 1u);
  factory.ReleaseTexture(slot);
  EXPECT_EQ(factory.Count(), 0u);
}

TEST(GuiTextures, NothingIsMadeForAnEmptySizeOrNoPixels) {
  GuiTextureFactory factory;
  const float pixel[4] = {0, 0, 0, 1};
  void* slot = nullptr;
  factory.CreateTextureFromBytes(&slot, pixel, 0, 1, PictureColours::kPhotograph);
  factory.CreateTextureFromBytes(&slot, nullptr, 1, 1, PictureColours::kPhotograph);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(factory.Count(), 0u);
}

TEST(GuiTextures, ThreadsCreateWhileAnotherReleases) {
  GuiTextureFactory factory;
  const std::vector<float> pixels(16 * 16 * 4, 0.25f);
  std::vector<void*> made(200, nullptr);
  std::thread maker([&] {
    for (void*& slot : made)
      factory.CreateTextureFromBytes(&slot, pixels.data(), 16, 16, PictureColours::kPhotograph);
  });
  std::thread releaser([&] {
    for (int round = 0; round < 200; ++round) {
      void* own = nullptr;
      factory.CreateTextureFromBytes(&own, pixels.data(), 16, 16, PictureColours::kInterface);
      factory.ReleaseTexture(own);
    }
  });
  maker.join();
  releaser.join();
  EXPECT_EQ(factory.Count(), made.size());
}

TEST(GuiTextures, DrawCommandsGetGlNamesAndUnknownOrPendingTexturesAreDropped) {
  zvtest::HeadlessGui gui;
  GuiTextureFactory factory;
  const float pixel[4] = {1, 1, 1, 1};
  void* pending = nullptr;
  factory.CreateTextureFromBytes(&pending, pixel, 1, 1, PictureColours::kInterface);
  int stale = 0;  // an address the factory never made (a released handle)
  gui.io().Fonts->TexID = reinterpret_cast<ImTextureID>(intptr_t{7});  // the renderer's GL name
  auto draw = [&] {
    ImGui::Begin("pictures");
    ImGui::Text("text uses the font atlas");
    ImGui::Image(pending, ImVec2(10, 10));
    ImGui::Image(&stale, ImVec2(10, 10));
    ImGui::End();
  };
  gui.Frame(draw);  // a new window is drawn from its second frame
  gui.BeginFrame();
  draw();
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  factory.ResolveTextureIds(data);
  int fontCommands = 0, dropped = 0;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawCmd& command : data->CmdLists[l]->CmdBuffer) {
      if (command.TextureId == ImGui::GetIO().Fonts->TexID && command.ElemCount > 0) ++fontCommands;
      if (command.TextureId == nullptr && command.ElemCount == 0) ++dropped;
      EXPECT_NE(command.TextureId, pending);
      EXPECT_NE(command.TextureId, static_cast<void*>(&stale));
    }
  EXPECT_GT(fontCommands, 0);
  EXPECT_EQ(dropped, 2);
}

TEST(DisplayColour, PhotographsAreConvertedFromTheirProfileAndSrgbLeavesThemAlone) {
  DisplayColourTransform transform;
  EXPECT_FALSE(transform.Converts());
  std::vector<uint8_t> pixel = {200, 60, 40, 77};
  transform.Apply(pixel.data(), 1);
  EXPECT_EQ(pixel, (std::vector<uint8_t>{200, 60, 40, 77}));

  // A wide-gamut RGB profile (primaries well outside sRGB's): its saturated red is redder
  // than sRGB can show unchanged, so the red channel rises and the others move; alpha stays.
  const std::vector<uint8_t> icc = zvtest::WideGamutProfile();

  transform.SetSourceProfile(icc.data(), icc.size());
  ASSERT_TRUE(transform.Converts());
  transform.Apply(pixel.data(), 1);
  EXPECT_GT(pixel[0], 200);
  EXPECT_EQ(pixel[3], 77);

  // Not a profile: shown as it is.
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  transform.SetSourceProfile(junk, sizeof junk);
  EXPECT_FALSE(transform.Converts());
}

TEST(Cursors, BrushCircleOfTwentyPointsIsTwentyThreeSquareWithItsHotSpotAtTheCentre) {
  const CursorImage circle = DrawCircleCursor(20.0f);
  EXPECT_EQ(circle.width, 23);
  EXPECT_EQ(circle.height, 23);
  EXPECT_EQ(circle.hotX, 10);
  EXPECT_EQ(circle.hotY, 13);
  // The ring is white and opaque on its circle (radius 9 about the hot spot), clear inside.
  const auto alphaAt = [&](int x, int y) { return circle.rgba[(y * circle.width + x) * 4 + 3]; };
  EXPECT_GT(alphaAt(10, 13 - 9), 128);
  EXPECT_EQ(alphaAt(10, 13), 0);
  EXPECT_EQ(circle.rgba[((13 - 9) * circle.width + 10) * 4], 255);
  // A size no cursor can have gives no picture (the old cursor then stays).
  EXPECT_TRUE(DrawCircleCursor(5000.0f).rgba.empty());
  EXPECT_TRUE(DrawCircleCursor(0.0f).rgba.empty());
}

}  // namespace
