#pragma once
// The layer of a network and what all layers share: NNLayer (its fields from the model stream,
// kernel text, kernels and launches), the kernel work-size shapes, the four-character codes and
// the model-stream version the layer readers consult. The code-by-code behaviour is in the layer
// table (LayerKinds.h) and its family files (NNLayer_*.cpp); where each method lives is in
// docs/ARCHITECTURE.md ("The inference runtime").
#include <CL/cl.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

class NNImage;
struct LayerKind;

// Work-size shape of a layer's kernel launch (see NNLayer::executeKernel):
//  -1 one dimension over width x height x output channels; 0 a single work item;
//   1 the image width; 2 width x height; 3 width x height x output channels;
//   4 the output channels; 5 the image height.
enum kernelDimensionsEnum : int {
  kernelDimensionsUnset = -2,
  kernelDimensionsFlat = -1,
  kernelDimensionsSingle = 0,
  kernelDimensionsColumns = 1,
  kernelDimensions2D = 2,
  kernelDimensions3D = 3,
  kernelDimensionsChannels = 4,
  kernelDimensionsRows = 5,
};

// Version word of the model stream being read (0 without magic); the layer readers consult it.
// One value for the whole process, as the stream format has it: NNModel's loader writes it and
// its layer readers read it, on the thread that loads the model, and it keeps the last stream's
// version until the next load. Two loads must not overlap: the engine's callers load models
// only under the runtime lock (engine/RuntimeLock.h).
extern int globalModelFileVersion;

// A four-character code as the int32 made of its four ASCII bytes in reading order.
constexpr int32_t fourCC(const char* code) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(code[0])) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 8) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 16) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(code[3])) << 24));
}

// The text of a four-character code: its bytes up to the first zero byte.
std::string getOperationName(int code);

// Replaces every occurrence of `find` (never empty) in `text`; replacements are not searched again.
void replaceAll(std::string& text, const std::string& find, const std::string& replacement);

// One layer of a network: parameters from the model stream, its OpenCL text and kernels, and
// its run and buffer-sharing state. What depends on the operation code alone (payload, text,
// shape rule, kernel count, dispatch) is the code's row in the layer table (LayerKinds.h); a
// subclass adds its own pass, shape rule or fields, never resources of its own.
class NNLayer {
 public:
  explicit NNLayer(int32_t operationCode);
  NNLayer(const NNLayer&) = delete;
  NNLayer& operator=(const NNLayer&) = delete;

  // Virtual operations, in this order. The base reads the payload, appends the text and runs the
  // standard pass of the code's row; the base calculateOutputSize leaves sizing to the model.
  virtual void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                                   cl_device_id device, kernelDimensionsEnum dimensions);
  virtual bool loadKernel(cl_context context, cl_device_id device, std::string kernelName);
  virtual bool calculateOutputSize(NNLayer* (&inputs)[10]);
  virtual bool processImages(NNImage& input, NNImage& output, cl_command_queue queue);
  // Releases the device buffers and kernels. Virtual so that deleting through the base pointer
  // (as the model does) is well defined.
  virtual ~NNLayer();

  std::string getOperationName() const;
  // A model input: fed by the upload, it has no text and runs nothing.
  bool isModelInput() const;

  // Kernel text (KernelText.cpp).
  bool loadKernelFromString(std::string source, std::string kernelName, cl_context context,
                            cl_device_id device, int localX, int localY);
  bool applyMacros(bool strideOffset);
  std::string getActivationFunctionName();
  bool createKernel(std::string kernelName, cl_context context, cl_device_id device,
                    cl_program program, int, int);

  // Dispatch.
  bool processImages2Inputs(NNImage& a, NNImage& b, NNImage& output, cl_command_queue queue);
  bool processImages3Inputs(NNImage& a, NNImage& b, NNImage& c, NNImage& output,
                            cl_command_queue queue);
  bool processImagesGroupNorm(NNImage& input, NNImage& output, cl_command_queue queue);
  bool executeKernel(NNImage& image, cl_command_queue queue, cl_kernel kernel, int localSize0,
                     kernelDimensionsEnum mode, int localSize1);

  // Copies a non-empty host list into a new read-only device buffer; false when creation failed.
  // `file` names the source the OpenCL check reports.
  static bool uploadArray(cl_context context, const std::vector<float>& values, cl_mem& buffer,
                          const char* file, int line);

  int32_t operation;
  // The row of `operation` in the layer table (the unknown layer's row for a code outside it).
  const LayerKind* kind;
  int32_t activation;
  int32_t inbound[10];
  int32_t filterWidth = 0, filterHeight = 0;
  int32_t inputChannels = 0, inputChannels2 = 0, inputChannels3 = 0;
  int32_t sourceWidth = 0, sourceHeight = 0;
  int32_t outputWidth = 0, outputHeight = 0, outputChannels = 0;
  int32_t strides = 1, dilationRate = 1;
  int32_t targetWidth = 1, targetHeight = 1, targetChannels = 1;
  int32_t poolSize = 0, groups = 0;
  int32_t weightsCount = 0, pointwiseCount = 0, biasCount = 0;
  kernelDimensionsEnum kernelDimensions = kernelDimensionsUnset;
  int32_t consumerCount = 0, scheduledReaders = 0;
  int32_t colocationIndex = -1;
  int32_t splitStart = 0;
  std::vector<float> arguments;
  int32_t nonLinearMode = 0;
  bool cacheValid = false, needsCalculation = false, isOutput = false, disabled = false;
  int32_t medianCoef = 256;
  bool inPlace = false;
  std::vector<float> weights, pointwiseWeights, bias;
  cl_kernel kernels[8] = {};
  int32_t kernelCount = 1;
  cl_mem weightsBuffer = nullptr, pointwiseBuffer = nullptr, biasBuffer = nullptr;
  cl_mem workBuffer1 = nullptr, workBuffer2 = nullptr;
  int32_t localSizeX = 16, localSizeY = 1;
  // Output columns each work item of a row-wise launch (mode 2) computes: the launch has
  // ceil(width / columnsPerItem) items per row. Set by the text rule; 1 for one pixel each.
  int32_t columnsPerItem = 1;
  std::string kernelSource;
  std::function<void(std::string)> errorCallback;

  // The text of the last applyMacros call; kernelSource keeps its placeholders.
  std::string substitutedSource;
  // Set by the stream readers when the payload holds a negative count.
  bool payloadCorrupt = false;
};

// Stream helpers shared by the readers: every read that comes up short leaves the stream failed.
namespace streamread {
// Bytes left in a seekable stream from its current position; -1 when unknown or failed.
std::streamoff remainingBytes(std::istream& stream);
int32_t readInt(std::istream& stream);
float readFloat(std::istream& stream);
// Reads `count` floats in one read into `values` (sized first). A negative count marks the
// layer's payload corrupt; a count larger than the stream holds fails the stream without
// reserving memory for it. Returns whether the values were read.
bool readFloats(std::istream& stream, int32_t count, std::vector<float>& values, NNLayer& layer);
// Marks a record whose payload holds an impossible count: the layer's payload is corrupt and the
// stream fails, so that the loader refuses the model as corrupt rather than truncated.
void markCorrupt(std::istream& stream, NNLayer& layer);
}  // namespace streamread
