// Structural layers: the model input, concatenation, channel split, tiling, reshape, transpose
// and group normalisation. Their rows, readers, text rules and the shape rules of their classes.
#include <climits>
#include <stdexcept>

#include "NNInference/Diagnostics.h"
#include "NNInference/KernelText.h"
#include "NNInference/LayerKinds.h"
#include "NNInference/NNLayer_Operations.h"
#include "NNInference/kernels/ArithmeticKernels.h"
#include "NNInference/kernels/StructuralKernels.h"

using streamread::readFloats;
using streamread::readInt;

namespace {

// The components the OpenCL checks of the uploads and of the scratch buffers name.
const char* const kLayerSource = "NNInference/NNLayer";
const char* const kModelSource = "NNInference/NNModel";

// From stream version 4 the channel count; before, 3.
void readInput(NNLayer& layer, std::istream& stream, cl_context) {
  layer.outputChannels = globalModelFileVersion >= 4 ? readInt(stream) : 3;
  layer.inputChannels = layer.outputChannels;
}

void readSplit(NNLayer& layer, std::istream& stream, cl_context) {
  layer.splitStart = readInt(stream);
  const int32_t end = readInt(stream);
  // Two stream words: a difference that does not fit the channel count is a corrupt record.
  const int64_t channels = static_cast<int64_t>(end) - layer.splitStart;
  if (channels < INT32_MIN || channels > INT32_MAX) {
    streamread::markCorrupt(stream, layer);
    return;
  }
  layer.outputChannels = static_cast<int32_t>(channels);
}

void readTarget(NNLayer& layer, std::istream& stream, cl_context) {
  layer.targetWidth = readInt(stream);
  layer.targetHeight = readInt(stream);
  layer.targetChannels = readInt(stream);
}

void readTranspose(NNLayer& layer, std::istream& stream, cl_context) {
  const int32_t mode = readInt(stream);
  if (auto* transpose = dynamic_cast<NNLayer_Transpose*>(&layer)) transpose->transposeMode = mode;
}

// The group count, gamma (one per channel) and beta, uploaded at once.
void readGroupNorm(NNLayer& layer, std::istream& stream, cl_context context) {
  layer.groups = readInt(stream);
  layer.inputChannels = readInt(stream);
  if (!readFloats(stream, layer.inputChannels, layer.weights, layer)) return;
  layer.outputChannels = readInt(stream);
  if (!readFloats(stream, layer.outputChannels, layer.bias, layer)) return;
  NNLayer::uploadArray(context, layer.weights, layer.weightsBuffer, kLayerSource, __LINE__);
  NNLayer::uploadArray(context, layer.bias, layer.biasBuffer, kLayerSource, __LINE__);
}

// An input has no text; its image holds the uploaded samples.
bool inputText(NNLayer& layer, const std::string&) {
  layer.inPlace = false;
  return true;
}

bool concatenateText(NNLayer& layer, const std::string& kernelName) {
  // The kernels join two or three inputs given in the first slots; the shape rule counts every
  // connected slot, so any other inbound list would size and fill the output differently.
  int connected = 0;
  while (connected < 10 && layer.inbound[connected] >= 0) ++connected;
  bool restUnused = true;
  for (int k = connected; k < 10; ++k) restUnused = restUnused && layer.inbound[k] == -1;
  if (!restUnused || connected < 2 || connected > 3)
    throw std::runtime_error("Concatenate layer needs two or three inputs");
  const std::string& source = connected == 2 ? kernel_concatenate2 : kernel_concatenate3;
  return appendKernelText(layer, source, kernelName, 8, 1, kernelDimensions2D, false);
}

bool transposeText(NNLayer& layer, const std::string& kernelName) {
  // Mode 1000 swaps height and channels; the same source serves it under a define.
  const auto* transpose = dynamic_cast<const NNLayer_Transpose*>(&layer);
  const std::string source = transpose != nullptr && transpose->transposeMode == 1000
                                 ? "#define TRANSPOSE_HEIGHT_CHANNELS 1\n" + kernel_transpose +
                                       "\n#undef TRANSPOSE_HEIGHT_CHANNELS\n"
                                 : kernel_transpose;
  return appendKernelText(layer, source, kernelName, 8, 1, kernelDimensions2D, false);
}

// Six kernels N_0 .. N_5: column sums, add, column sums of squares, multiply, group mean and
// group scale, each compiled with the define that selects its variant.
bool groupNormText(NNLayer& layer, const std::string& kernelName) {
  struct Text {
    const char* define;
    const std::string* source;
    int localX, localY;
  };
  const Text texts[6] = {
      {"SUM", &kernel_groupnorm, 0, 0},           {"PLUS", &kernel_matrix_vector, 0, 0},
      {"SQUARE", &kernel_groupnorm, 8, 1},        {"MULTIPLY", &kernel_matrix_vector, 8, 1},
      {"AVERAGE", &kernel_groupnorm_step2, 0, 0}, {"DEVIATION", &kernel_groupnorm_step2, 0, 0}};
  for (int k = 0; k < 6; ++k) {
    const std::string define = texts[k].define;
    const std::string wrapped =
        "#define " + define + " 1\n" + *texts[k].source + "\n#undef " + define + "\n";
    appendKernelText(layer, wrapped, kernelName + "_" + std::to_string(k), texts[k].localX,
                     texts[k].localY, kernelDimensions2D, true);
  }
  return true;
}

constexpr auto splitText = oneKernelText<kernel_split, 32, kernelDimensions2D, false>;
constexpr auto tileText = oneKernelText<kernel_tile, 32, kernelDimensions2D, false>;
constexpr auto reshapeText = oneKernelText<kernel_copy, 8, kernelDimensions2D, true>;

// An input takes the model's input size (NNModel::calculateImageSizes), not a rule of its own.
bool sizedAsModelInput(NNLayer&, int, cl_context) { return false; }

cl_mem createScratchBuffer(cl_context context, size_t floats) {
  cl_int status = CL_SUCCESS;
  cl_mem buffer =
      clCreateBuffer(context, CL_MEM_READ_WRITE, floats * sizeof(float), nullptr, &status);
  ZV_CL_CHECK(status, kModelSource);
  return status == CL_SUCCESS ? buffer : nullptr;
}

// The input's size with the layer's own channels, and the scratch buffers of the group
// normalisation: column sums and per-channel values.
bool groupNormShape(NNLayer& layer, int, cl_context context) {
  for (cl_mem* scratch : {&layer.workBuffer1, &layer.workBuffer2}) {
    if (*scratch) ZV_CL_CHECK(clReleaseMemObject(*scratch), kModelSource);
    *scratch = nullptr;
  }
  if (context) {
    const size_t channels =
        static_cast<size_t>(layer.outputChannels > 0 ? layer.outputChannels : 0);
    const size_t width = static_cast<size_t>(layer.outputWidth > 0 ? layer.outputWidth : 0);
    layer.workBuffer1 = createScratchBuffer(context, channels * width);
    layer.workBuffer2 = createScratchBuffer(context, channels);
  }
  return true;
}

}  // namespace

const std::vector<LayerKind>& structuralLayerKinds() {
  using D = LayerDispatch;
  // clang-format off
  static const std::vector<LayerKind> rows = {
  // code            class                             payload        text             shape                kernels inputs  dispatch
    {fourCC("inpu"), createLayer<NNLayer>,             readInput,     inputText,       sizedAsModelInput,   0,      {0, 0}, D::input},
    {fourCC("conc"), createLayer<NNLayer_Concatenate>, readNothing,   concatenateText, sizedByClass,        1,      {2, 3}, D::standard},
    {fourCC("spli"), createLayer<NNLayer>,             readSplit,     splitText,       channelsFromPayload, 1,      {1, 1}, D::withSplitStart},
    {fourCC("Tile"), createLayer<NNLayer_Tile>,        readTarget,    tileText,        sizedByClass,        1,      {1, 1}, D::standard},
    {fourCC("Resh"), createLayer<NNLayer_Reshape>,     readTarget,    reshapeText,     sizedByClass,        1,      {1, 1}, D::standard},
    {fourCC("tpos"), createLayer<NNLayer_Transpose>,   readTranspose, transposeText,   sizedByClass,        1,      {1, 1}, D::standard},
    {fourCC("grpn"), createLayer<NNLayer>,             readGroupNorm, groupNormText,   groupNormShape,      6,      {1, 1}, D::groupNorm},
  };
  // clang-format on
  return rows;
}

bool NNLayer_Concatenate::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  takeFirstInputShape(*this, *inputs[0]);
  inputChannels2 = inputs[1] ? inputs[1]->outputChannels : 0;
  inputChannels3 = inputs[2] ? inputs[2]->outputChannels : 0;
  int channels = 0;
  for (NNLayer* input : inputs)
    if (input) channels += input->outputChannels;
  outputChannels = channels;
  return true;
}

bool NNLayer_Tile::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  takeFirstInputShape(*this, *inputs[0]);
  outputWidth = targetWidth;
  outputHeight = targetHeight;
  outputChannels = targetChannels;
  return true;
}

bool NNLayer_Reshape::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  outputWidth = targetWidth;
  outputHeight = targetHeight;
  outputChannels = targetChannels;
  // Element counts of sizes that may come from a corrupt stream: a product that does not fit
  // counts as a mismatch instead of overflowing.
  const auto elements = [](long long w, long long h, long long c, long long& out) {
    return !__builtin_mul_overflow(w, h, &out) && !__builtin_mul_overflow(out, c, &out);
  };
  long long target = 0;
  long long source = 0;
  const bool fits =
      elements(targetWidth, targetHeight, targetChannels, target) &&
      elements(inputs[0]->outputWidth, inputs[0]->outputHeight, inputs[0]->outputChannels, source);
  if (fits && target == source) return true;
  errorCallback("Reshape calculateOutputSize error: " + std::to_string(targetWidth) + "x" +
                std::to_string(targetHeight) + "x" + std::to_string(targetChannels) +
                " != " + std::to_string(source));
  return false;
}

bool NNLayer_Transpose::calculateOutputSize(NNLayer* (&inputs)[10]) {
  if (!inputs[0]) return false;
  const NNLayer& input = *inputs[0];
  sourceWidth = input.outputWidth;
  sourceHeight = input.outputHeight;
  inputChannels = input.outputChannels;
  if (transposeMode == 1) {
    outputWidth = input.outputChannels;
    outputHeight = input.outputHeight;
    outputChannels = input.outputWidth;
    return true;
  }
  if (transposeMode == 1000) {
    outputWidth = input.outputWidth;
    outputHeight = input.outputChannels;
    outputChannels = input.outputHeight;
    return true;
  }
  errorCallback("Invalid transpose mode");
  return false;
}
