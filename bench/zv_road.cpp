// The whole road of a photograph: synthetic JPEG photographs cleaned file in to file out by the
// command-line host zvclean, each run in a fresh process, against the network alone on the same
// pixels already in memory plus a plain decode and encode of the same file by the same image
// library. Prints a markdown table (and writes it with --out FILE).
//
//   zv_road [--sizes 6,24,96] [--threads 4] [--out FILE] [--zvclean PATH] [--before PATH]
//           [--scratch FOLDER] [--tiff16] [--dirt coarse,medium,fine]
//
// --tiff16 writes the photographs as 16-bit TIFF film scans of 4:5 (320 megapixels: a 4 x 5 inch
// sheet at 4000 dpi, 16000 x 20000) instead of 3:2 JPEG photographs; --dirt picks dirt sizes.
//
// --before names another build's zvclean: each of its runs follows the same run of this one,
// and the table gains its figures and the ratio of the two.
// Every process gets POCL_MAX_PTHREAD_COUNT and private settings, temporary and cache folders;
// the caches are warmed by one run before anything is measured.
#include <FreeImage.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "NNInference/VarneticClass.h"
#include "bench/support/BenchNetworks.h"
#include "bench/support/Measure.h"
#include "engine/dirt_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using zvbench::secondsSince;

constexpr int kTile = 480;
constexpr int kStep = 384;

struct DirtSize {
  const char* name;  // zvclean's --size
  const char* label;
  int factor;  // the tiled run's downscale argument
};
constexpr DirtSize kDirtSizes[] = {{"coarse", "Coarse", DirtRunFactor(4)},
                                   {"medium", "Medium", DirtRunFactor(2)},
                                   {"fine", "Fine", DirtRunFactor(1)}};

struct Options {
  std::vector<int> sizes = {6, 24, 96};
  int threads = 4;
  std::string out;
  std::string zvclean;
  std::string before;  // another build's zvclean, measured alternately with this one
  std::string scratch;
  std::string model;
  bool tiff16 = false;  // 16-bit TIFF film scans instead of JPEG photographs
  std::vector<std::string> dirt = {"coarse", "medium", "fine"};
};

// Width and height of a 3:2 photograph (or a 4:5 portrait film scan) of about `megapixels`.
std::pair<int, int> photoSize(int megapixels, bool scan = false) {
  if (scan) {
    const int width = static_cast<int>(std::lround(std::sqrt(megapixels * 0.8e6) / 8.0) * 8);
    return {width, width * 5 / 4};
  }
  const int height = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 / 1.5) / 8.0) * 8);
  return {height * 3 / 2, height};
}

// A cheap reproducible noise value in [-1, 1] per pixel and channel.
float hashNoise(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<float>(h & 0xFFFF) / 32767.5f - 1.0f;
}

// The synthetic photograph's colour channel c at (x, y) in [0, 1]: smooth gradients and fine grain.
float syntheticSample(int x, int y, int c, int width, int height) {
  const float u = static_cast<float>(x) / static_cast<float>(width);
  const float v = static_cast<float>(y) / static_cast<float>(height);
  const float base = c == 0   ? 0.5f + 0.35f * std::sin(6.0f * u + 2.0f * v)
                     : c == 1 ? 0.5f + 0.3f * std::cos(4.0f * v - u)
                              : 0.35f + 0.3f * u * v;
  return std::clamp(base + 0.06f * hashNoise(x, y, c), 0.0f, 1.0f);
}

// The photograph's file kinds: an 8-bit JPEG, a 16-bit RGB TIFF (a film scan) or an 8-bit PNG
// with alpha, chosen by the path's extension.
enum class PhotoKind { jpeg, tiff16, pngAlpha };

PhotoKind photoKindOf(const std::string& path) {
  const std::string extension = path.substr(path.find_last_of('.') + 1);
  if (extension == "tif" || extension == "tiff") return PhotoKind::tiff16;
  if (extension == "png") return PhotoKind::pngAlpha;
  return PhotoKind::jpeg;
}

// A photograph-like file: smooth gradients, fine grain and dark specks of a few sizes (the PNG's
// alpha falls from left to right).
void writeSyntheticPhoto(const std::string& path, int width, int height) {
  const PhotoKind kind = photoKindOf(path);
  FIBITMAP* bitmap = kind == PhotoKind::tiff16
                         ? FreeImage_AllocateT(FIT_RGB16, width, height)
                         : FreeImage_Allocate(width, height, kind == PhotoKind::jpeg ? 24 : 32);
  if (bitmap == nullptr) throw std::runtime_error("no memory for the synthetic photograph");
  const int order[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
  const int bytesPerPixel = kind == PhotoKind::jpeg ? 3 : 4;
  // Sets pixel (x, y, top row 0) to value in [0, 1] on every colour channel or to the samples.
  auto setPixel = [&](int x, int y, const float* rgb) {
    BYTE* line = FreeImage_GetScanLine(bitmap, height - 1 - y);
    if (kind == PhotoKind::tiff16) {
      FIRGB16* px = reinterpret_cast<FIRGB16*>(line) + x;
      px->red = static_cast<WORD>(rgb[0] * 65535.0f);
      px->green = static_cast<WORD>(rgb[1] * 65535.0f);
      px->blue = static_cast<WORD>(rgb[2] * 65535.0f);
      return;
    }
    BYTE* px = line + static_cast<size_t>(x) * bytesPerPixel;
    for (int c = 0; c < 3; ++c) px[order[c]] = static_cast<BYTE>(rgb[c] * 255.0f);
    if (kind == PhotoKind::pngAlpha)
      px[FI_RGBA_ALPHA] = static_cast<BYTE>(255 - 200 * static_cast<int64_t>(x) / width);
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float rgb[3] = {syntheticSample(x, y, 0, width, height),
                            syntheticSample(x, y, 1, width, height),
                            syntheticSample(x, y, 2, width, height)};
      setPixel(x, y, rgb);
    }
  const long specks = static_cast<long>(width) * height / 40000;
  const float dark[3] = {20.0f / 255.0f, 20.0f / 255.0f, 20.0f / 255.0f};
  for (long s = 0; s < specks; ++s) {
    const int cx = static_cast<int>((hashNoise(s, 1, 7) * 0.5f + 0.5f) * (width - 1));
    const int cy = static_cast<int>((hashNoise(s, 2, 7) * 0.5f + 0.5f) * (height - 1));
    const int radius = 1 + static_cast<int>(s % 6);
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx) {
        const int x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= width || y >= height || dx * dx + dy * dy > radius * radius)
          continue;
        setPixel(x, y, dark);
      }
  }
  const bool saved = kind == PhotoKind::jpeg ? FreeImage_Save(FIF_JPEG, bitmap, path.c_str(), 90)
                     : kind == PhotoKind::tiff16 ? FreeImage_Save(FIF_TIFF, bitmap, path.c_str())
                                                 : FreeImage_Save(FIF_PNG, bitmap, path.c_str());
  FreeImage_Unload(bitmap);
  if (!saved) throw std::runtime_error("cannot write " + path);
}

void print(const std::string& key, double value) {
  std::printf("%s %.6g\n", key.c_str(), value);
  std::fflush(stdout);
}

// Decodes a photograph file as the engine reads its format.
FIBITMAP* decodePhoto(const std::string& photo) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(photo.c_str(), 0);
  return FreeImage_Load(format, photo.c_str(),
                        format == FIF_JPEG ? JPEG_ACCURATE | JPEG_EXIFROTATE : 0);
}

// Child: a plain decode and encode of the file by the image library, with the flags the engine
// reads and writes JPEG and TIFF files with.
int childCodec(const std::string& photo, const std::string& output) {
  auto start = Clock::now();
  FIBITMAP* bitmap = decodePhoto(photo);
  if (bitmap == nullptr) throw std::runtime_error("cannot decode " + photo);
  print("decode_seconds", secondsSince(start));
  start = Clock::now();
  const bool jpeg = FreeImage_GetFileType(photo.c_str(), 0) == FIF_JPEG;
  const bool saved = jpeg ? FreeImage_Save(FIF_JPEG, bitmap, output.c_str(), JPEG_QUALITYSUPERB)
                          : FreeImage_Save(FIF_TIFF, bitmap, output.c_str(), TIFF_DEFAULT);
  print("encode_seconds", secondsSince(start));
  FreeImage_Unload(bitmap);
  return saved ? 0 : 1;
}

// Child: the tiled network run alone on the decoded photograph, after one tile compiled and sized
// the model, as in a warm engine.
int childNetwork(const Options& options, const std::string& photo, int factor) {
  FIBITMAP* decoded = decodePhoto(photo);
  FIBITMAP* rgbf = decoded ? FreeImage_ConvertToRGBF(decoded) : nullptr;
  if (decoded) FreeImage_Unload(decoded);
  if (rgbf == nullptr) throw std::runtime_error("cannot decode " + photo);
  const int width = static_cast<int>(FreeImage_GetWidth(rgbf));
  const int height = static_cast<int>(FreeImage_GetHeight(rgbf));
  std::vector<float> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const float*>(FreeImage_GetScanLine(rgbf, height - 1 - y));
    std::copy(line, line + static_cast<size_t>(width) * 3,
              pixels.begin() + static_cast<std::ptrdiff_t>(y) * width * 3);
  }
  FreeImage_Unload(rgbf);
  const std::string bytes = zvbench::readFileBytes(options.model);
  Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
  char buildId[15];
  facade.initializeVarnetic("Qosh", buildId);
  if (!facade.loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", "") ||
      !facade.predictFloat(pixels.data(), kTile, kTile, 3, false, true))
    throw std::runtime_error("model not ready: " + facade.getErrorText(2048));
  const auto start = Clock::now();
  const image_template<float> result =
      facade.predictByTilesImageFloat(image_template<float>(width, height, 3, pixels.data()), kTile,
                                      kStep, factor, nullptr, nullptr);
  if (result.data == nullptr) throw std::runtime_error("tiled run failed");
  print("network_seconds", secondsSince(start));
  return 0;
}

std::string makeFolder(const std::string& path) {
  mkdir(path.c_str(), 0755);
  return path;
}

std::vector<std::string> processEnvironment(const std::string& folder, int threads) {
  makeFolder(folder);
  makeFolder(folder + "/tmp");
  makeFolder(folder + "/pocl");
  return {"ZORVELLINE_SETTINGS_FILE=" + folder + "/settings.plist",
          "ZORVELLINE_TMP_DIR=" + folder + "/tmp/", "POCL_CACHE_DIR=" + folder + "/pocl",
          "XDG_CONFIG_HOME=" + folder + "/config",
          "POCL_MAX_PTHREAD_COUNT=" + std::to_string(threads)};
}

double number(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto found = values.find(key);
  if (found == values.end() || values.count("child_failed"))
    throw std::runtime_error("benchmark child failed (" + key + ")");
  return std::atof(found->second.c_str());
}

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

int driver(const Options& options) {
  const std::string scratch =
      options.scratch.empty() ? "/tmp/zv_road." + std::to_string(getpid()) : options.scratch;
  makeFolder(scratch);
  const std::vector<std::string> env = processEnvironment(scratch + "/run", options.threads);
  const bool compare = !options.before.empty();
  std::ostringstream table;
  table << "| Photograph file to file (zvclean) | dirt size | threads | seconds | peak memory (MB) "
           "| bytes per pixel | page faults | network alone (s) | decode + encode (s) | "
           "ratio |"
        << (compare ? " before: seconds | before: bytes per pixel | before: page faults | "
                      "after / before (s) |"
                    : "")
        << "\n|---|---|---|---|---|---|---|---|---|---|" << (compare ? "---|---|---|---|" : "")
        << "\n";
  const std::string extension = options.tiff16 ? ".tif" : ".jpg";
  {
    // One run of each build on a small photograph of the same kind fills the program caches.
    const std::string warmPhoto = scratch + "/warm" + extension;
    const auto [width, height] = photoSize(1, options.tiff16);
    writeSyntheticPhoto(warmPhoto, width, height);
    for (const std::string& zvclean : {options.zvclean, options.before}) {
      if (zvclean.empty()) continue;
      // zvclean replaces no file from before its run: each run writes a fresh result.
      std::remove((scratch + "/warm_out" + extension).c_str());
      if (!zvbench::runMeasured({zvclean, "--size", "fine", "--output",
                                 scratch + "/warm_out" + extension, warmPhoto},
                                env)
               .succeeded)
        throw std::runtime_error(zvclean + " failed on " + warmPhoto);
    }
    std::remove(warmPhoto.c_str());
    std::remove((scratch + "/warm_out" + extension).c_str());
  }
  for (const int megapixels : options.sizes) {
    const auto [width, height] = photoSize(megapixels, options.tiff16);
    const std::string photo = scratch + "/photo" + std::to_string(megapixels) + extension;
    const std::string result = scratch + "/result" + extension;
    const std::string plain = scratch + "/plain" + extension;
    std::cerr << "writing a " << width << " x " << height << " photograph...\n";
    writeSyntheticPhoto(photo, width, height);
    const double pixels = static_cast<double>(width) * height;
    const std::vector<std::string> clean = {options.zvclean, "--size", "",
                                            "--output",      result,   photo};
    const auto codec = zvbench::runChild({"--child-codec", photo, plain}, env);
    const double codecSeconds = number(codec, "decode_seconds") + number(codec, "encode_seconds");
    for (const DirtSize& dirt : kDirtSizes) {
      if (std::find(options.dirt.begin(), options.dirt.end(), dirt.name) == options.dirt.end())
        continue;
      std::cerr << megapixels << " MP, " << dirt.label << "...\n";
      std::vector<std::string> args = clean;
      args[2] = dirt.name;
      // zvclean replaces no file from before its run: each run writes a fresh result.
      std::remove(result.c_str());
      const zvbench::ProcessCost cost = zvbench::runMeasured(args, env);
      if (!cost.succeeded) throw std::runtime_error("zvclean failed on " + photo);
      zvbench::ProcessCost before;
      if (compare) {
        args[0] = options.before;
        std::remove(result.c_str());
        before = zvbench::runMeasured(args, env);
        if (!before.succeeded) throw std::runtime_error("the earlier zvclean failed on " + photo);
      }
      const auto network = zvbench::runChild(
          {"--model", options.model, "--child-network", photo, std::to_string(dirt.factor)}, env);
      const double networkSeconds = number(network, "network_seconds");
      table << "| " << megapixels << " MP (" << width << " x " << height
            << (options.tiff16 ? ", 16-bit TIFF" : "") << ") | " << dirt.label << " | "
            << options.threads << " | " << fixed(cost.seconds, 2) << " | "
            << fixed(cost.peakMegabytes, 0) << " | "
            << fixed(cost.peakMegabytes * 1048576.0 / pixels, 1) << " | " << cost.minorFaults
            << " | " << fixed(networkSeconds, 2) << " | " << fixed(codecSeconds, 2) << " | "
            << fixed(cost.seconds / (networkSeconds + codecSeconds), 2) << " |";
      if (compare)
        table << " " << fixed(before.seconds, 2) << " | "
              << fixed(before.peakMegabytes * 1048576.0 / pixels, 1) << " | " << before.minorFaults
              << " | " << fixed(cost.seconds / before.seconds, 2) << " |";
      table << "\n";
      std::cerr << "  " << fixed(cost.seconds, 2) << " s, " << fixed(cost.peakMegabytes, 0)
                << " MB, " << cost.minorFaults << " faults; network " << fixed(networkSeconds, 2)
                << " s, codec " << fixed(codecSeconds, 2) << " s";
      if (compare)
        std::cerr << "; before " << fixed(before.seconds, 2) << " s, "
                  << fixed(before.peakMegabytes, 0) << " MB, " << before.minorFaults << " faults";
      std::cerr << "\n";
    }
    std::remove(photo.c_str());
    std::remove(result.c_str());
    std::remove(plain.c_str());
  }
  if (options.scratch.empty()) {
    const std::string command = "rm -rf '" + scratch + "'";
    if (std::system(command.c_str()) != 0) std::cerr << "could not remove " << scratch << "\n";
  }
  const std::string text = table.str();
  std::cout << text;
  if (!options.out.empty()) {
    std::ofstream file(options.out);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + options.out);
  }
  return 0;
}

std::vector<int> numberList(const std::string& text) {
  std::vector<int> list;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) list.push_back(std::atoi(item.c_str()));
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
#ifdef ZV_SOURCE_DIR
  options.model = std::string(ZV_SOURCE_DIR) + "/resources/Qosh.cnn";
#endif
  {
    std::string self = argv[0];
    const size_t slash = self.find_last_of('/');
    options.zvclean =
        (slash == std::string::npos ? "." : self.substr(0, slash)) + "/../tools/zvclean";
  }
  FreeImage_Initialise(FALSE);
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
        return argv[++i];
      };
      if (a == "--sizes") {
        options.sizes = numberList(next());
      } else if (a == "--threads") {
        options.threads = std::atoi(next().c_str());
      } else if (a == "--out") {
        options.out = next();
      } else if (a == "--zvclean") {
        options.zvclean = next();
      } else if (a == "--before") {
        options.before = next();
      } else if (a == "--scratch") {
        options.scratch = next();
      } else if (a == "--tiff16") {
        options.tiff16 = true;
      } else if (a == "--dirt") {
        options.dirt.clear();
        std::istringstream items(next());
        std::string item;
        while (std::getline(items, item, ',')) options.dirt.push_back(item);
      } else if (a == "--model") {
        options.model = next();
      } else if (a == "--child-codec") {
        const std::string photo = next();
        return childCodec(photo, next());
      } else if (a == "--child-network") {
        const std::string photo = next();
        return childNetwork(options, photo, std::atoi(next().c_str()));
      } else if (a == "--make-photo") {
        const int megapixels = std::atoi(next().c_str());
        const auto [width, height] = photoSize(megapixels);
        writeSyntheticPhoto(next(), width, height);
        return 0;
      } else {
        std::cerr << "usage: zv_road [--sizes 6,24,96] [--threads 4] [--out FILE] "
                     "[--zvclean PATH] [--before PATH] [--scratch FOLDER] [--tiff16] "
                     "[--dirt coarse,medium,fine] | --make-photo MEGAPIXELS PATH\n";
        return 2;
      }
    }
    return driver(options);
  } catch (const std::exception& error) {
    std::cerr << "zv_road: " << error.what() << "\n";
    return 1;
  }
}
