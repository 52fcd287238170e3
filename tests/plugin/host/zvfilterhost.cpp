// zvfilterhost: plays filter runs of the plug-in on a document described in a small text file.
//
//   zvfilterhost DESCRIPTION
//
// The description has one keyword per line with its values ('#' starts a comment):
//
//   plugin PATH            the plug-in's shared object (default: the bundle built beside)
//   layer FILE             the target layer's pixels, read with the image library
//   mode MODE              rgb8 | rgb16 | rgb32 | gray8 | gray16 | a host mode number
//   selection L T R B      the selected rectangle [L, R) x [T, B), clipped to the layer (a
//                          rectangle with nothing inside it selects nothing)
//   transparency VALUE     the layer has a transparency channel, VALUE (0 to 1) everywhere
//   layer-mask             the layer has a layer mask
//   road ROAD              channels (channel ports, the default) | planes (plane requests)
//   host SIGN              the host's four-character signature
//   run OPTIONS            one filter run; options:
//                            dialog        the user opens the filter with its window
//                            size=N        dirt size 1 coarse, 2 medium, 3 fine (played back)
//                            strength=P    strength in percent (played back)
//                            mask=0|1      "Make Mask" (played back)
//                            replay        plays back what the previous run recorded
//                            abort=N       the host's abort fires after N progress values
//   save FILE              writes the layer as it is now (8-bit: PNG or any format; 16 and
//                          32-bit: TIFF keeps them)
//
// Every run prints its result code, the progress values and what it recorded. Exit status: 0
// when every run returned 0, 1 when one did not, 2 for a description that cannot be played.
#include <FreeImage.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Resources.h"
#include "tests/plugin/host/FilterHost.h"

namespace {

using zvhost::Document;
using zvhost::Plane;

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "zvfilterhost: %s\n", text.c_str());
  std::exit(2);
}

// The folder of this executable: the plug-in's bundle is built beside it by default.
std::string executableFolder() {
  const std::string path = getExecPath();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

int16_t modeOf(const std::string& name) {
  if (name == "rgb8") return kModeRGB8;
  if (name == "rgb16") return kModeRGB16;
  if (name == "rgb32") return kModeRGB32;
  if (name == "gray8") return kModeGray8;
  if (name == "gray16") return kModeGray16;
  char* end = nullptr;
  const long mode = std::strtol(name.c_str(), &end, 10);
  if (name.empty() || *end || mode < 0 || mode > 100) fail("unknown mode " + name);
  return static_cast<int16_t>(mode);
}

// The layer's pixels as float RGB, rows top to bottom.
std::vector<float> readPicture(const std::string& path, int& width, int& height) {
  FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0);
  if (!loaded) fail("cannot read the layer " + path);
  FIBITMAP* rgb = FreeImage_ConvertToRGBF(loaded);
  FreeImage_Unload(loaded);
  if (!rgb) fail("cannot convert the layer " + path);
  width = static_cast<int>(FreeImage_GetWidth(rgb));
  height = static_cast<int>(FreeImage_GetHeight(rgb));
  std::vector<float> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    std::memcpy(&pixels[static_cast<size_t>(y) * width * 3],
                FreeImage_GetScanLine(rgb, height - 1 - y), static_cast<size_t>(width) * 12);
  FreeImage_Unload(rgb);
  return pixels;
}

// Writes the layer: 8-bit samples as bytes, 16-bit ones widened to the file's 0..65535, floats
// as floats; with transparency as the fourth channel.
void savePicture(const Document& d, const std::string& path) {
  const bool alpha = d.transparency.has_value();
  const int channels = alpha ? 4 : 3;
  FREE_IMAGE_TYPE type = FIT_BITMAP;
  if (d.depth == 16) type = alpha ? FIT_RGBA16 : FIT_RGB16;
  if (d.depth == 32) type = alpha ? FIT_RGBAF : FIT_RGBF;
  FIBITMAP* bitmap = FreeImage_AllocateT(type, d.width, d.height, d.depth == 8 ? 8 * channels : 0);
  if (!bitmap) fail("cannot allocate the picture for " + path);
  auto plane = [&](int c) -> const Plane& {
    if (c == 3) return *d.transparency;
    return d.colour[d.colour.size() == 1 ? 0 : c];
  };
  static const int kByteOrder[] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
  for (int y = 0; y < d.height; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap, d.height - 1 - y);
    for (int x = 0; x < d.width; ++x)
      for (int c = 0; c < channels; ++c) {
        const double v = plane(c).value(x, y);
        if (d.depth == 8) {
          line[x * channels + kByteOrder[c]] = static_cast<BYTE>(v * 255.0 + 0.5);
        } else if (d.depth == 16) {
          const double wide = v * 65535.0 + 0.5;
          reinterpret_cast<uint16_t*>(line)[x * channels + c] =
              static_cast<uint16_t>(wide > 65535.0 ? 65535.0 : wide);
        } else {
          reinterpret_cast<float*>(line)[x * channels + c] = static_cast<float>(v);
        }
      }
  }
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
  const bool saved = format != FIF_UNKNOWN && FreeImage_Save(format, bitmap, path.c_str(), 0);
  FreeImage_Unload(bitmap);
  if (!saved) fail("cannot write " + path);
  std::printf("saved %s\n", path.c_str());
}

const char* meaning(int16_t result) {
  switch (result) {
    case kResultOk:
      return "ok";
    case kResultException:
      return "exception";
    case kResultNoOutput:
      return "no result";
    case kResultNoMemory:
      return "out of memory";
    case kResultCancelled:
      return "cancelled";
    case kResultHostInsufficient:
      return "host suite or channel port failed";
    case kResultBadMode:
      return "the filter does not work in this mode";
    default:
      return "host error";
  }
}

struct Description {
  std::string plugin;
  std::string layer;
  int16_t mode = kModeRGB8;
  bool hasSelection = false;
  VRect selection{};
  bool hasTransparency = false;
  double transparency = 1.0;
  bool layerMask = false;
  zvhost::Road road = zvhost::Road::ChannelPorts;
  uint32_t signature = HOST_FOUR_CC('Z', 'v', 'H', 't');
  std::vector<std::string> steps;  // "run ..." and "save ..." lines, in order
};

Description readDescription(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read the description " + path);
  Description d;
  d.plugin =
      executableFolder() + "/../ZorvellineQoshPlugin.plugin/Contents/MacOS/ZorvellineQoshPlugin";
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (keyword == "plugin") {
      words >> d.plugin;
    } else if (keyword == "layer") {
      words >> d.layer;
    } else if (keyword == "mode") {
      std::string mode;
      words >> mode;
      d.mode = modeOf(mode);
    } else if (keyword == "selection") {
      VRect& r = d.selection;
      if (!(words >> r.left >> r.top >> r.right >> r.bottom)) fail(where + "selection L T R B");
      d.hasSelection = true;
    } else if (keyword == "transparency") {
      if (!(words >> d.transparency)) fail(where + "transparency VALUE");
      d.hasTransparency = true;
    } else if (keyword == "layer-mask") {
      d.layerMask = true;
    } else if (keyword == "road") {
      std::string road;
      words >> road;
      if (road != "channels" && road != "planes") fail(where + "road channels|planes");
      d.road = road == "planes" ? zvhost::Road::PlaneRequests : zvhost::Road::ChannelPorts;
    } else if (keyword == "host") {
      std::string sign;
      words >> sign;
      if (sign.size() != 4) fail(where + "the host signature has four characters");
      d.signature = HOST_FOUR_CC(sign[0], sign[1], sign[2], sign[3]);
    } else if (keyword == "run" || keyword == "save") {
      d.steps.push_back(line);
    } else {
      fail(where + "unknown keyword " + keyword);
    }
  }
  if (d.layer.empty()) fail("the description names no layer");
  return d;
}

// Reads one "run" line into run options; the previous recording is what "replay" plays back.
zvhost::RunOptions runOptions(std::istringstream& words, const zvhost::RunOutcome* previous) {
  zvhost::RunOptions options;
  bool keys = false;
  int size = 0;
  bool mask = false;
  double strength = 100.0;
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (name == "dialog") {
      options.askParameters = true;
    } else if (name == "replay") {
      if (!previous || !previous->recorded) fail("replay: no earlier run recorded anything");
      options.playback = previous->recorded;
    } else if (name == "size") {
      size = value == "coarse"   ? 1
             : value == "medium" ? 2
             : value == "fine"   ? 3
                                 : std::atoi(value.c_str());
      keys = true;
    } else if (name == "strength") {
      strength = std::atof(value.c_str());
      keys = true;
    } else if (name == "mask") {
      mask = value == "1" || value == "yes";
      keys = true;
    } else if (name == "abort") {
      options.abortAfterProgressValues = std::atoi(value.c_str());
    } else {
      fail("unknown run option " + word);
    }
  }
  if (keys) options.playback = zvhost::scriptingKeys(size, mask, strength);
  if (options.playback) options.playInfo = options.askParameters ? kPlayDialogDisplay : 0;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: zvfilterhost DESCRIPTION   (the format is described in %s)\n",
                 __FILE__);
    return 2;
  }
  const Description description = readDescription(argv[1]);

  FreeImage_Initialise(FALSE);
  int width = 0, height = 0;
  const std::vector<float> pixels = readPicture(description.layer, width, height);
  Document document = zvhost::makeDocument(description.mode, width, height, pixels);
  if (description.hasTransparency) {
    document.transparency = Plane(width, height, document.depth);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        document.transparency->setValue(x, y, description.transparency);
  }
  if (description.layerMask) {
    document.layerMask = Plane(width, height, document.depth);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) document.layerMask->setValue(x, y, 1.0);
  }
  if (description.hasSelection) {
    zvhost::selectRectangle(document, description.selection);
    const VRect& asked = description.selection;
    const VRect& kept = document.selectionBounds;
    if (kept.left != asked.left || kept.top != asked.top || kept.right != asked.right ||
        kept.bottom != asked.bottom)
      std::printf("selection clipped to the %d x %d layer: %d %d %d %d\n", width, height, kept.left,
                  kept.top, kept.right, kept.bottom);
  }

  void* library = dlopen(description.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = library ? reinterpret_cast<PluginMainProc>(dlsym(library, "PluginMain")) : nullptr;
  if (!entry) fail("cannot load PluginMain from " + description.plugin + ": " + dlerror());

  int status = 0;
  {
    zvhost::FilterHost host(entry, document, description.road, description.signature);
    zvhost::RunOutcome previous;
    int runs = 0;
    for (const std::string& step : description.steps) {
      std::istringstream words(step);
      std::string keyword;
      words >> keyword;
      if (keyword == "save") {
        std::string file;
        words >> file;
        savePicture(document, file);
        continue;
      }
      const zvhost::RunOptions options = runOptions(words, runs ? &previous : nullptr);
      previous = host.run(options);
      ++runs;
      std::printf("run %d: result %d (%s)", runs, previous.result, meaning(previous.result));
      if (!previous.progress.empty())
        std::printf(", progress %d .. %d", previous.progress.front(), previous.progress.back());
      if (previous.recorded)
        std::printf(", recorded %s", zvhost::describe(*previous.recorded).c_str());
      if (!previous.errorText.empty()) std::printf(": %s", previous.errorText.c_str());
      std::printf("\n");
      if (previous.result != 0) status = 1;
    }
    for (const std::string& error : host.protocolErrors)
      std::printf("protocol error: %s\n", error.c_str());
    if (!host.protocolErrors.empty()) status = 1;
  }
  // The plug-in stays loaded until the process ends, as in a host: its record lives in the
  // host's data slot.
  FreeImage_DeInitialise();
  return status;
}
