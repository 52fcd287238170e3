// Pooling and resampling layers: average and max pooling, nearest and bilinear doubling, global
// pooling. Their rows, reader, text and shape rules, and the global pooling pass.
#include <climits>

#include "NNInference/Diagnostics.h"
#include "NNInference/KernelText.h"
#include "NNInference/LayerKinds.h"
#include "NNInference/NNImage.h"
#include "NNInference/NNLayer_Operations.h"
#include "NNInference/kernels/PoolingKernels.h"

using streamread::readInt;

namespace {

// The component the OpenCL checks of the global pooling pass name.
const char* const kOperationsSource = "NNInference/NNLayer_Operations";

// Strides, then the pool size, each stored twice.
void readPooling(NNLayer& layer, std::istream& stream, cl_context) {
  layer.strides = readInt(stream);
  layer.strides = readInt(stream);
  layer.poolSize = readInt(stream);
  layer.poolSize = readInt(stream);
}

// Strides 2 average 2 x 2 blocks; strides 1 a 3 x 3 or a 2 x 2 window; other strides have no
// kernel.
bool averagePoolingText(NNLayer& layer, const std::string& kernelName) {
  const std::string* source = nullptr;
  if (layer.strides == 2)
    source = &kernel_average_pooling;
  else if (layer.strides == 1)
    source = layer.poolSize == 3 ? &kernel_average_pooling_3x3strides1
                                 : &kernel_average_pooling_strides1;
  if (!source) {
    layer.errorCallback("kernel not found " + layer.getOperationName() + "\n");
    return false;
  }
  return appendKernelText(layer, *source, kernelName, 0, 0, kernelDimensions2D, false);
}

constexpr auto maxPoolingText = oneKernelText<kernel_max_pooling, 0, kernelDimensions2D, false>;
constexpr auto nearestText = oneKernelText<kernel_upsampling2d, 0, kernelDimensions2D, false>;
constexpr auto bilinearText =
    oneKernelText<kernel_upsamplingbilinear2d, 0, kernelDimensions2D, false>;
constexpr auto globalAverageText =
    oneKernelText<kernel_global_average_pooling2d, 32, kernelDimensionsChannels, false>;
constexpr auto globalMaxText =
    oneKernelText<kernel_global_max_pooling, 32, kernelDimensionsChannels, false>;

// Twice the size in 64 bits: a size that does not fit becomes -1, which the sizing refuses.
bool doubledShape(NNLayer& layer, int inputChannels, cl_context) {
  const auto doubled = [](int size) {
    const int64_t twice = 2 * static_cast<int64_t>(size);
    return twice > INT32_MAX ? -1 : static_cast<int32_t>(twice);
  };
  layer.outputWidth = doubled(layer.outputWidth);
  layer.outputHeight = doubled(layer.outputHeight);
  layer.outputChannels = inputChannels;
  return true;
}

bool globalShape(NNLayer& layer, int inputChannels, cl_context) {
  layer.outputWidth = 1;
  layer.outputHeight = 1;
  layer.outputChannels = inputChannels;
  return true;
}

}  // namespace

const std::vector<LayerKind>& poolingLayerKinds() {
  using D = LayerDispatch;
  // clang-format off
  static const std::vector<LayerKind> rows = {
  // code            class                               payload      text                shape             kernels inputs  dispatch
    {fourCC("avg2"), createLayer<NNLayer>,               readPooling, averagePoolingText, sameShapeAsInput, 1,      {1, 1}, D::standard},
    {fourCC("maxp"), createLayer<NNLayer>,               readPooling, maxPoolingText,     sameShapeAsInput, 1,      {1, 1}, D::standard},
    {fourCC("ups2"), createLayer<NNLayer>,               readNothing, nearestText,        doubledShape,     1,      {1, 1}, D::standard},
    {fourCC("upsb"), createLayer<NNLayer>,               readNothing, bilinearText,       doubledShape,     1,      {1, 1}, D::standard},
    {fourCC("gavg"), createLayer<NNLayer_GlobalPooling>, readNothing, globalAverageText,  globalShape,      1,      {1, 1}, D::standard},
    {fourCC("gmax"), createLayer<NNLayer_GlobalPooling>, readNothing, globalMaxText,      globalShape,      1,      {1, 1}, D::standard},
  };
  // clang-format on
  return rows;
}

bool NNLayer_GlobalPooling::processImages(NNImage& input, NNImage& output, cl_command_queue queue) {
  if (input.buffer == output.buffer && !inPlace)
    errorCallback("WARNING!!! Same buffers " + getOperationName());
  cl_kernel kernel = kernels[0];
  cl_int status = clSetKernelArg(kernel, 0, sizeof(cl_mem), &input.buffer);
  ZV_CL_CHECK(status, kOperationsSource);
  if (status != CL_SUCCESS) return false;
  const cl_int ints[4] = {inputChannels, outputChannels, output.width, output.height};
  status |= clSetKernelArg(kernel, 1, sizeof(cl_mem), &output.buffer);
  ZV_CL_CHECK(status, kOperationsSource);
  for (cl_uint k = 0; k < 4; ++k) {
    status |= clSetKernelArg(kernel, 2 + k, sizeof(cl_int), &ints[k]);
    ZV_CL_CHECK(status, kOperationsSource);
  }
  if (status != CL_SUCCESS) errorCallback("setKernelArg error " + std::to_string(status));
  return executeKernel(output, queue, kernel, 0, kernelDimensionsChannels, 0);
}
