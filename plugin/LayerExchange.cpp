// One filter run: read the target layer, run the engine (and its window), write the result back.
#include "plugin/LayerExchange.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/ZVWindowController.h"
#include "engine/Notifications.h"
#include "engine/photo_creator.h"
#include "platform/LargeBlocks.h"
#include "plugin/PlaneConverters.h"

namespace {

constexpr int kOneHour = 36000000;  // ms: a toast that stays until the window closes

// The start selector's record while its output is computed: the engine's progress callback
// reaches the host through it, since the engine passes only itself. Host thread only.
Globals* currentRun = nullptr;

// Colour planes of the modes the filter works on; every other mode is refused.
int colourPlanesOf(int16_t mode) {
  switch (mode) {
    case kModeRGB8:
    case kModeRGB16:
    case kModeRGB32:
      return 3;
    case kModeGray8:
    case kModeGray16:
      return 1;
    default:
      throw UnsupportedImageMode();
  }
}

// Where the run reads and writes: the selection's bounds (else the first channel's, else the
// document's), the image's bits per sample and the selection's.
struct Geometry {
  VRect rect{};
  int width = 0;
  int height = 0;
  int depth = 8;
  int maskDepth = 8;
  bool empty() const { return width <= 0 || height <= 0; }
};

Geometry geometryOf(const ReadImageDocumentDesc& document, const ReadChannelDesc* channels,
                    const ReadChannelDesc* selection) {
  Geometry g;
  g.rect = selection ? selection->bounds : channels ? channels->bounds : document.bounds;
  // A rectangle whose sides do not fit an int is as empty as a reversed one.
  const int64_t width = int64_t(g.rect.right) - g.rect.left;
  const int64_t height = int64_t(g.rect.bottom) - g.rect.top;
  g.width = width <= INT32_MAX ? static_cast<int>(width) : 0;
  g.height = height <= INT32_MAX ? static_cast<int>(height) : 0;
  g.depth = channels ? channels->depth : document.depth;
  g.maskDepth = selection ? selection->depth : 8;
  return g;
}

// Bytes of one packed plane at depth; 0 when the size does not fit the buffer suite's 32 bits.
uint32_t planeBytes(const Geometry& g, int depth) {
  const uint64_t bytes = static_cast<uint64_t>(g.width) * static_cast<uint64_t>(g.height) *
                         static_cast<uint64_t>(depth > 8 ? depth / 8 : 1);
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

// The work rectangle as the filter record's 16-bit rectangle; false when it does not fit.
bool toRect16(const VRect& r, Rect16& out) {
  auto fits = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  if (!fits(r.top) || !fits(r.left) || !fits(r.bottom) || !fits(r.right)) return false;
  out = Rect16{static_cast<int16_t>(r.top), static_cast<int16_t>(r.left),
               static_cast<int16_t>(r.bottom), static_cast<int16_t>(r.right)};
  return true;
}

// A buffer of the host's buffer suite, disposed when the run ends.
class HostBuffer {
 public:
  HostBuffer(const BufferSuite* suite, char*& pointer) : suite_(suite), pointer_(pointer) {}
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  ~HostBuffer() {
    if (pointer_ && suite_ && suite_->Dispose) suite_->Dispose(&pointer_);
    pointer_ = nullptr;
  }
  bool allocate(uint32_t bytes) {
    pointer_ = bytes && suite_ && suite_->New ? suite_->New(nullptr, bytes) : nullptr;
    return pointer_ != nullptr;
  }
  unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(pointer_); }

 private:
  const BufferSuite* suite_;
  char*& pointer_;
};

// An image whose block this run frees.
struct OwnedImage {
  image_template<float> image;
  OwnedImage() = default;
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage() { delete[] image.data; }
};

// Removes the toasts raised during the run when it ends: its engine is gone by then, and
// toasts of other engines and windows in the host's process stay.
class RunToasts {
 public:
  RunToasts() : first_(ImGui::notifications.size()) {}
  RunToasts(const RunToasts&) = delete;
  RunToasts& operator=(const RunToasts&) = delete;
  ~RunToasts() { ImGui::RemoveNotificationsFrom(first_); }

 private:
  size_t first_;
};

void reportProgress(const FilterRecord* record, int32_t done) {
  if (record->progressProc) record->progressProc(done, 100);
}

// The engine's progress callback: shows the progress in the host and turns the host's abort
// into the engine's cancel request, which stops the model run at its next tile.
void hostProgressBridge(void* engine, float value) {
  const Globals* globals = currentRun;
  if (!globals || !engine) return;
  const FilterRecord* record = globals->filterRecord;
  reportProgress(record, static_cast<int32_t>(value));
  if (record->abortProc && record->abortProc())
    static_cast<PhotoEngine*>(engine)->engineState = kEngineCancelRequested;
}

// A new engine with the OpenCL model system and its models; null when the devices or the models
// cannot be loaded (a damaged model stream may also throw while it is parsed). A dirt model that
// does not load leaves an engine whose output then fails.
std::unique_ptr<PhotoEngine> startEngine() {
  std::unique_ptr<PhotoEngine> engine(new ZoruzEvodove(false));
  try {
    engine->InitVarnetic(MODEL_SYSTEM_OPENCL);
    if (!engine->LoadModelSystem(MODEL_SYSTEM_OPENCL)) return nullptr;
    engine->LoadModel(MODEL_SYSTEM_OPENCL, false);
  } catch (const std::exception&) {
    return nullptr;
  }
  return engine;
}

// Channel road: up to three channels of the list, in list order, into the input's planes.
// Returns the planes read, or -1 when a channel could not be read. channels is advanced.
int readChannels(Globals* globals, ReadChannelDesc*& channels, const Geometry& g, char* pixels,
                 image_template<float>& input) {
  int planes = 0;
  for (; planes < 3 && channels; ++planes, channels = channels->next) {
    channels->bounds = g.rect;
    if (ReadLayerData(globals, channels, pixels, 0) != kResultOk) return -1;
    imageEmbedPlaneIntoRGBFloat(reinterpret_cast<unsigned char*>(pixels), input,
                                g.width * (g.depth / 8), g.depth, planes);
  }
  return planes;
}

// Legacy road: one plane request per plane of the mode. Returns the planes read, or -1 when the
// host failed a request.
int readPlanes(FilterRecord* record, const Geometry& g, int planes, image_template<float>& input) {
  Rect16 rect;
  if (!toRect16(g.rect, rect) || !record->advanceState) return -1;
  for (int p = 0; p < planes; ++p) {
    record->inLoPlane = record->inHiPlane = static_cast<int16_t>(p);
    record->inRect = rect;
    if (record->haveMask) record->maskRect = rect;
    if (record->advanceState() != kResultOk || !record->inData) return -1;
    imageEmbedPlaneIntoRGBFloat(static_cast<unsigned char*>(record->inData), input,
                                record->inRowBytes, g.depth, p);
    record->inRect = Rect16{};
    record->maskRect = Rect16{};
  }
  return planes;
}

// Writes one plane of the output into a channel over the work rectangle. With a selection the
// channel is read first, so that unselected pixels keep the layer's values; a channel that cannot
// be read then is not written. Port failures set -30900 and the other channels go on.
void writeChannel(Globals* globals, ReadChannelDesc* channel, int plane, const Geometry& g,
                  const image_template<float>& output, char* pixels, unsigned char* mask) {
  channel->bounds = g.rect;
  if (mask && ReadLayerData(globals, channel, pixels, 0) != kResultOk) {
    *globals->result = kResultHostInsufficient;
    return;
  }
  imageExtractPlaneFromRGBFloatWithMask(output, reinterpret_cast<unsigned char*>(pixels), g.depth,
                                        plane, mask, g.maskDepth);
  if (WriteLayerData(globals, channel, pixels) != kResultOk)
    *globals->result = kResultHostInsufficient;
}

void writeChannels(Globals* globals, ReadChannelDesc* selection, ReadChannelDesc* alphaTarget,
                   const Geometry& g, const image_template<float>& output, char* pixels) {
  // The selection's mask; its buffer is large enough also for a selection deeper than the image.
  char* maskPointer = nullptr;
  HostBuffer maskBuffer(globals->buffers, maskPointer);
  if (selection) {
    if (!maskBuffer.allocate(planeBytes(g, g.depth > g.maskDepth ? g.depth : g.maskDepth))) {
      *globals->result = kResultNoMemory;
      return;
    }
    selection->bounds = g.rect;
    if (ReadLayerData(globals, selection, maskPointer, 0) != kResultOk) {
      *globals->result = kResultHostInsufficient;  // without the selection nothing is written
      return;
    }
  }
  ReadChannelDesc* channel = globals->document->targetCompositeChannels;
  for (int plane = 0; plane < 3 && channel; ++plane, channel = channel->next)
    writeChannel(globals, channel, plane, g, output, pixels, maskBuffer.bytes());
  if (alphaTarget) writeChannel(globals, alphaTarget, 3, g, output, pixels, maskBuffer.bytes());
}

// Legacy road: one plane request per colour plane, then the alpha plane when it is written.
// False when the host failed a request.
bool writePlanes(FilterRecord* record, const Geometry& g, int planes, bool withAlpha,
                 const image_template<float>& output) {
  Rect16 rect;
  if (!toRect16(g.rect, rect) || !record->advanceState) return false;
  for (int p = 0; p < planes + (withAlpha ? 1 : 0); ++p) {
    const int plane = p < planes ? p : 3;
    record->outLoPlane = record->outHiPlane = static_cast<int16_t>(plane);
    record->outRect = rect;
    if (record->haveMask) record->maskRect = rect;
    if (record->advanceState() != kResultOk || !record->outData ||
        (record->haveMask && !record->maskData))
      return false;
    imageExtractPlaneFromRGBFloatWithMask(
        output, static_cast<unsigned char*>(record->outData), g.depth, plane,
        record->haveMask ? static_cast<unsigned char*>(record->maskData) : nullptr, g.depth,
        record->outRowBytes, record->maskRowBytes);
    record->outRect = Rect16{};
    record->maskRect = Rect16{};
  }
  return true;
}

bool fitsWorkRectangle(const image_template<float>& output, const Geometry& g) {
  return output.data && output.width == g.width && output.height == g.height &&
         output.channels >= 4;
}

}  // namespace

HostErr ReadLayerData(Globals* globals, ReadChannelDesc* channel, char* buffer, unsigned char) {
  const ChannelPortsSuite* ports = globals->channelPorts;
  if (!channel || !channel->port || !buffer || !ports) return kResultHostInsufficient;
  bool readable = false;
  if (ports->CanRead(channel->port, &readable) != 0 || !readable) return kResultHostInsufficient;
  const VRect& r = channel->bounds;
  PixelMemoryDesc memory{buffer, (r.right - r.left) * channel->depth, channel->depth, 0,
                         channel->depth};
  if (ports->ReadPixelsFromLevel(channel->port, 0, &channel->bounds, &memory) != 0)
    return kResultHostInsufficient;
  return kResultOk;
}

HostErr WriteLayerData(Globals* globals, ReadChannelDesc* channel, char* buffer) {
  const ChannelPortsSuite* ports = globals->channelPorts;
  if (!channel || !channel->writePort || !buffer || !ports) return kResultHostInsufficient;
  bool writable = false;
  if (ports->CanWrite(channel->writePort, &writable) != 0 || !writable)
    return kResultHostInsufficient;
  const VRect& r = channel->bounds;
  PixelMemoryDesc memory{buffer, (r.right - r.left) * channel->depth, channel->depth, 0,
                         channel->depth};
  if (ports->WritePixelsToBaseLevel(channel->writePort, &channel->bounds, &memory) != 0)
    return kResultHostInsufficient;
  return kResultOk;
}

void UpdateLayers(bool, Globals* const& globals, ReadChannelDesc*& channels,
                  ReadChannelDesc*& selection, char*& pixels, unsigned int, unsigned int,
                  unsigned int, bool showWindow) {
  FilterRecord* record = globals->filterRecord;
  ReadImageDocumentDesc* document = globals->document;
  int16_t& result = *globals->result;
  const bool channelRoad = channels != nullptr;
  RunToasts toasts;

  std::unique_ptr<PhotoEngine> engine = startEngine();
  if (!engine) {
    result = kResultNoOutput;
    return;
  }

  const Geometry g = geometryOf(*document, channels, selection);
  if (g.empty()) {
    result = kResultNoOutput;
    return;
  }
  HostBuffer pixelBuffer(globals->buffers, pixels);
  if (channelRoad && !pixelBuffer.allocate(planeBytes(g, g.depth))) {
    result = kResultNoMemory;
    return;
  }

  OwnedImage input;
  input.image = image_template<float>(g.width, g.height, 3, NewFloatBlock(g.width, g.height, 3, 0));
  if (!input.image.data) {
    result = kResultNoMemory;
    return;
  }
  const int planes = colourPlanesOf(record->imageMode);

  const int planesRead = channelRoad ? readChannels(globals, channels, g, pixels, input.image)
                                     : readPlanes(record, g, planes, input.image);
  if (planesRead < 0) {
    result = channelRoad ? kResultNoOutput : kResultException;
    return;
  }
  if (planesRead < 3) {
    result = kResultNoOutput;
    return;
  }

  if (showWindow) {
    // The window's view is tagged with the document's profile.
    bool profileError = false;
    std::string profileText;
    engine->imageHandler.LoadICCProfile(document->iCCprofileData, document->iCCprofileSize, nullptr,
                                        profileError, profileText);
  }
  engine->LoadTexture(input.image);
  input.image = image_template<float>();  // the engine owns the block now

  // From here on the engine reads and writes the user's choices in the plug-in record.
  engine->AssignAlphaPointer(&globals->strength);
  if (engine->scaleSelectorEnabled) engine->SetResolution(globals->resolution);
  if (engine->maskCheckboxEnabled) engine->SetMask(globals->maskFlag);
  if (!engine->autoMaskLabel.empty()) engine->SetAutoMask(globals->autoMask);
  engine->AssignSecondAlphaPointer(&globals->secondStrength);

  const bool layerMaskRequired = engine->layerMaskRequired;
  if (layerMaskRequired && !document->targetLayerMask)
    engine->SetToast(kOneHour, "Please create a layer mask before applying the plugin!", "");

  int state = kEngineRunning;
  if (showWindow) {
    // The engine's window, unless the caller runs windows its own way.
    if (PhotoEngine::startWindow == nullptr) InstallWindowLayer();
    state = engine->Show(false, true);
  }

  // Whether the result's alpha goes into the layer: "Make Mask" and a channel to keep it in.
  const bool channelWrite = channelRoad && document->targetCompositeChannels;
  ReadChannelDesc* alphaTarget = nullptr;
  if (globals->maskFlag && channelWrite)
    alphaTarget = layerMaskRequired && document->targetLayerMask ? document->targetLayerMask
                                                                 : document->targetTransparency;
  const bool alphaWritten =
      channelWrite ? alphaTarget != nullptr : globals->maskFlag && record->planes > planes;

  OwnedImage output;
  if (!showWindow || state == kEngineApply) {
    reportProgress(record, 0);
    currentRun = globals;
    engine->maskedOutputAllowed = alphaWritten;
    const bool computed =
        engine->GetOutputImage(output.image, hostProgressBridge, !document->targetLayerMask);
    // A computation that the host's abort stopped is a cancel, not a failure.
    const bool aborted = engine->engineState == kEngineCancelRequested;
    state = (computed || aborted) ? int(engine->engineState) : kEngineFatalError;
  }
  reportProgress(record, 100);
  engine->ClearImageData();
  engine.reset();

  if (state == kEngineClosed || state == kEngineCancelRequested) {
    result = kResultCancelled;
    return;
  }
  if (!fitsWorkRectangle(output.image, g) || state == kEngineFatalError) {
    result = kResultNoOutput;
    return;
  }
  if (state != kEngineRunning && state != kEngineApply) return;

  imagePremultiplyAlphaToWhite(output.image);
  if (channelWrite) {
    writeChannels(globals, selection, alphaTarget, g, output.image, pixels);
  } else if (!writePlanes(record, g, planes, alphaWritten, output.image)) {
    result = kResultException;
  }
}
