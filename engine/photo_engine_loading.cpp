#include "engine/photo_engine_loading.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "engine/Notifications.h"
#include "engine/RuntimeLock.h"
#include "engine/blend.h"
#include "engine/photo_creator.h"
#include "engine/photo_engine.h"
#include "platform/LargeBlocks.h"
#include "platform/Memory.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace {

constexpr int kMaxPreviewSide = 3000;
// What a run needs besides its fixed part, per pixel at its peak, with a margin (bench/zv_road
// and bench/results.md measure it). The window holds the source, working image, mask and network
// result, and its save composes the float output and the bitmap beside them: about 60 bytes. One
// file cleaned and forgotten holds the source and the network's result, composed in place, and
// then that block and the bitmap: about 15 bytes resident, 25 of address space (16-bit TIFF at
// "Fine dirt"), which counts blocks whether touched or not.
constexpr uint64_t kWindowPeakBytesPerPixel = 80;
constexpr uint64_t kOneFilePeakBytesPerPixel = 28;
// The fixed part: the networks, their runtime and the tiles, some 300 MB of memory. Under an
// address-space limit, what the process has mapped when the photograph is read (the runtime's
// libraries: some 860 MB) and what the run's threads reserve next (stacks and heaps: some 450 MB
// on 8 processors), whether they touch it or not.
constexpr uint64_t kRunFixedBytes = uint64_t{300} << 20;
uint64_t runAddressSpaceReserve() {
  const uint64_t processors = std::max(1u, std::thread::hardware_concurrency());
  return (uint64_t{128} << 20) + processors * (uint64_t{64} << 20);
}

// Writes the text first and raises the flag last, as the other threads expect.
void setPendingMessage(PhotoEngine& engine, const std::string& text) {
  engine.messageText = text;
  engine.messagePending = true;
}

}  // namespace

bool LoadFileIntoEngine(PhotoEngine& engine, const std::string& path) {
  // A photograph opened now (the open dialog's one file, the command line) replaces one still
  // being read, which would otherwise take its place once read.
  if (engine.OpeningInProgress()) {
    engine.AbandonOpening();
    engine.statusText.clear();
  }
  if (!engine.currentImagePath.empty()) engine.ClearImageData();
  // The networks run on the photograph next: their programs build while the file is decoded.
  engine.PrepareNetworkRun();
  bool errorFlag = false;
  std::string errorText = engine.messageText;
  engine.imageHandler.pixelLimit = engine.PixelLimit();
  const bool ok = engine.imageHandler.loadMainImage(path, nullptr, errorFlag, errorText);
  if (errorFlag) {
    engine.messageFile = path;
    setPendingMessage(engine, errorText);
  }
  if (ok && engine.LoadTexture(engine.imageHandler.loadedImage)) {
    engine.currentImagePath = path;
    ImGui::ClearPhotographNotifications();  // what was said about the one before
    return true;
  }
  if (engine.messagePending) engine.messageFile = path;  // read, but could not be taken over
  return false;
}

int64_t PhotoEngine::PixelLimit() {
  const double megapixels = MegapixelsOf(getFromReg(settingsSection, SettingKey::kPixelLimit, "0"));
  if (megapixels > 0) {
    // At least one pixel: a limit of 0 would mean none. Beyond any memory there is, no limit.
    const double pixels = std::round(megapixels * 1e6);
    if (pixels >= 9e18) return INT64_MAX;
    return pixels < 1 ? 1 : static_cast<int64_t>(pixels);
  }
  // What is left after the run's fixed part, at its bytes per pixel; where nothing is left, no
  // photograph fits (0 would mean no limit).
  const uint64_t room = roomForRun(readMemoryReadings(memoryReadingsRoot()), kRunFixedBytes,
                                   runAddressSpaceReserve());
  const uint64_t perPixel = singleUse ? kOneFilePeakBytesPerPixel : kWindowPeakBytesPerPixel;
  const int64_t pixels = static_cast<int64_t>(room / perPixel);
  return pixels > 0 ? pixels : ImageHandler::kNoPixelsFit;
}

double MegapixelsOf(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  double value = 0;
  const char* first = text.data() + at;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc() || end == first || !std::isfinite(value) || value <= 0) return 0;
  return value;
}

bool PhotoEngine::LoadMainTextureFromFile(std::string path) {
  if (!standalone) return false;
  return LoadFileIntoEngine(*this, path);
}

void PhotoEngine::LoadImageFromFile(std::string path) {
  ClearImageData();
  LoadMainTextureFromFile(path);
  PrepareImage();
}

bool PhotoEngine::LoadTexture(image_template<float>& image) {
  resultCached = false;
  faceSizeDone = false;
  processing = true;

  // The engine takes the block over. A different block still held (a caller that did not clear
  // first) is freed rather than leaked; the handler's own image may be passed in as well.
  if (imageHandler.loadedImage.data && imageHandler.loadedImage.data != image.data)
    delete[] imageHandler.loadedImage.data;
  imageHandler.loadedImage = image;

  // Only a 3-channel image with pixels can become the current image.
  if (!image.data || image.width <= 0 || image.height <= 0 || image.channels != 3) {
    setPendingMessage(*this, "Image data not allocated");
    processing = false;
    return false;
  }

  faceSizeInputWidth = 256;
  faceSizeInputHeight = 256;

  const int W = image.width, H = image.height;
  if (W > kMaxPreviewSide || H > kMaxPreviewSide) {
    const float s = static_cast<float>(kMaxPreviewSide) / static_cast<float>(W > H ? W : H);
    previewWidth = static_cast<int>(static_cast<float>(W) * s);
    previewHeight = static_cast<int>(static_cast<float>(H) * s);
    if (previewWidth < 1) previewWidth = 1;
    if (previewHeight < 1) previewHeight = 1;
    previewScale = s;
  } else {
    previewWidth = W;
    previewHeight = H;
    previewScale = 1.0f;
  }

  if (!AllocateArrays()) {
    if (messageText.empty()) messageText = "Zorvelline RAM allocation failed";
    messagePending = true;
    processing = false;
    return false;
  }
  savedMaskEdits = maskEdits;  // a photograph just opened has no brush work to lose

  // The face size chooses the dirt size only while none is set (0); an engine that cleans one
  // file with a chosen size never reads it, and skips that network's run and first build.
  if (FaceSizeWanted()) {
    faceSize = FaceSizePredict();
    downscaleFactor = CalcNetDownscaleK(downscaleArgument);
  }

  imageHandler.grayImage = IsGrayImage(imageHandler.loadedImage);
  if (displayImage.data) ResizeImageForDisplay34(imageHandler.loadedImage, displayImage);
  return PostLoadTexture();
}

bool PhotoEngine::AllocateArrays() {
  const int64_t W = imageHandler.loadedImage.width, H = imageHandler.loadedImage.height;
  const int64_t w = previewWidth, h = previewHeight;

  ReleaseWindowImages();
  // One file cleaned and forgotten is neither shown nor brushed: its output is composed in the
  // network's result (GetOutputImage).
  if (singleUse) return true;
  mask = NewByteBlock(W, H);
  float* working = NewFloatBlock(W, H, 3, 6);
  float* display = NewFloatBlock(w, h, 4, 4);
  if (working) workingImage = image_template<float>(int(W), int(H), 3, working);
  if (display) displayImage = image_template<float>(int(w), int(h), 4, display);
  if (!mask || !working || !display) {
    setPendingMessage(*this, "Not enough RAM to process the image!");
    return false;
  }
  std::memset(mask, 255, static_cast<size_t>(W * H));
  return true;
}

bool ZoruzEvodove::AllocateArrays() {
  const int64_t W = imageHandler.loadedImage.width, H = imageHandler.loadedImage.height;
  const int64_t w = previewWidth, h = previewHeight;

  ReleaseWindowImages();
  if (singleUse) return true;  // as in PhotoEngine::AllocateArrays
  mask = NewByteBlock(W, H);
  float* working = NewFloatBlock(W, H, 3, 3);
  if (working) {
    workingImage = image_template<float>(int(W), int(H), 3, working);
    float* display = NewFloatBlock(w, h, 4, 4);
    if (display) {
      displayImage = image_template<float>(int(w), int(h), 4, display);
      if (mask) {
        std::memset(mask, 255, static_cast<size_t>(W * H));
        return true;
      }
    }
  }
  setPendingMessage(*this, "Not enough memory RAM!");
  return false;
}

void PhotoEngine::ReleaseWindowImages() {
  ReleasePreviewBasis();
  ++maskEdits;
  delete[] mask;
  mask = nullptr;
  delete[] workingImage.data;
  workingImage = image_template<float>();
  delete[] displayImage.data;
  displayImage = image_template<float>();
}

void PhotoEngine::PrepareImage() {
  if (!imageHandler.loadedImage.data) return;
  StopNetProcessing();
  if (device) {
    LoadTextureFromBytesLocal(displayImage.data, &resultTexture, previewWidth, previewHeight);
    LoadTextureFromBytesLocal(displayImage.data, &unprocessedTexture, previewWidth, previewHeight);
  }
  StartNetProcessingInThread();
}

void PhotoEngine::ClearImageData() {
  StopNetProcessing();

  textureManager.AddTextureToRelease(resultTexture);
  textureManager.AddTextureToRelease(unprocessedTexture);
  resultTexture = nullptr;
  unprocessedTexture = nullptr;

  {
    const auto runtime = LockSharedRuntime();
    for (Varnetic* engine : inferenceEngines) {
      if (!engine) continue;
      try {
        engine->deallocateImage();
      } catch (...) {
      }
    }
  }
  networkResult = image_template<float>();  // its block belonged to inference engine 0

  ImageHandler& h = imageHandler;
  delete[] h.profileBytes;
  h.profileBytes = nullptr;
  h.profileLength = 0;
  h.profileChanged = false;
  if (h.sourceBitmap) FreeImage_Unload(h.sourceBitmap);
  h.sourceBitmap = nullptr;
  h.ReleaseOutputBitmap();
  h.ReleaseSpareBlock();
  h.ReleaseOutputImage();
  delete[] h.loadedImage.data;
  h.loadedImage = image_template<float>();
  h.sourceOrientation = 1;
  h.sourceUpright = false;
  h.sourceFormat = FIF_UNKNOWN;
  h.sourceLossy = false;
  h.sourceBitsPerSample = 8;
  h.grayImage = false;
  h.ReleaseSourceAlpha();
  h.sourceAboveOne = false;

  targetZoom = 1.0f;

  ReleaseWindowImages();

  currentImagePath.clear();
  PostClearImage();
}
