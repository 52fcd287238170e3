// Engines on threads of their own, as instances of the C interface in one host process: each
// run waits for the inference engine instead of colliding with another engine's run, so every
// run succeeds; an engine's failure says why and leaves the others alone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/photo_creator.h"
#include "test_processing_fake_backend.h"

namespace {

using zvtest::EngineFakeBackend;

// The network darkens every sample by a tenth: a result is easy to recognise.
void darkenByATenth(const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
  out.resize(static_cast<size_t>(w) * h * c);
  for (size_t i = 0; i < out.size(); ++i) out[i] = in[i] * 0.9f;
  oc = c;
}

struct Instance {
  std::unique_ptr<ZoruzEvodove> engine = std::make_unique<ZoruzEvodove>(false);
  EngineFakeBackend* dirt = new EngineFakeBackend;
  Instance() {
    dirt->network = darkenByATenth;
    engine->inferenceEngines = {new Varnetic(dirt), new Varnetic(new EngineFakeBackend)};
  }
};

// What processImageFromMemory does with the host's pixels: load them, fetch the output.
bool runOnce(PhotoEngine& engine, int w, int h, float value, std::string& why) {
  auto* block = new float[static_cast<size_t>(w) * h * 3];
  for (size_t i = 0; i < static_cast<size_t>(w) * h * 3; ++i) block[i] = value;
  engine.ClearImageData();
  image_template<float> image(w, h, 3, block);
  if (!engine.LoadTexture(image)) {
    why = "load: " + engine.messageText;
    return false;
  }
  image_template<float> out;
  const bool ok = engine.GetOutputImage(out, nullptr, true);
  why = ok ? std::string() : "output: " + engine.messageText;
  if (ok && std::fabs(out.data[0] - value * 0.9f) > 1e-6f) {
    why = "not the network's result";
    delete[] out.data;
    return false;
  }
  delete[] out.data;
  engine.ClearImageData();
  return ok;
}

TEST(ConcurrentEngines, EveryEngineOnItsOwnThreadSucceeds) {
  Varnetic::enterCount = 0;
  constexpr int kEngines = 8;
  std::vector<Instance> instances(kEngines);
  std::vector<std::string> failures(kEngines);
  std::vector<std::thread> threads;
  for (int k = 0; k < kEngines; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 4; ++round) {
        std::string why;
        // 800 x 500 pixels: several tiles per run, so runs of different engines overlap.
        if (!runOnce(*instances[k].engine, 800, 500, 0.2f + 0.05f * k, why) && failures[k].empty())
          failures[k] = "round " + std::to_string(round) + ": " + why;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kEngines; ++k) {
    EXPECT_EQ(failures[k], "") << "engine " << k;
    EXPECT_EQ(instances[k].engine->engineState, kEngineRunning) << "engine " << k;
  }
  EXPECT_EQ(Varnetic::enterCount, 0);
}

TEST(ConcurrentEngines, AFatalRunSaysWhyAndLeavesTheOtherEnginesAlone) {
  Instance broken, healthy;
  // A tiled run already in progress refuses a second entry: the engine turns fatal.
  Varnetic::enterCount = 1;
  std::string why;
  EXPECT_FALSE(runOnce(*broken.engine, 40, 30, 0.5f, why));
  Varnetic::enterCount = 0;
  EXPECT_EQ(broken.engine->engineState, kEngineFatalError);
  EXPECT_EQ(broken.engine->messageText,
            "Failed to process image: Varnetic exception: No multithreading allowed!!!");
  EXPECT_TRUE(runOnce(*healthy.engine, 40, 30, 0.5f, why)) << why;
}

}  // namespace
