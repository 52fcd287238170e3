// A part of a GUI texture written again (a brush step's rectangle of the preview) leaves the
// texture with the very bytes a new texture of the whole picture gets, uploaded or not yet,
// shown in sRGB or through the display transform. Read back from OpenGL on an Xvfb display of the
// test's own.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "WideGamutProfile.h"
#include "app/GuiTextures.h"
#include "dialogs/XvfbDisplay.h"

namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 29;

std::vector<float> randomPicture(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-0.1f, 1.1f);
  std::vector<float> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  for (float& sample : rgba) sample = value(random);
  return rgba;
}

class GuiTextureAreas : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.Running()) GTEST_SKIP() << "no Xvfb to make an OpenGL context on";
    if (!glfwInit()) GTEST_SKIP() << "GLFW cannot start on the Xvfb display";
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(64, 64, "textures", nullptr, nullptr);
    if (window_ == nullptr) GTEST_SKIP() << "no OpenGL context";
    glfwMakeContextCurrent(window_);
  }
  void TearDown() override {
    if (window_ != nullptr) glfwDestroyWindow(window_);
    glfwTerminate();
  }
  // The texture's bytes as OpenGL holds them.
  static std::vector<uint8_t> readBack(GuiTextureFactory& factory, void* handle) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    glBindTexture(GL_TEXTURE_2D, factory.NameOf(handle));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    return bytes;
  }

  zvtest::XvfbDisplay display_;
  GLFWwindow* window_ = nullptr;
};

TEST_F(GuiTextureAreas, ChangedAreasGiveTheBytesOfANewTextureOfTheWholePicture) {
  const std::vector<float> before = randomPicture(1);
  // Two steps' rectangles, one overlapping the other and one reaching past the edge (clipped).
  const PixelRectangle areas[] = {{3, 4, 19, 11}, {15, 9, 50, 29}};
  std::vector<float> after = before;
  const std::vector<float> painted = randomPicture(2);
  for (const PixelRectangle& a : areas)
    for (int y = a.y0; y < std::min(a.y1, kHeight); ++y)
      for (int x = a.x0; x < std::min(a.x1, kWidth); ++x)
        for (int c = 0; c < 4; ++c) {
          const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4 + c;
          after[i] = painted[i];
        }
  const std::vector<uint8_t> profile = zvtest::WideGamutProfile();

  for (const bool converted : {false, true}) {
    for (const bool uploadedFirst : {true, false}) {
      SCOPED_TRACE(std::string(converted ? "wide-gamut photograph" : "sRGB") +
                   (uploadedFirst ? ", areas after the upload" : ", areas before the upload"));
      GuiTextureFactory factory;
      if (converted) factory.SetDisplayProfile(profile.data(), profile.size());
      void* whole = nullptr;
      factory.CreateTextureFromBytes(&whole, after.data(), kWidth, kHeight,
                                     PictureColours::kPhotograph);
      void* stepped = nullptr;
      factory.CreateTextureFromBytes(&stepped, before.data(), kWidth, kHeight,
                                     PictureColours::kPhotograph);
      if (uploadedFirst) factory.UploadPending();
      // Each step hands over the whole picture as it is after that step.
      std::vector<float> now = before;
      for (const PixelRectangle& a : areas) {
        for (int y = a.y0; y < std::min(a.y1, kHeight); ++y)
          for (int x = a.x0; x < std::min(a.x1, kWidth); ++x)
            for (int c = 0; c < 4; ++c) {
              const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4 + c;
              now[i] = after[i];
            }
        EXPECT_TRUE(factory.UpdateTextureArea(stepped, now.data(), kWidth, kHeight, a));
      }
      factory.UploadPending();
      ASSERT_NE(factory.NameOf(whole), 0u);
      ASSERT_NE(factory.NameOf(stepped), 0u);
      const std::vector<uint8_t> wholeBytes = readBack(factory, whole);
      EXPECT_EQ(readBack(factory, stepped), wholeBytes);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

      // What is no texture of that picture's size is refused: the caller makes a new one.
      int unknown = 0;
      EXPECT_FALSE(factory.UpdateTextureArea(&unknown, now.data(), kWidth, kHeight, areas[0]));
      EXPECT_FALSE(factory.UpdateTextureArea(stepped, now.data(), kWidth - 1, kHeight, areas[0]));
      factory.ReleaseTexture(stepped);
      EXPECT_FALSE(factory.UpdateTextureArea(stepped, now.data(), kWidth, kHeight, areas[0]));
    }
  }
}

}  // namespace
