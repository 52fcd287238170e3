// Speed of the shipped dirt network as the product runs it: a 24-megapixel photograph
// (6000 x 4000) at "Medium dirt", that is the tiled run with tile 480, step 384 and factor -2
// (48 tiles of 480 x 480), on the first OpenCL device. Budget: under 20 s on an 8-core machine
// with PoCL. The run mends the outlines as the product does (NNInference/DetailMend.h) unless
// "plain" follows K: the two timings give the mend's cost.
//
//   bench_dirt_network [path/to/Qosh.cnn] [width height K [plain]]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "NNInference/VarneticClass.h"
#include "engine/dirt_run.h"

namespace {

struct Progress {
  int calls = 0;
  static bool record(void* context, float) {
    ++static_cast<Progress*>(context)->calls;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string model = argc > 1 ? argv[1] : "resources/Qosh.cnn";
  const int width = argc > 3 ? std::atoi(argv[2]) : 6000;
  const int height = argc > 3 ? std::atoi(argv[3]) : 4000;
  const int K = argc > 4 ? std::atoi(argv[4]) : 2;
  const bool mend = !(argc > 5 && std::string(argv[5]) == "plain");

  char scratch[] = "/tmp/bench_dirt_network.XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  if (std::getenv("ZORVELLINE_SETTINGS_FILE") == nullptr)
    setenv("ZORVELLINE_SETTINGS_FILE", (std::string(scratch) + "/settings.plist").c_str(), 1);
  if (std::getenv("ZORVELLINE_TMP_DIR") == nullptr)
    setenv("ZORVELLINE_TMP_DIR", (std::string(scratch) + "/").c_str(), 1);

  std::ifstream in(model, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
  char buildId[15] = {};
  facade.initializeVarnetic("Qosh", buildId);
  facade.setDetailMend(mend ? std::optional<DetailMend>(kOutlineMend) : std::nullopt);
  if (bytes.size() < 1000 ||
      !facade.loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", "")) {
    std::fprintf(stderr, "cannot load %s: %s\n", model.c_str(), facade.getErrorText(2048).c_str());
    return 1;
  }

  // A smooth random picture; the network's cost does not depend on the content.
  std::vector<float> image(static_cast<size_t>(width) * height * 3);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (size_t i = 0; i < image.size(); ++i) image[i] = 0.3f + 0.4f * u(rng);

  // A small warm-up run builds (or loads) the compiled program for the tile size.
  std::vector<float> warm(480 * 480 * 3, 0.5f);
  facade.predictByTilesImageFloat(image_template<float>(480, 480, 3, warm.data()), 480, 384, -1,
                                  nullptr, nullptr);

  Progress progress;
  const auto start = std::chrono::steady_clock::now();
  const image_template<float> result = facade.predictByTilesImageFloat(
      image_template<float>(width, height, 3, image.data()), kDirtTileSize, kDirtTileStep,
      DirtRunFactor(K), Progress::record, &progress);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.data == nullptr) {
    std::fprintf(stderr, "tiled run failed: %s\n", facade.getErrorText(1024).c_str());
    return 1;
  }
  const int tiles = progress.calls - 1;  // one call per tile and the final 100
  std::printf(
      "%d x %d at factor -%d%s: %d tiles of 480 x 480 in %.2f s (%.3f s per tile), result %s\n",
      width, height, K, mend ? " with the outline mend" : " without the outline mend", tiles,
      seconds, seconds / tiles, result.shape().c_str());
  return 0;
}
