// The strength slider dragged over a large photograph (24 megapixels by default, 6000 x 4000) in
// the window's screens, frame by frame at the window's default size (900 x 720), as the window
// runs them: frames per second while dragging, with the live view that re-blends only what the
// screen shows, against the whole photograph re-blended on every change (what each change cost
// before the live view), and the full re-blend when the slider is let go. Textures are turned into
// bytes as the window's texture factory does (the upload to the screen is not counted).
//
//   bench_slider_drag [width height [frames]]

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/photo_creator.h"
#include "support/Measure.h"
#include "support/NoisePhotograph.h"

namespace {

constexpr float kViewWidth = 900.0f;
constexpr float kViewHeight = 720.0f;

// Makes bytes of every texture asked for, one per sample, as the window's factory does.
class ByteDevice : public GuiTextureDevice {
 public:
  void CreateTextureFromBytes(void** handle, const float* rgba, int width, int height,
                              PictureColours) override {
    const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    bytes.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      const float v = rgba[i];
      bytes[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f);
    }
    *handle = reinterpret_cast<void*>(++made);
    pixels += samples / 4;
  }
  void ReleaseTexture(void*) override {}
  std::vector<uint8_t> bytes;
  uintptr_t made = 0;
  uint64_t pixels = 0;
};

double frameSeconds(PhotoEngine& engine) {
  const auto start = std::chrono::steady_clock::now();
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  engine.LoadWindow(static_cast<int>(kViewWidth), static_cast<int>(kViewHeight));
  ImGui::Render();
  return zvbench::secondsSince(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int frames = argc > 3 ? std::atoi(argv[3]) : 120;

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(kViewWidth, kViewHeight);
  io.IniFilename = nullptr;
  PhotoEngine::resourceFolderOverride() = std::string(ZV_SOURCE_DIR) + "/resources";

  ZoruzEvodove engine(true);
  ByteDevice device;
  engine.device = &device;
  engine.PrepareResources();
  unsigned char* atlas = nullptr;
  int atlasWidth = 0, atlasHeight = 0;
  io.Fonts->GetTexDataAsRGBA32(&atlas, &atlasWidth, &atlasHeight);

  if (!zvbench::LoadNoisePhotographWithResult(engine, width, height, 3)) return 1;
  engine.LoadTextureFromBytesLocal(engine.displayImage.data, &engine.unprocessedTexture,
                                   engine.previewWidth, engine.previewHeight);

  // What the end of the processing run does for the live view.
  auto start = std::chrono::steady_clock::now();
  engine.UpdatePreviewBasis();
  const double basis = zvbench::secondsSince(start);
  // The full re-blend: what every change did before, and what a release does now.
  start = std::chrono::steady_clock::now();
  engine.UpdateImage(true, nullptr, false);
  const double firstFull = zvbench::secondsSince(start);
  std::vector<double> fullTimes;
  for (int i = 0; i < 5; ++i) {
    *engine.strength = 0.2f + 0.1f * static_cast<float>(i);
    start = std::chrono::steady_clock::now();
    engine.UpdateImage(true, nullptr, false);
    fullTimes.push_back(zvbench::secondsSince(start));
  }
  const double full = median(fullTimes);

  // The slider: half the window less the mask label wide, centred on the header row.
  frameSeconds(engine);
  float labelWidth = 0.0f;
  ImGui::NewFrame();
  labelWidth = ImGui::CalcTextSize("Make Mask").x;
  ImGui::Render();
  const float sliderWidth = std::floor(kViewWidth / 2.0f - labelWidth);
  const float left = kViewWidth / 2.0f - sliderWidth / 2.0f + 4.0f;
  const float y = 8.0f + 4.0f + ImGui::GetFrameHeight() / 2.0f;
  io.MousePos = ImVec2(left + sliderWidth - 5.0f, y);
  frameSeconds(engine);
  io.MouseDown[0] = true;
  frameSeconds(engine);

  // The drag: back and forth over the slider, one step per frame.
  std::vector<double> dragTimes;
  const uint64_t pixelsBefore = device.pixels;
  for (int f = 0; f < frames; ++f) {
    const float phase = static_cast<float>(f % 60) / 59.0f;
    const float t = (f / 60) % 2 == 0 ? phase : 1.0f - phase;
    io.MousePos = ImVec2(left + 5.0f + t * (sliderWidth - 10.0f), y);
    dragTimes.push_back(frameSeconds(engine));
  }
  const bool live = engine.liveView;
  const double texturePixels =
      static_cast<double>(device.pixels - pixelsBefore) / static_cast<double>(frames);
  io.MouseDown[0] = false;
  // The release and the frames after it, until the full re-blend has been made.
  double release = 0.0;
  for (int f = 0; f < 60 && (engine.liveView || f == 0); ++f)
    release = std::max(release, frameSeconds(engine));

  const double dragMedian = median(dragTimes);
  double dragTotal = 0.0;
  for (double t : dragTimes) dragTotal += t;
  std::printf("photograph %d x %d (preview %d x %d), view %.0f x %.0f\n", width, height,
              engine.previewWidth, engine.previewHeight, kViewWidth, kViewHeight);
  std::printf("live view basis (end of the processing run): %.0f ms\n", basis * 1000.0);
  std::printf(
      "slider drag, live view%s: %d frames, %.1f frames/s (median frame %.1f ms, "
      "%.0f texture pixels per frame)\n",
      live ? "" : " (NOT ACTIVE)", frames, frames / dragTotal, dragMedian * 1000.0, texturePixels);
  std::printf(
      "whole photograph re-blended per change (before): %.1f frames/s (%.0f ms each, "
      "first %.0f ms)\n",
      1.0 / full, full * 1000.0, firstFull * 1000.0);
  std::printf("let go: the frame with the full re-blend takes %.0f ms\n", release * 1000.0);

  delete[] engine.networkResult.data;
  engine.networkResult = image_template<float>();
  ImGui::DestroyContext();
  return 0;
}
