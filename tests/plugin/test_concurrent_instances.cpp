// Instances of the C interface on threads of their own, as a host that cleans several images at
// once: every instance's run succeeds (each waits for the inference engine), and no run leaves
// an instance failing for good.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/photo_engine.h"
#include "tests/plugin/PluginBundle.h"

namespace {

// Host pixels of a dusty picture; the result must have lighter specks.
struct HostImage {
  zvfix::Picture picture = zvfix::smoothPicture(96, 64);
  std::vector<zvfix::Speck> specks = zvfix::addDarkSpecks(picture);
  std::vector<float> rgba;
  HostImage() {
    const size_t n = static_cast<size_t>(picture.width) * picture.height;
    rgba.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = picture.rgb[i * 3 + c];
      rgba[i * 4 + 3] = 1.0f;
    }
  }
  float contrast() const {
    zvfix::Picture p = picture;
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i)
      for (int c = 0; c < 3; ++c) p.rgb[i * 3 + c] = rgba[i * 4 + c];
    return zvfix::speckContrast(p, specks);
  }
};

TEST(ConcurrentInstances, EightInstancesOnEightThreadsAllSucceed) {
  zvplug::CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  constexpr int kInstances = 8;
  std::vector<void*> instances(kInstances, nullptr);
  std::vector<std::vector<int>> codes(kInstances);
  std::vector<std::string> texts(kInstances);
  std::vector<HostImage> images(kInstances);
  const float before = images[0].contrast();
  std::vector<std::thread> threads;
  for (int k = 0; k < kInstances; ++k) {
    threads.emplace_back([&, k] {
      instances[k] = api.create();
      if (!instances[k]) return;
      for (int round = 0; round < 2; ++round) {
        HostImage image;
        codes[k].push_back(api.fromMemory(instances[k], image.rgba.data(), image.picture.width,
                                          image.picture.height, nullptr));
        if (round == 0) images[k] = image;
      }
      char text[512];
      api.textError(instances[k], text, sizeof text);
      texts[k] = text;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kInstances; ++k) {
    ASSERT_NE(instances[k], nullptr) << "instance " << k;
    EXPECT_EQ(codes[k], std::vector<int>({0, 0})) << "instance " << k << ": " << texts[k];
    EXPECT_EQ(texts[k], "") << "instance " << k;
    EXPECT_LT(images[k].contrast(), before * 0.5f) << "instance " << k << " was cleaned";
    api.clear(instances[k]);
  }
}

TEST(ConcurrentInstances, ARunThatEndedFatallyDoesNotBreakTheInstance) {
  zvplug::CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  void* instance = api.create();
  ASSERT_NE(instance, nullptr);
  // The state an exception in the network leaves behind.
  static_cast<PhotoEngine*>(instance)->engineState = kEngineFatalError;
  HostImage image;
  EXPECT_EQ(api.fromMemory(instance, image.rgba.data(), image.picture.width, image.picture.height,
                           nullptr),
            0);
  api.clear(instance);
}

}  // namespace
