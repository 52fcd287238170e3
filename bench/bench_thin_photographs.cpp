// Time against shape: photographs of one pixel count, square to one pixel thin, through the
// shipped dirt network's tiled run as the product runs it (tile 480, step 384) at "Fine dirt" and
// "Coarse dirt", with the tiles of a thin photograph packed into shared model runs (as shipped)
// and one model run per tile (as before), for comparison. Prints a markdown table: model runs,
// seconds, and the time per megapixel against the square photograph's.
//
//   bench_thin_photographs [--model path/to/Qosh.cnn] [--pixels 100000] [--dirt fine,coarse]
//
// The pixel count is kept for every shape (a side of 1 pixel and its length, ...); 100000 pixels
// one pixel tall run 261 tiles at "Fine dirt" one run each, about a minute on 8 processors.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "NNInference/VarneticClass.h"
#include "engine/dirt_run.h"

namespace {

struct Counter {
  int reports = 0;
  static bool count(void* context, float) {
    ++static_cast<Counter*>(context)->reports;
    return false;
  }
};

struct Timing {
  double seconds = 0;
  int runs = 0;
};

Timing timeRun(Varnetic& facade, int width, int height, int K, bool pack) {
  std::vector<float> image(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = 0.4f + 0.2f * std::sin(0.013f * static_cast<float>(i % 7919));
  facade.setPackThinPhotographs(pack);
  Counter counter;
  const auto start = std::chrono::steady_clock::now();
  const image_template<float> result = facade.predictByTilesImageFloat(
      image_template<float>(width, height, 3, image.data()), kDirtTileSize, kDirtTileStep,
      DirtRunFactor(K), Counter::count, &counter);
  Timing t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.runs = counter.reports - 1;  // one report a model run and the final 100
  if (result.data == nullptr) {
    std::fprintf(stderr, "tiled run failed: %s\n", facade.getErrorText(1024).c_str());
    std::exit(1);
  }
  return t;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= list.size()) {
    const size_t comma = list.find(',', at);
    parts.push_back(list.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model = std::string(ZV_SOURCE_DIR) + "/resources/Qosh.cnn";
  long pixels = 100000;
  std::string dirt = "fine,coarse";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--model") model = argv[i + 1];
    if (option == "--pixels") pixels = std::atol(argv[i + 1]);
    if (option == "--dirt") dirt = argv[i + 1];
  }

  char scratch[] = "/tmp/bench_thin_photographs.XXXXXX";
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
  if (bytes.size() < 1000 ||
      !facade.loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", "")) {
    std::fprintf(stderr, "cannot load %s: %s\n", model.c_str(), facade.getErrorText(2048).c_str());
    return 1;
  }
  // A warm-up run builds (or loads) the compiled program for the tile size.
  timeRun(facade, 480, 480, 1, true);

  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(pixels))));
  const std::vector<std::pair<int, int>> shapes = {
      {side, side},
      {static_cast<int>(pixels / 100), 100},
      {static_cast<int>(pixels / 10), 10},
      {static_cast<int>(pixels), 1},
      {1, static_cast<int>(pixels)},
  };
  std::printf(
      "| dirt | shape | packed runs | s | ms per MP | x square | one run a tile | s | ms "
      "per MP | x square |\n|---|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& size : split(dirt)) {
    const int K = size == "coarse" ? 4 : size == "medium" ? 2 : 1;
    double squarePacked = 0, squareAlone = 0;
    for (const auto& [width, height] : shapes) {
      const double megapixels = static_cast<double>(width) * height / 1e6;
      const Timing packed = timeRun(facade, width, height, K, true);
      const Timing alone = timeRun(facade, width, height, K, false);
      const double perPacked = packed.seconds * 1000 / megapixels;
      const double perAlone = alone.seconds * 1000 / megapixels;
      if (squarePacked == 0) {
        squarePacked = perPacked;
        squareAlone = perAlone;
      }
      std::printf("| %s | %d x %d | %d | %.2f | %.0f | %.1f | %d | %.2f | %.0f | %.1f |\n",
                  size.c_str(), width, height, packed.runs, packed.seconds, perPacked,
                  perPacked / squarePacked, alone.runs, alone.seconds, perAlone,
                  perAlone / squareAlone);
      std::fflush(stdout);
    }
  }
  return 0;
}
