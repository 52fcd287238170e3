/*
 * Gives every layer its common base: the constructor looks up the operation code's table row, and
 * loading hands the payload to that row's reader. Those readers draw on the stream helpers at the
 * end, which report trouble through the stream's fail state, so a caller can read several fields
 * and check once. Device buffers and kernels belong to the layer and are released when it is
 * destroyed.
 */
#include "NNInference/NNLayer.h"

#include <algorithm>
#include <cstring>

#include "NNInference/Diagnostics.h"
#include "NNInference/LayerKinds.h"

int globalModelFileVersion = 0;

namespace {
const char* const kLayerSource = "NNInference/NNLayer";
}

std::string getOperationName(int code) {
  std::string text;
  const uint32_t bits = static_cast<uint32_t>(code);
  for (int k = 0; k < 4; ++k) {
    // The lowest byte comes first, the reverse of fourCC: 0x20646461 gives "add ", trailing space
    // included.
    const char c = static_cast<char>((bits >> (8 * k)) & 0xFF);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

void replaceAll(std::string& text, const std::string& find, const std::string& replacement) {
  // An empty search text matches at every position, so the loop below would never end.
  if (find.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(find, pos)) != std::string::npos) {
    text.replace(pos, find.size(), replacement);
    // Stepping over the inserted text keeps the loop finite when the replacement contains the
    // search text, as in "a" to "aa".
    pos += replacement.size();
  }
}

// kernelCount is read through kind, so kind must stay declared before it in the class.
NNLayer::NNLayer(int32_t operationCode)
    : operation(operationCode),
      kind(&layerKindOf(operationCode)),
      activation(fourCC("line")),
      kernelCount(kind->kernelCount),
      errorCallback(NNreportErrorOCL) {
  for (int32_t& v : inbound) v = -1;
}

// Null handles are skipped, so a layer whose loading stopped halfway can still be destroyed.
NNLayer::~NNLayer() {
  for (cl_mem* buffer :
       {&weightsBuffer, &pointwiseBuffer, &biasBuffer, &workBuffer1, &workBuffer2}) {
    if (*buffer) {
      ZV_CL_CHECK(clReleaseMemObject(*buffer), kLayerSource);
      *buffer = nullptr;
    }
  }
  for (cl_kernel& kernel : kernels) {
    if (kernel) {
      ZV_CL_CHECK(clReleaseKernel(kernel), kLayerSource);
      kernel = nullptr;
    }
  }
}

std::string NNLayer::getOperationName() const { return ::getOperationName(operation); }

bool NNLayer::isModelInput() const { return kind->dispatch == LayerDispatch::input; }

void NNLayer::loadLayerFromStream(std::istream& stream, std::string, cl_context context,
                                  cl_device_id, kernelDimensionsEnum dimensions) {
  inPlace = false;
  // Stored before the payload is read, so a value set by the row's reader would win.
  kernelDimensions = dimensions;
  kind->readPayload(*this, stream, context);
}

bool NNLayer::calculateOutputSize(NNLayer* (&)[10]) { return false; }

bool NNLayer::uploadArray(cl_context context, const std::vector<float>& values, cl_mem& buffer,
                          const char* file, int line) {
  // No values counts as success and leaves the handle as it was.
  if (values.empty()) return true;
  cl_int status = CL_SUCCESS;
  buffer =
      clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                     values.size() * sizeof(float), const_cast<float*>(values.data()), &status);
  oclCheckErrorEX(status, CL_SUCCESS, nullptr, file, line, std::string());
  if (status != CL_SUCCESS) {
    buffer = nullptr;
    return false;
  }
  return true;
}

namespace streamread {

std::streamoff remainingBytes(std::istream& stream) {
  if (!stream.good()) return -1;
  const std::streampos position = stream.tellg();
  if (position == std::streampos(-1)) {
    stream.clear();
    return -1;
  }
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  stream.seekg(position);
  if (end == std::streampos(-1) || !stream.good()) {
    // Seeking does nothing on a failed stream, so the error is cleared before going back to the
    // saved position.
    stream.clear();
    stream.seekg(position);
    return -1;
  }
  return end - position;
}

int32_t readInt(std::istream& stream) {
  // Bytes that a short read doesn't deliver stay zero, so the result alone can't show a failure;
  // the stream state does. Bytes 01 02 00 00 give 513 on any host.
  unsigned char bytes[4] = {0, 0, 0, 0};
  stream.read(reinterpret_cast<char*>(bytes), 4);
  return static_cast<int32_t>(
      static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
      (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}

float readFloat(std::istream& stream) {
  const uint32_t bits = static_cast<uint32_t>(readInt(stream));
  float value;
  static_assert(sizeof(value) == sizeof(bits), "float32 expected");
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

void markCorrupt(std::istream& stream, NNLayer& layer) {
  layer.payloadCorrupt = true;
  stream.setstate(std::ios::failbit);
}

bool readFloats(std::istream& stream, int32_t count, std::vector<float>& values, NNLayer& layer) {
  if (count < 0) {
    markCorrupt(stream, layer);
    return false;
  }
  if (!stream.good()) return false;
  // Widened before multiplying: 600,000,000 floats are 2,400,000,000 bytes, more than an int32
  // holds.
  const std::streamoff bytes = static_cast<std::streamoff>(count) * 4;
  const std::streamoff left = remainingBytes(stream);
  if (left >= 0 && bytes > left) {
    // Too short for the count it claims: refuse before reserving memory for it.
    stream.setstate(std::ios::failbit | std::ios::eofbit);
    return false;
  }
  if (left >= 0) {
    values.assign(static_cast<size_t>(count), 0.0f);
    stream.read(reinterpret_cast<char*>(values.data()), bytes);
  } else {
    // Length unknown (not seekable): grow in bounded steps so memory follows the data read.
    values.clear();
    // Counted in floats, so a step is 256 KiB; a count of 100,000 is read as 65,536 and then
    // 34,464.
    const int32_t chunk = 1 << 16;
    for (int32_t done = 0; done < count && stream.good();) {
      const int32_t n = std::min(chunk, count - done);
      values.resize(static_cast<size_t>(done) + n);
      stream.read(reinterpret_cast<char*>(values.data() + done),
                  static_cast<std::streamsize>(n) * 4);
      done += n;
    }
  }
  return !stream.fail();
}

}  // namespace streamread
