#pragma once
// A filter host of our own: each FilterHost is one host session with its own data slot for the
// plug-in. It holds a document (the target layer's planes, its transparency and
// layer mask, a selection), loads nothing itself but drives a plug-in's PluginMain through the
// selectors of a filter run, and serves the plug-in as a host does: the basic suite with the
// channel-ports and buffer suites, the handle procedures, scripting descriptors to play back and
// to record, progress and abort, and the legacy plane requests (advanceState).
//
// The host checks what the plug-in asks of it (rectangles inside the planes, depths, buffers and
// handles given back) and lists every breach in protocolErrors. Faults can be switched on to
// reach the plug-in's failure paths. Host callbacks carry no context, so one host serves at a
// time (the one whose run is in progress); everything runs on the calling thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin/HostInterface.h"

namespace zvhost {

// One plane: width x height samples of depth bits (8, 16 or 32 float), packed rows.
struct Plane {
  int width = 0;
  int height = 0;
  int depth = 8;
  std::vector<unsigned char> bytes;

  Plane() = default;
  Plane(int w, int h, int bitsPerSample);
  int sampleBytes() const { return depth / 8; }
  unsigned char* at(int x, int y);
  const unsigned char* at(int x, int y) const;
  // The sample as a value in [0, 1]: bytes / 255, 16-bit / 32768, floats as they are.
  double value(int x, int y) const;
  // Stores v in [0, 1]: bytes and 16-bit values rounded to the nearest step.
  void setValue(int x, int y, double v);
};

// What the host keeps of a document: the target layer and the selection.
struct Document {
  int16_t mode = kModeRGB8;
  int width = 0;
  int height = 0;
  int depth = 8;
  std::vector<Plane> colour;          // the target layer's colour planes (3, or 1 for gray)
  std::optional<Plane> transparency;  // the layer's transparency
  std::optional<Plane> layerMask;     // the layer's mask
  std::optional<Plane> selection;     // the selection over the whole document
  VRect selectionBounds{};            // the selection's bounds (what the host reports)
  std::vector<unsigned char> icc;     // the document's colour profile
};

// A document of mode from float RGB samples (rows top to bottom, 3 per pixel); gray modes keep
// the mean of each pixel. Depth follows the mode (8, 16 or 32 bits).
Document makeDocument(int16_t mode, int width, int height, const std::vector<float>& rgb);

// Bits per sample of a mode (8 for the modes the host does not know).
int depthOfMode(int16_t mode);

// The part of [left, right) x [top, bottom) inside the layer; all zero when nothing of it is.
VRect clipToLayer(const Document& document, VRect bounds);

// Selects the rectangle [left, right) x [top, bottom) (fully: samples at their maximum), clipped
// to the layer as a host's selection is: its bounds are what clipToLayer leaves, and a rectangle
// with nothing inside the layer selects nothing (empty bounds).
void selectRectangle(Document& document, VRect bounds);

// The selection depth follows the document unless given.
void selectRectangle(Document& document, VRect bounds, int selectionDepth);

// One scripting item: a key and its value (integers and booleans are kept as numbers).
struct DescriptorItem {
  DescriptorKeyID key = 0;
  DescType type = 0;
  double number = 0.0;
};
using Descriptor = std::vector<DescriptorItem>;

// The host's descriptor types.
constexpr DescType kTypeInteger = HOST_FOUR_CC('l', 'o', 'n', 'g');
constexpr DescType kTypeFloat = HOST_FOUR_CC('d', 'o', 'u', 'b');
constexpr DescType kTypeBoolean = HOST_FOUR_CC('b', 'o', 'o', 'l');

constexpr DescriptorKeyID kKeySize = HOST_FOUR_CC('I', 's', 'H', 'B');
constexpr DescriptorKeyID kKeyMask = HOST_FOUR_CC('I', 's', 'M', 'B');
constexpr DescriptorKeyID kKeyStrength = HOST_FOUR_CC('S', 'e', 'n', 'F');

// A descriptor with the plug-in's three keys.
Descriptor scriptingKeys(int size, bool mask, double strengthPercent);

// "IsMB=1 IsHB=2 SenF=100": the items in order, for messages and the command line.
std::string describe(const Descriptor& descriptor);

enum class Road {
  ChannelPorts,   // the document lists its channels: pixels travel through the ports
  PlaneRequests,  // no channel lists: pixels travel through advanceState
};

// Faults the host plays to reach the plug-in's failure paths.
struct Faults {
  bool noChannelPortsSuite = false;
  bool noBufferSuite = false;
  bool noHandleMemory = false;  // the handle procedure gives no handle
  bool noBufferMemory = false;  // the buffer suite gives no buffer
  int readFailsOnPlane = -1;    // the port of this colour plane fails to read,
  int readsBeforeFailure = 0;   // after this many reads that worked
  int writeFailsOnPlane = -1;   // the port of this colour plane fails to write
  bool advanceFailsReading = false;
  bool advanceFailsWriting = false;
  DescriptorKeyID descriptorReadFailsOn = 0;  // reading this played-back key's value fails
  int padRowBytes = 0;                        // plane requests: extra bytes at the end of every row
};

struct RunOptions {
  bool askParameters = false;          // the user opened the filter with its dialog
  std::optional<Descriptor> playback;  // a recorded step played back
  int16_t playInfo = 0;                // with the playback: 1 shows the dialog
  int abortAfterProgressValues = 0;    // > 0: the abort procedure reports an abort once the
                                       // plug-in has reported this many progress values
};

struct RunOutcome {
  int16_t result = 0;                  // the first non-zero result, or 0
  int16_t failedSelector = -1;         // the selector that returned it
  std::vector<int32_t> progress;       // the "done" values the plug-in reported
  std::optional<Descriptor> recorded;  // what the finish selector recorded
  std::string errorText;               // what the failed step left in the error string
};

class FilterHost {
 public:
  FilterHost(PluginMainProc entry, Document& document, Road road = Road::ChannelPorts,
             uint32_t signature = HOST_FOUR_CC('Z', 'v', 'H', 't'));
  ~FilterHost();
  FilterHost(const FilterHost&) = delete;
  FilterHost& operator=(const FilterHost&) = delete;

  // One filter run: parameters (when asked), prepare, start and finish, stopping at the first
  // step that fails.
  RunOutcome run(const RunOptions& options = {});

  // One selector on its own (with the filter record, or the about record for 0).
  int16_t call(int16_t selector);

  // The parameter record the host keeps for the plug-in (empty before the plug-in made one).
  std::vector<unsigned char> parameterBytes() const;

  Faults faults;
  Document& document;
  std::vector<std::string> protocolErrors;  // what the plug-in asked that a host refuses

  // Internal: the serving state reached by the context-free callbacks.
  struct State;

 private:
  PluginMainProc entry_;
  // The data slot this host keeps for the plug-in. Slots live for the whole process, as a host
  // keeps them while the plug-in stays loaded: the plug-in's record is never released.
  intptr_t* data_;
  State* state_;
};

}  // namespace zvhost
