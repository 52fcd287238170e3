#pragma once
// A product engine with a small photograph loaded (no network) driven by headless ImGui frames at
// the window's default size, with the interface font, for the main window's screen tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Notifications.h"
#include "engine/photo_creator.h"
#include "support/HeadlessGui.h"

namespace zvscreen {

constexpr float kViewWidth = 900.0f;
constexpr float kViewHeight = 720.0f;

// Counts the work the screens hand on instead of doing it.
class ScreenEngine : public ZoruzEvodove {
 public:
  using ZoruzEvodove::ZoruzEvodove;
  void UpdateImage(bool updateDisplay, void (*)(void*, float), bool) override {
    ++reblends;
    lastReblendDisplay = updateDisplay;
  }
  void UpdateBrush(int x, int y, bool continuing) override {
    strokes.push_back({x, y, continuing});
  }
  struct Stroke {
    int x, y;
    bool continuing;
  };
  int reblends = 0;
  bool lastReblendDisplay = false;
  std::vector<Stroke> strokes;
};

// Hands out distinct handles and remembers what was made.
class RecordingDevice : public GuiTextureDevice {
 public:
  void CreateTextureFromBytes(void** handle, const float*, int width, int height,
                              PictureColours colours) override {
    made.push_back({width, height, colours});
    *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + made.size()));
  }
  void ReleaseTexture(void* handle) override { released.push_back(handle); }
  struct Made {
    int width, height;
    PictureColours colours;
  };
  std::vector<Made> made;
  std::vector<void*> released;
};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::ClearAllNotifications();
    PhotoEngine::resourceFolderOverride() = zvtest::appResourcesFolder();
    gui = std::make_unique<zvtest::HeadlessGui>(kViewWidth, kViewHeight);
  }
  void TearDown() override {
    engine.reset();
    gui.reset();
    ImGui::ClearAllNotifications();
    PhotoEngine::resourceFolderOverride().clear();
  }

  // standalone: the application's engine; otherwise the plug-in's.
  void MakeEngine(bool standalone) {
    engine = std::make_unique<ScreenEngine>(standalone);
    engine->device = &device;
    engine->PrepareResources();  // theme and the 22-point interface font, before the first frame
  }

  // A width x height photograph, loaded as a host hands one over; processing is not started.
  void LoadPhoto(int width, int height) {
    float* block = new float[static_cast<size_t>(width) * height * 3];
    for (size_t i = 0; i < static_cast<size_t>(width) * height * 3; ++i) block[i] = 0.5f;
    image_template<float> image(width, height, 3, block);
    ASSERT_TRUE(engine->LoadTexture(image));
    engine->processing = false;
    // The preview textures PrepareImage would make, without starting a processing run.
    engine->LoadTextureFromBytesLocal(engine->displayImage.data, &engine->resultTexture,
                                      engine->previewWidth, engine->previewHeight);
    engine->LoadTextureFromBytesLocal(engine->displayImage.data, &engine->unprocessedTexture,
                                      engine->previewWidth, engine->previewHeight);
  }

  // One frame of the whole window; returns LoadWindow's answer.
  bool Frame(float seconds = 1.0f / 60.0f) {
    bool open = false;
    gui->Frame(
        [&] {
          open = engine->LoadWindow(static_cast<int>(kViewWidth), static_cast<int>(kViewHeight));
        },
        seconds);
    return open;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }

  // A left click at (x, y): the pointer arrives, presses and releases over three frames.
  void Click(float x, float y) {
    gui->MoveMouse(x, y);
    Frame();
    gui->Button(0, true);
    Frame();
    gui->Button(0, false);
    Frame();
  }

  // Text width in the interface font (inside a frame, as the screens measure it).
  float TextWidth(const char* text) {
    float width = 0.0f;
    gui->Frame([&] { width = ImGui::CalcTextSize(text).x; });
    return width;
  }

  std::unique_ptr<zvtest::HeadlessGui> gui;
  RecordingDevice device;
  std::unique_ptr<ScreenEngine> engine;
};

}  // namespace zvscreen
