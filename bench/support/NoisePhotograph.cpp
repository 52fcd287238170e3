/*
 * Fills a photograph and a matching four-channel result with seeded noise and sets the engine's
 * state by hand, so that work after the network can be measured without running it.
 */
#include "bench/support/NoisePhotograph.h"

#include <cstdio>
#include <random>

#include "engine/photo_engine.h"

namespace zvbench {

bool LoadNoisePhotographWithResult(PhotoEngine& engine, int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  // One generator serves both images, photograph first: a 2 x 2 picture draws 12 samples, then 16.
  // Equal seed and size therefore repeat both.
  std::uniform_real_distribution<float> sample(0.0f, 1.0f);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto* source = new float[pixels * 3];
  for (size_t i = 0; i < pixels * 3; ++i) source[i] = sample(random);
  image_template<float> photo(width, height, 3, source);
  if (!engine.LoadTexture(photo)) {
    std::fprintf(stderr, "the photograph could not be loaded (memory?)\n");
    return false;
  }
  auto* result = new float[pixels * 4];
  for (size_t i = 0; i < pixels * 4; ++i) result[i] = sample(random);
  engine.networkResult = image_template<float>(width, height, 4, result);
  engine.resultCached = true;
  engine.processing = false;
  return true;
}

}  // namespace zvbench
