// Evaluates the shipped dirt network the way the product runs it and prints a table beside a
// classic median-and-threshold dust filter.
//
//   evaluate_dirt --model resources/Qosh.cnn [--max-side 1536] [--seed 7] [--save-examples DIR]
//                 [--median-threshold 0.2] [--median-radius 4] photo1.jpg photo2.jpg ...
//
// Without photographs it takes the held-out set: the photographs of the Debian packages
// lomiri-wallpapers-16.04 and -20.04, which training never sees.

#include "tools/evaluate_dirt.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const kHeldOut[] = {
    "/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg",
    "/usr/share/backgrounds/Dragonfly_by_Bolly.jpg",
    "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg",
    "/usr/share/backgrounds/Picture_0B_by_freespace.jpg",
    "/usr/share/backgrounds/Picture_1A_by_freespace.jpg",
    "/usr/share/backgrounds/Wine_by_Jakkub_Mede.jpg",
    "/usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg",
    "/usr/share/backgrounds/analogpattern_by_Peter_Nerlich.jpg",
    "/usr/share/backgrounds/free_by_Peter_Nerlich.jpg",
    "/usr/share/backgrounds/friends_by_Aitzol_Berasategi.jpg",
    "/usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg",
    "/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg",
    "/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg",
    "/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg",
};

std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void usage() {
  std::cerr << "usage: evaluate_dirt --model FILE [--max-side N] [--seed N] [--save-examples DIR] "
               "[--median-threshold T] [--median-radius R] [photos...]\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string model, examples;
  int maxSide = 1536;
  float medianThreshold = 0.2f;
  int medianRadius = 4;
  uint32_t seed = 7;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--model" && i + 1 < argc) {
      model = argv[++i];
    } else if (arg == "--max-side" && i + 1 < argc) {
      maxSide = std::atoi(argv[++i]);
    } else if (arg == "--median-threshold" && i + 1 < argc) {
      medianThreshold = std::strtof(argv[++i], nullptr);
    } else if (arg == "--median-radius" && i + 1 < argc) {
      medianRadius = std::atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--save-examples" && i + 1 < argc) {
      examples = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      usage();
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (model.empty() || maxSide < 64) {
    usage();
    return 2;
  }
  if (files.empty()) files.assign(std::begin(kHeldOut), std::end(kHeldOut));

  // Keep the facade's settings and log out of the real locations.
  char scratch[] = "/tmp/evaluate_dirt.XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  if (std::getenv("ZORVELLINE_SETTINGS_FILE") == nullptr)
    setenv("ZORVELLINE_SETTINGS_FILE", (std::string(scratch) + "/settings.plist").c_str(), 1);
  if (std::getenv("ZORVELLINE_TMP_DIR") == nullptr)
    setenv("ZORVELLINE_TMP_DIR", (std::string(scratch) + "/").c_str(), 1);

  const std::vector<char> bytes = readFile(model);
  Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
  char buildId[15] = {};
  facade.initializeVarnetic("Qosh", buildId);
  if (bytes.size() < 1000 ||
      !facade.loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", "")) {
    std::cerr << "cannot load model " << model << ": " << facade.getErrorText(2048) << "\n";
    return 1;
  }

  FreeImage_Initialise(FALSE);
  std::vector<zveval::Image> photos;
  for (const std::string& f : files) {
    try {
      photos.push_back(zveval::shrinkToAtMost(zveval::loadImage(f), maxSide));
      std::cout << "photo " << f << " " << photos.back().width << "x" << photos.back().height
                << "\n";
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  }
  const zveval::Image stars = zveval::starField(1024, 768, seed + 1000);

  const auto start = std::chrono::steady_clock::now();
  const std::vector<zveval::SizeRow> rows =
      zveval::evaluate(facade, photos, stars, seed, medianThreshold, medianRadius);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf(
      "\n%zu photographs (longer side at most %d), seed %u, median filter %d x %d, "
      "threshold %.3f, %.0f s\n\n",
      photos.size(), maxSide, seed, 2 * medianRadius + 1, 2 * medianRadius + 1, medianThreshold,
      seconds);
  std::printf(
      "| dirt size | PSNR dusty | PSNR network | PSNR median | residual network | residual median "
      "| residual perfect reduced run | damage network | damage median | star field network "
      "| star field median | targets |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  bool all = true;
  for (const auto& r : rows) {
    std::string why;
    const bool ok = zveval::meetsTargets(r, &why);
    all = all && ok;
    std::printf(
        "| %s | %.2f dB | %.2f dB | %.2f dB | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %s "
        "|\n",
        zveval::sizeName(r.K), r.dusty.psnr, r.network.psnr, r.median.psnr, r.network.residual,
        r.median.residual, r.perfectReduced.residual, r.network.damage, r.median.damage,
        r.starNetwork, r.starMedian, ok ? "met" : ("missed:" + why).c_str());
  }

  if (!examples.empty() && !photos.empty()) {
    for (int K : {4, 2, 1}) {
      const zveval::Dirt dirt = zveval::addDirt(photos[0], K, seed + static_cast<uint32_t>(K));
      const std::string base = examples + "/" + std::to_string(K);
      zveval::saveImage(dirt.dusty, base + "_dusty.png");
      zveval::saveImage(zveval::runNetwork(facade, dirt.dusty, K), base + "_network.png");
      zveval::saveImage(zveval::medianFilter(dirt.dusty, K, medianThreshold, medianRadius),
                        base + "_median.png");
    }
  }
  FreeImage_DeInitialise();
  return all ? 0 : 3;
}
