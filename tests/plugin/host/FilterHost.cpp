/*
 * Plays the image editor for the filter plug-in, so a test can run its steps in process and see
 * what they did to a document. A FilterHost builds one record over the document, call() sends a
 * single step, and run() sends the usual sequence with playback keys and collects the outcome. The
 * plug-in reaches pixels through channel ports or by asking advanceState for planes. The callbacks
 * get no pointer to their host and find it through current, which is set only while call() runs.
 * Misuse is noted in protocolErrors, and Faults make chosen callbacks fail.
 */
#include "tests/plugin/host/FilterHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <sstream>

namespace zvhost {

namespace {

constexpr HostErr kHostProcFailure = -1700;  // what this host's procedures return on failure
constexpr SuiteErr kSuiteFailure = -1;

// ---------------------------------------------------------------- handles

// A handle is the address of its block's master pointer; the size travels beside it.
struct HandleBlock {
  char* master = nullptr;  // first member: a Handle points here
  size_t size = 0;
};

// Returns the address of master, which is also the address of the block, so disposeHandle and
// handleSize can cast back to it. The bytes are zeroed, and size 0 still allocates one byte so
// that *handle is not null while handleSize says 0.
Handle newHandle(size_t size) {
  auto* block = new HandleBlock;
  block->master = static_cast<char*>(std::calloc(size ? size : 1, 1));
  block->size = size;
  return &block->master;
}

void disposeHandle(Handle handle) {
  if (!handle) return;
  auto* block = reinterpret_cast<HandleBlock*>(handle);
  std::free(block->master);
  delete block;
}

size_t handleSize(Handle handle) { return reinterpret_cast<HandleBlock*>(handle)->size; }

// Descriptors travel in handles as items of key, type and value (16 bytes each).
Handle descriptorHandle(const Descriptor& items) {
  // Two items give 32 bytes: the second starts at 16, with its type at 20 and its number at 24.
  // Integers and booleans travel as doubles too, so one layout serves them all.
  Handle handle = newHandle(items.size() * 16);
  for (size_t i = 0; i < items.size(); ++i) {
    char* at = *handle + i * 16;
    std::memcpy(at, &items[i].key, 4);
    std::memcpy(at + 4, &items[i].type, 4);
    std::memcpy(at + 8, &items[i].number, 8);
  }
  return handle;
}

Descriptor descriptorOf(Handle handle) {
  Descriptor items;
  if (!handle) return items;
  // Takes whole items only: a handle of 40 bytes gives two items and its last 8 bytes are ignored.
  for (size_t i = 0; i + 16 <= handleSize(handle); i += 16) {
    DescriptorItem item;
    std::memcpy(&item.key, *handle + i, 4);
    std::memcpy(&item.type, *handle + i + 4, 4);
    std::memcpy(&item.number, *handle + i + 8, 8);
    items.push_back(item);
  }
  return items;
}

std::string fourCC(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((code >> shift) & 0xFF);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- serving state

struct FilterHost::State {
  FilterHost* host = nullptr;

  // A channel port: one plane of the document.
  struct Port {
    Plane* plane = nullptr;
    int colourPlane = -1;  // its index among the colour planes, -1 for the others
    int reads = 0;
  };
  // Ports and channels are held by pointer because the plug-in gets their addresses, which must
  // not change when the vectors grow.
  std::vector<std::unique_ptr<Port>> ports;
  std::vector<std::unique_ptr<ReadChannelDesc>> channels;
  ReadImageDocumentDesc documentDesc{};
  FilterRecord record{};
  PIDescriptorParameters descriptors{};
  unsigned char errorString[256] = {};  // the record's error string

  // Buffers of the buffer suite still held by the plug-in, with their sizes.
  std::map<const void*, size_t> buffers;

  // Plane requests: the buffers served and the output plane still to be taken back.
  std::vector<unsigned char> inBuffer, outBuffer, maskBuffer;
  // An output rectangle handed to the plug-in and not yet copied into the document. It keeps its
  // own plane, rectangle and row length because the plug-in may rewrite the record's fields before
  // the next request.
  struct Served {
    bool active = false;
    int plane = 0;
    VRect rect{};
    int32_t rowBytes = 0;
  } pendingOut;

  // Both point at run()'s own objects and are null outside it, so a direct call() records no
  // progress and abortProc answers no.
  const RunOptions* options = nullptr;
  RunOutcome* outcome = nullptr;

  void error(const std::string& text) { host->protocolErrors.push_back(text); }
  Plane* planeOfRequest(int plane);
  bool insideDocument(const VRect& r) const;
  bool checkTransfer(const Plane& plane, const VRect* rect, const PixelMemoryDesc* memory,
                     const char* what);
  void commitOut();
};

namespace {

// There is one pointer for the whole process, so calls of two hosts must not overlap or nest: the
// inner one would end by setting it to null.
FilterHost::State* current = nullptr;  // the host whose call is in progress

// ---------------------------------------------------------------- basic suite and suites

SuiteErr canRead(ChannelReadPort port, bool* readable) {
  if (!current || !port || !readable) return kSuiteFailure;
  *readable = true;
  return 0;
}

SuiteErr canWrite(ChannelWritePort port, bool* writable) {
  if (!current || !port || !writable) return kSuiteFailure;
  *writable = true;
  return 0;
}

// Copies the rectangle row by row from the port's plane, stepping rowBits / 8 bytes between rows
// in the plug-in's memory. A level other than 0 is noted as a protocol error, but the read goes on
// from the same plane.
SuiteErr readPixels(ChannelReadPort port, int32_t level, const VRect* rect,
                    const PixelMemoryDesc* memory) {
  if (!current || !port) return kSuiteFailure;
  auto* p = reinterpret_cast<FilterHost::State::Port*>(port);
  if (level != 0) current->error("read from level " + std::to_string(level));
  const Faults& f = current->host->faults;
  // The counter runs only for the failing plane. With readsBeforeFailure at 2, the first two reads
  // succeed (counts 0 and 1) and later ones fail.
  if (p->colourPlane >= 0 && p->colourPlane == f.readFailsOnPlane &&
      p->reads++ >= f.readsBeforeFailure)
    return kSuiteFailure;
  const Plane& plane = *p->plane;
  if (!current->checkTransfer(plane, rect, memory, "read")) return kSuiteFailure;
  auto* out = static_cast<unsigned char*>(memory->data);
  const size_t rowBytes = static_cast<size_t>(rect->right - rect->left) * plane.sampleBytes();
  for (int y = rect->top; y < rect->bottom; ++y)
    std::memcpy(out + static_cast<size_t>(y - rect->top) * (memory->rowBits / 8),
                plane.at(rect->left, y), rowBytes);
  return 0;
}

SuiteErr writePixels(ChannelWritePort port, const VRect* rect, const PixelMemoryDesc* memory) {
  if (!current || !port) return kSuiteFailure;
  auto* p = reinterpret_cast<FilterHost::State::Port*>(port);
  if (p->colourPlane >= 0 && p->colourPlane == current->host->faults.writeFailsOnPlane)
    return kSuiteFailure;
  Plane& plane = *p->plane;
  if (!current->checkTransfer(plane, rect, memory, "write")) return kSuiteFailure;
  const auto* in = static_cast<const unsigned char*>(memory->data);
  const size_t rowBytes = static_cast<size_t>(rect->right - rect->left) * plane.sampleBytes();
  for (int y = rect->top; y < rect->bottom; ++y)
    std::memcpy(plane.at(rect->left, y),
                in + static_cast<size_t>(y - rect->top) * (memory->rowBits / 8), rowBytes);
  return 0;
}

const ChannelPortsSuite kChannelPorts = {canRead, canWrite, readPixels, writePixels};

// Gives the larger of the requested size and minimum and reports it through requested: asking for
// 100 with a minimum of 400 yields 400. The size is kept in buffers so that checkTransfer can
// bound transfers and call() can spot a buffer not returned.
Ptr newBuffer(uint32_t* requested, uint32_t minimum) {
  if (!current || current->host->faults.noBufferMemory) return nullptr;
  const size_t size = requested && *requested > minimum ? *requested : minimum;
  if (requested) *requested = static_cast<uint32_t>(size);
  Ptr buffer = static_cast<Ptr>(std::malloc(size ? size : 1));
  if (buffer) current->buffers[buffer] = size;
  return buffer;
}

void disposeBuffer(Ptr* buffer) {
  if (!buffer || !*buffer) return;
  if (current && !current->buffers.erase(*buffer))
    current->error("disposed a buffer the host did not give");
  std::free(*buffer);
  *buffer = nullptr;
}

const BufferSuite kBuffers = {newBuffer, disposeBuffer};

// Name and version must both match, and a fault can hide either suite to show how the plug-in
// copes without it.
SuiteErr acquireSuite(const char* name, int32_t version, const void** suite) {
  if (!current || !name || !suite) return kSuiteFailure;
  const Faults& f = current->host->faults;
  if (std::strcmp(name, kChannelPortsSuiteName) == 0 && version == kChannelPortsSuiteVersion &&
      !f.noChannelPortsSuite) {
    *suite = &kChannelPorts;
    return 0;
  }
  if (std::strcmp(name, kBufferSuiteName) == 0 && version == kBufferSuiteVersion &&
      !f.noBufferSuite) {
    *suite = &kBuffers;
    return 0;
  }
  *suite = nullptr;
  return kSuiteFailure;
}

SuiteErr releaseSuite(const char*, int32_t) { return 0; }

SPBasicSuite kBasicSuite = {acquireSuite, releaseSuite};

// ---------------------------------------------------------------- handles, progress, abort

Handle newHandleProc(int32_t size) {
  if (size < 0 || (current && current->host->faults.noHandleMemory)) return nullptr;
  return newHandle(static_cast<size_t>(size));
}

HandleProcs kHandleProcs = {newHandleProc, disposeHandle};

void progressProc(int32_t done, int32_t total) {
  if (!current || !current->outcome) return;
  if (total != 100) current->error("progress total " + std::to_string(total));
  current->outcome->progress.push_back(done);
}

HostBoolean abortProc() {
  if (!current || !current->outcome || !current->options) return 0;
  const int after = current->options->abortAfterProgressValues;
  // Counting progress values rather than time makes the abort land at the same point: with 3 the
  // answer is yes from the third value on, and 0 or less never aborts.
  return after > 0 && static_cast<int>(current->outcome->progress.size()) >= after;
}

// ---------------------------------------------------------------- plane requests

bool rectEmpty(const Rect16& r) { return r.bottom <= r.top || r.right <= r.left; }

VRect wide(const Rect16& r) { return VRect{r.top, r.left, r.bottom, r.right}; }

// Copies a rectangle of a plane into a buffer with rowBytes between rows.
void serve(const Plane& plane, const VRect& r, int32_t rowBytes, std::vector<unsigned char>& to) {
  const size_t width = static_cast<size_t>(r.right - r.left) * plane.sampleBytes();
  // Padding between rows holds 0xCD instead of pixels, so a plug-in that ignores the row length
  // picks up wrong samples.
  to.assign(static_cast<size_t>(rowBytes) * (r.bottom - r.top), 0xCD);
  for (int y = r.top; y < r.bottom; ++y)
    std::memcpy(&to[static_cast<size_t>(y - r.top) * rowBytes], plane.at(r.left, y), width);
}

// Serves the requests the plug-in has written into the record: the previous output goes back to
// the document, then the input, output and mask rectangles are copied into the host's buffers and
// their pointers set. A bad rectangle or plane is noted and leaves its data pointer null, while
// the call still returns 0.
HostErr advanceState() {
  if (!current) return kHostProcFailure;
  FilterHost::State& s = *current;
  FilterRecord& record = s.record;
  const Faults& f = s.host->faults;
  const int sampleBytes = s.host->document.depth / 8;
  // Must come before the new requests: serving an output rectangle refills outBuffer and would
  // wipe what the plug-in wrote, and an input rectangle over the same pixels must see the earlier
  // output.
  s.commitOut();

  auto request = [&](const Rect16& rect, int16_t lo, int16_t hi, const char* what,
                     std::vector<unsigned char>& buffer, void*& data, int32_t& rowBytes) -> Plane* {
    data = nullptr;
    if (rectEmpty(rect)) return nullptr;
    const VRect r = wide(rect);
    if (lo != hi) s.error(std::string(what) + ": several planes at once");
    Plane* plane = s.planeOfRequest(lo);
    if (!plane || !s.insideDocument(r)) {
      s.error(std::string(what) + ": plane or rectangle outside the layer");
      return nullptr;
    }
    // With a rectangle 16 pixels wide, 2-byte samples and padRowBytes at 6, a row takes 38 bytes.
    rowBytes = (r.right - r.left) * sampleBytes + f.padRowBytes;
    serve(*plane, r, rowBytes, buffer);
    data = buffer.data();
    return plane;
  };

  if (!rectEmpty(record.inRect) && f.advanceFailsReading) return kHostProcFailure;
  if (!rectEmpty(record.outRect) && f.advanceFailsWriting) return kHostProcFailure;
  request(record.inRect, record.inLoPlane, record.inHiPlane, "input", s.inBuffer, record.inData,
          record.inRowBytes);
  if (request(record.outRect, record.outLoPlane, record.outHiPlane, "output", s.outBuffer,
              record.outData, record.outRowBytes)) {
    // Only an output request leaves something to copy back. Its buffer starts with the plane's
    // present pixels, so those the plug-in leaves alone return unchanged.
    s.pendingOut = {true, record.outLoPlane, wide(record.outRect), record.outRowBytes};
  }
  record.maskData = nullptr;
  if (record.haveMask && !rectEmpty(record.maskRect)) {
    const VRect r = wide(record.maskRect);
    if (!s.insideDocument(r) || !s.host->document.selection) {
      s.error("mask rectangle outside the document");
    } else {
      // The selection has a depth of its own, which may differ from the layer's, and its rows get
      // no padding.
      record.maskRowBytes = (r.right - r.left) * s.host->document.selection->sampleBytes();
      serve(*s.host->document.selection, r, record.maskRowBytes, s.maskBuffer);
      record.maskData = s.maskBuffer.data();
    }
  }
  return 0;
}

// ---------------------------------------------------------------- descriptors

struct Reader {
  Descriptor items;
  size_t next = 0;
  const DescriptorItem* item = nullptr;
};

struct Writer {
  Descriptor items;
};

// Works on a copy of the items, so the reader does not depend on the handle afterwards. The list
// of wanted keys is ignored: getKey hands out each item in order, and closeReader frees the copy.
PIReadDescriptor openReader(PIDescriptorHandle handle, const DescriptorKeyID*) {
  if (!handle) return nullptr;
  auto* reader = new Reader;
  reader->items = descriptorOf(handle);
  return reinterpret_cast<PIReadDescriptor>(reader);
}

HostErr closeReader(PIReadDescriptor reader) {
  delete reinterpret_cast<Reader*>(reader);
  return 0;
}

HostBoolean getKey(PIReadDescriptor token, DescriptorKeyID* key, DescType* type, int32_t* flags) {
  auto* reader = reinterpret_cast<Reader*>(token);
  if (!reader || reader->next >= reader->items.size()) return 0;
  reader->item = &reader->items[reader->next++];
  if (key) *key = reader->item->key;
  if (type) *type = reader->item->type;
  if (flags) *flags = 0;
  return 1;
}

// The current item's value when it has the asked type (and the host is not failing reads).
const DescriptorItem* valueOf(PIReadDescriptor token, DescType type) {
  // Asking for an integer where a float is stored, or for a value before the first getKey, fails
  // instead of converting.
  auto* reader = reinterpret_cast<Reader*>(token);
  if (!reader || !reader->item || reader->item->type != type) return nullptr;
  if (current && current->host->faults.descriptorReadFailsOn == reader->item->key) return nullptr;
  return reader->item;
}

HostErr getInteger(PIReadDescriptor reader, int32_t* value) {
  const DescriptorItem* item = valueOf(reader, kTypeInteger);
  if (!item || !value) return kHostProcFailure;
  *value = static_cast<int32_t>(item->number);
  return 0;
}

HostErr getFloat(PIReadDescriptor reader, double* value) {
  const DescriptorItem* item = valueOf(reader, kTypeFloat);
  if (!item || !value) return kHostProcFailure;
  *value = item->number;
  return 0;
}

HostErr getBoolean(PIReadDescriptor reader, HostBoolean* value) {
  const DescriptorItem* item = valueOf(reader, kTypeBoolean);
  if (!item || !value) return kHostProcFailure;
  *value = item->number != 0.0 ? 1 : 0;
  return 0;
}

PIWriteDescriptor openWriter() { return reinterpret_cast<PIWriteDescriptor>(new Writer); }

// Ends the writer whether or not a handle is wanted; with one, the caller becomes its owner.
HostErr closeWriter(PIWriteDescriptor token, PIDescriptorHandle* handle) {
  auto* writer = reinterpret_cast<Writer*>(token);
  if (!writer) return kHostProcFailure;
  if (handle) *handle = descriptorHandle(writer->items);
  delete writer;
  return 0;
}

HostErr put(PIWriteDescriptor token, DescriptorKeyID key, DescType type, double number) {
  auto* writer = reinterpret_cast<Writer*>(token);
  if (!writer) return kHostProcFailure;
  writer->items.push_back({key, type, number});
  return 0;
}

HostErr putInteger(PIWriteDescriptor writer, DescriptorKeyID key, int32_t value) {
  return put(writer, key, kTypeInteger, value);
}

HostErr putFloat(PIWriteDescriptor writer, DescriptorKeyID key, const double* value) {
  return value ? put(writer, key, kTypeFloat, *value) : kHostProcFailure;
}

HostErr putBoolean(PIWriteDescriptor writer, DescriptorKeyID key, HostBoolean value) {
  return put(writer, key, kTypeBoolean, value ? 1.0 : 0.0);
}

ReadDescriptorProcs kReadProcs = {openReader, closeReader, getKey,
                                  getInteger, getFloat,    getBoolean};
WriteDescriptorProcs kWriteProcs = {openWriter, closeWriter, putInteger, putFloat, putBoolean};

}  // namespace

// ---------------------------------------------------------------- State helpers

Plane* FilterHost::State::planeOfRequest(int plane) {
  Document& d = host->document;
  if (plane >= 0 && plane < static_cast<int>(d.colour.size())) return &d.colour[plane];
  // Index 3 is the transparency only when there are three colour planes before it. Other indices
  // past the colour planes give null, which callers must check.
  if (plane == 3 && d.colour.size() == 3 && d.transparency) return &*d.transparency;
  return nullptr;
}

bool FilterHost::State::insideDocument(const VRect& r) const {
  const Document& d = host->document;
  return r.left >= 0 && r.top >= 0 && r.right <= d.width && r.bottom <= d.height &&
         r.left < r.right && r.top < r.bottom;
}

bool FilterHost::State::checkTransfer(const Plane& plane, const VRect* rect,
                                      const PixelMemoryDesc* memory, const char* what) {
  const std::string w = what;
  if (!rect || !memory || !memory->data) return error(w + " without rectangle or memory"), false;
  if (!insideDocument(*rect)) return error(w + ": rectangle outside the document"), false;
  if (memory->depth != plane.depth || memory->colBits != plane.depth || memory->bitOffset != 0)
    return error(w + ": pixel memory does not match the channel's depth"), false;
  const int64_t width = rect->right - rect->left, height = rect->bottom - rect->top;
  if (memory->rowBits % 8 != 0 || memory->rowBits < width * plane.depth)
    return error(w + ": rows shorter than the rectangle"), false;
  // The transfer must stay inside the buffer the plug-in got from this host.
  const int64_t span = (height - 1) * (memory->rowBits / 8) + width * plane.sampleBytes();
  // The last row counts only its used width: 2 rows of 8 bytes with 3 samples of 2 bytes each span
  // 8 + 6 = 14 bytes. The buffer is found by where data points, so a transfer may start in the
  // middle of one but must end inside it.
  for (const auto& [start, size] : buffers) {
    const auto* begin = static_cast<const char*>(start);
    const auto* data = static_cast<const char*>(memory->data);
    if (data >= begin && data < begin + size)
      return data + span <= begin + size ? true
                                         : (error(w + ": transfer beyond the buffer"), false);
  }
  return true;  // memory of the plug-in's own
}

// Copies the output from outBuffer into the document once. Clearing active makes a second call do
// nothing, so advanceState and call() can both use it without knowing whether output is waiting.
void FilterHost::State::commitOut() {
  if (!pendingOut.active) return;
  pendingOut.active = false;
  Plane* plane = planeOfRequest(pendingOut.plane);
  if (!plane) return;
  const VRect& r = pendingOut.rect;
  const size_t width = static_cast<size_t>(r.right - r.left) * plane->sampleBytes();
  for (int y = r.top; y < r.bottom; ++y)
    std::memcpy(plane->at(r.left, y),
                &outBuffer[static_cast<size_t>(y - r.top) * pendingOut.rowBytes], width);
}

// ---------------------------------------------------------------- Plane and Document

Plane::Plane(int w, int h, int bitsPerSample)
    : width(w),
      height(h),
      depth(bitsPerSample),
      bytes(static_cast<size_t>(w) * h * (bitsPerSample / 8), 0) {}

// Samples lie row by row without padding: in a plane 48 wide, the 16-bit sample at x 2, y 1 starts
// at byte (48 + 2) * 2 = 100. Coordinates are not checked, so callers must keep them inside.
unsigned char* Plane::at(int x, int y) {
  return &bytes[(static_cast<size_t>(y) * width + x) * sampleBytes()];
}

const unsigned char* Plane::at(int x, int y) const {
  return &bytes[(static_cast<size_t>(y) * width + x) * sampleBytes()];
}

double Plane::value(int x, int y) const {
  const unsigned char* p = at(x, y);
  if (depth == 8) return *p / 255.0;
  if (depth == 16) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v / 32768.0;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

void Plane::setValue(int x, int y, double v) {
  unsigned char* p = at(x, y);
  // Only the integer depths use the clamped value: 1.2 is stored as 255 or 32768, but a float
  // plane keeps 1.2. Integers are rounded, so 0.5 becomes 128 in a byte and 16384 in 16 bits.
  const double c = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  if (depth == 8) {
    *p = static_cast<unsigned char>(std::lround(c * 255.0));
  } else if (depth == 16) {
    const auto s = static_cast<uint16_t>(std::lround(c * 32768.0));
    std::memcpy(p, &s, 2);
  } else {
    const auto f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
  }
}

int depthOfMode(int16_t mode) {
  switch (mode) {
    case kModeRGB16:
    case kModeGray16:
      return 16;
    case kModeRGB32:
    case kModeGray32:
      return 32;
    default:
      return 8;
  }
}

// Reads rgb as interleaved triples, row by row, so it must hold width * height * 3 values. Gray
// modes get one plane with the plain mean, so 0.2, 0.4, 0.6 becomes 0.4. Transparency, layer mask
// and selection are left to the caller.
Document makeDocument(int16_t mode, int width, int height, const std::vector<float>& rgb) {
  Document d;
  d.mode = mode;
  d.width = width;
  d.height = height;
  d.depth = depthOfMode(mode);
  const bool gray = mode == kModeGray8 || mode == kModeGray16 || mode == kModeGray32;
  d.colour.assign(gray ? 1 : 3, Plane(width, height, d.depth));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float* s = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      if (gray)
        d.colour[0].setValue(x, y, (s[0] + s[1] + s[2]) / 3.0);
      else
        for (int c = 0; c < 3; ++c) d.colour[c].setValue(x, y, s[c]);
    }
  return d;
}

void selectRectangle(Document& document, VRect bounds) {
  selectRectangle(document, bounds, document.depth);
}

// For a layer of 48 x 40, left -5, top 10, right 20, bottom 50 becomes 0, 10, 20, 40. A rectangle
// that misses the layer gives the default VRect rather than one with crossed edges.
VRect clipToLayer(const Document& document, VRect bounds) {
  bounds.left = std::max(bounds.left, 0);
  bounds.top = std::max(bounds.top, 0);
  bounds.right = std::min(bounds.right, document.width);
  bounds.bottom = std::min(bounds.bottom, document.height);
  if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) return VRect{};
  return bounds;
}

void selectRectangle(Document& document, VRect bounds, int selectionDepth) {
  // The selection lies over the layer's planes: only what is inside the layer is set.
  const VRect r = clipToLayer(document, bounds);
  // Replaces any earlier selection. The new plane covers the whole layer and starts at 0, so
  // pixels outside the clipped rectangle are unselected.
  document.selection = Plane(document.width, document.height, selectionDepth);
  document.selectionBounds = r;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) document.selection->setValue(x, y, 1.0);
}

Descriptor scriptingKeys(int size, bool mask, double strengthPercent) {
  return {{kKeyMask, kTypeBoolean, mask ? 1.0 : 0.0},
          {kKeySize, kTypeInteger, static_cast<double>(size)},
          {kKeyStrength, kTypeFloat, strengthPercent}};
}

std::string describe(const Descriptor& descriptor) {
  std::ostringstream out;
  for (size_t i = 0; i < descriptor.size(); ++i)
    out << (i ? " " : "") << fourCC(descriptor[i].key) << "=" << descriptor[i].number;
  return out.str();
}

namespace {

// The slots are never destroyed, not even at exit: the plug-in's records stay reachable through
// them for as long as the process runs, as in a host.
intptr_t* newDataSlot() {
  // A deque keeps the addresses of its elements when it grows at the end, so the slots of earlier
  // hosts stay valid; a vector could move them.
  static auto* slots = new std::deque<intptr_t>;
  slots->push_back(0);
  return &slots->back();
}

}  // namespace

// ---------------------------------------------------------------- FilterHost

FilterHost::FilterHost(PluginMainProc entry, Document& doc, Road road, uint32_t signature)
    : document(doc), entry_(entry), data_(newDataSlot()), state_(new State) {
  // The record, ports and channels point into this state and into the document, and nothing is
  // copied. The document must therefore outlive the host and keep its planes and profile in place:
  // resizing colour later would leave the ports pointing at old memory.
  State& s = *state_;
  s.host = this;
  Document& d = document;
  const VRect whole{0, 0, d.height, d.width};

  auto channel = [&](Plane* plane, int colourPlane, const char* name, bool writable) {
    s.ports.push_back(std::make_unique<State::Port>(State::Port{plane, colourPlane, 0}));
    auto port = reinterpret_cast<ChannelReadPort>(s.ports.back().get());
    s.channels.push_back(std::make_unique<ReadChannelDesc>(
        ReadChannelDesc{nullptr, port, writable ? port : nullptr, whole, plane->depth, name}));
    return s.channels.back().get();
  };

  ReadImageDocumentDesc& desc = s.documentDesc;
  desc.bounds = whole;
  desc.depth = d.depth;
  if (road == Road::ChannelPorts) {
    static const char* const kNames[] = {"Red", "Green", "Blue"};
    // Links the channels in plane order: the first goes into targetCompositeChannels, each later
    // one into its predecessor's next.
    ReadChannelDesc* previous = nullptr;
    for (size_t c = 0; c < d.colour.size(); ++c) {
      ReadChannelDesc* ch = channel(&d.colour[c], static_cast<int>(c),
                                    d.colour.size() == 1 ? "Gray" : kNames[c], true);
      (previous ? previous->next : desc.targetCompositeChannels) = ch;
      previous = ch;
    }
    if (d.transparency)
      desc.targetTransparency = channel(&*d.transparency, -1, "Transparency", true);
    if (d.layerMask) desc.targetLayerMask = channel(&*d.layerMask, -1, "Layer Mask", true);
    if (d.selection) {
      desc.selection = channel(&*d.selection, -1, "Selection", false);
      desc.selection->bounds = d.selectionBounds;
    }
  } else if (d.selection) {
    // Plane requests: the selection is described (its bounds) and served in maskData.
    s.channels.push_back(std::make_unique<ReadChannelDesc>(ReadChannelDesc{
        nullptr, nullptr, nullptr, d.selectionBounds, d.selection->depth, "Selection"}));
    desc.selection = s.channels.back().get();
  }
  if (!d.icc.empty()) {
    desc.iCCprofileData = d.icc.data();
    desc.iCCprofileSize = static_cast<uint32_t>(d.icc.size());
  }

  s.descriptors.descriptorParametersVersion = kDescriptorParametersVersion;
  s.descriptors.readDescriptorProcs = &kReadProcs;
  s.descriptors.writeDescriptorProcs = &kWriteProcs;

  FilterRecord& r = s.record;
  r.hostSig = signature;
  r.sSPBasic = &kBasicSuite;
  r.handleProcs = &kHandleProcs;
  r.descriptorParameters = &s.descriptors;
  r.documentInfo = &desc;
  r.imageMode = d.mode;
  // Transparency counts as a plane, so RGB with it reports 4; the layer mask and the selection do
  // not count.
  r.planes = static_cast<int16_t>(d.colour.size() + (d.transparency ? 1 : 0));
  r.haveMask = d.selection ? 1 : 0;
  r.advanceState = advanceState;
  r.progressProc = progressProc;
  r.abortProc = abortProc;
  r.errorString = s.errorString;
}

FilterHost::~FilterHost() {
  // Frees the handles still in the record and descriptor parameters, then the buffers the plug-in
  // did not return. The data slot is left alone, as newDataSlot keeps it for the life of the
  // process.
  disposeHandle(state_->record.parameters);
  disposeHandle(state_->descriptors.descriptor);
  for (auto& [buffer, size] : state_->buffers) std::free(const_cast<void*>(buffer));
  if (current == state_) current = nullptr;
  delete state_;
}

int16_t FilterHost::call(int16_t selector) {
  State& s = *state_;
  current = state_;
  int16_t result = 0;
  s.errorString[0] = 0;
  // The about step gets an AboutRecord instead of the filter record, so the plug-in must look at
  // the selector before it casts the pointer.
  if (selector == kSelectorAbout) {
    AboutRecord about{nullptr, &kBasicSuite, nullptr};
    entry_(selector, &about, data_, &result);
  } else {
    entry_(selector, &s.record, data_, &result);
  }
  if (selector == kSelectorStart) {
    s.commitOut();  // the last plane request's output is taken back when the step ends
    s.record.inData = s.record.outData = s.record.maskData = nullptr;
    if (!s.buffers.empty()) protocolErrors.push_back("buffers kept after the start step");
  }
  current = nullptr;
  return result;
}

// Runs the optional parameters step, then prepare, start and finish, and stops at the first result
// other than 0. The record's parameters and the data slot carry over from an earlier run on the
// same host, while the descriptor is replaced at the beginning and dropped at the end.
RunOutcome FilterHost::run(const RunOptions& options) {
  State& s = *state_;
  RunOutcome outcome;
  s.options = &options;
  s.outcome = &outcome;
  disposeHandle(s.descriptors.descriptor);
  s.descriptors.descriptor = options.playback ? descriptorHandle(*options.playback) : nullptr;
  s.descriptors.playInfo = options.playback ? options.playInfo : 0;

  std::vector<int16_t> steps;
  if (options.askParameters) steps.push_back(kSelectorParameters);
  steps.insert(steps.end(), {kSelectorPrepare, kSelectorStart, kSelectorFinish});
  bool finished = false;
  for (int16_t selector : steps) {
    const int16_t result = call(selector);
    if (result != 0) {
      outcome.result = result;
      outcome.failedSelector = selector;
      // The first byte is the length and no zero is needed: 3, 'a', 'b', 'c' gives "abc".
      outcome.errorText.assign(reinterpret_cast<const char*>(s.errorString + 1), s.errorString[0]);
      break;
    }
    finished = selector == kSelectorFinish;
  }
  // Must be read before the handle is disposed below. If the plug-in wrote no descriptor of its
  // own during playback, this is the played one again.
  if (finished && s.descriptors.descriptor)
    outcome.recorded = descriptorOf(s.descriptors.descriptor);
  disposeHandle(s.descriptors.descriptor);
  s.descriptors.descriptor = nullptr;
  // Both would otherwise keep pointing at objects whose life ends with this run.
  s.options = nullptr;
  s.outcome = nullptr;
  return outcome;
}

std::vector<unsigned char> FilterHost::parameterBytes() const {
  // Returns a copy that stays valid when the handle changes, and an empty vector when there are no
  // parameters yet.
  Handle h = state_->record.parameters;
  if (!h || !*h) return {};
  return std::vector<unsigned char>(*h, *h + handleSize(h));
}

}  // namespace zvhost
