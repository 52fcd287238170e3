// Layer-side dispatch: kernel arguments in the standard orders and the common launcher.
#include <string>

#include "NNInference/Diagnostics.h"
#include "NNInference/KernelLaunch.h"
#include "NNInference/LayerKinds.h"
#include "NNInference/NNImage.h"
#include "NNInference/NNLayer.h"

// Binds a layer's buffers, sizes and float parameters to its kernels and enqueues them over an
// image. The processImages variants set arguments strictly by position, so their order must match
// the parameter list in the kernel text. They then call executeKernel, which turns a dimensions
// mode into global and local work sizes and retries with smaller groups when the runtime refuses.
// Every launch goes through the replaceable function pointer below, without events or a wait list,
// so passes that feed one another depend on the queue running in order.
EnqueueKernelFunction zvEnqueueKernel = clEnqueueNDRangeKernel;

namespace {

const char* const kLayerSource = "NNInference/NNLayer";

// Sets kernel arguments in order, checking each status and remembering their OR.
class ArgumentList {
 public:
  explicit ArgumentList(cl_kernel kernel) : kernel_(kernel) {}

  // The size passed to OpenCL is that of T, so callers cast counts to cl_int to match the kernel's
  // int parameters. The index advances even after a failure, which keeps later arguments at their
  // own positions.
  template <typename T>
  cl_int add(const T& value, int line) {
    const cl_int status = clSetKernelArg(kernel_, index_++, sizeof(T), &value);
    oclCheckErrorEX(status, CL_SUCCESS, nullptr, kLayerSource, line, std::string());
    combined_ |= status;
    return status;
  }
  void addFloats(const std::vector<float>& values, int line) {
    for (float v : values) add(v, line);
  }
  // Zero only if every add succeeded. Different error codes merge bitwise, so a non-zero value
  // proves a failure but may not identify it: -50 | -51 gives -49.
  cl_int combined() const { return combined_; }

 private:
  cl_kernel kernel_;
  cl_uint index_ = 0;
  cl_int combined_ = CL_SUCCESS;
};

}  // namespace

bool NNLayer::processImages(NNImage& input, NNImage& output, cl_command_queue queue) {
  // Sharing one buffer is only reported here, and the launch still goes ahead.
  if (input.buffer == output.buffer && !inPlace)
    errorCallback("WARNING!!! Same buffers " + getOperationName());
  ArgumentList args(kernels[0]);
  if (args.add(input.buffer, __LINE__) != CL_SUCCESS) return false;
  args.add(output.buffer, __LINE__);
  // Optional buffers take a position only when they exist, which shifts everything after them:
  // inputChannels is argument 2 with neither weights nor bias, 3 with one of them and 4 with both.
  // The kernel text has to declare the same set.
  if (weightsBuffer) args.add(weightsBuffer, __LINE__);
  if (kind->dispatch == LayerDispatch::withPointwiseWeights) args.add(pointwiseBuffer, __LINE__);
  if (biasBuffer) args.add(biasBuffer, __LINE__);
  args.add(static_cast<cl_int>(inputChannels), __LINE__);
  args.add(static_cast<cl_int>(outputChannels), __LINE__);
  args.add(static_cast<cl_int>(output.width), __LINE__);
  if (kind->dispatch == LayerDispatch::withSplitStart)
    args.add(static_cast<cl_int>(splitStart), __LINE__);
  args.addFloats(arguments, __LINE__);
  if (args.combined() != CL_SUCCESS)
    errorCallback("setKernelArg error " + std::to_string(args.combined()));
  // The zeros select the layer's own localSizeX and localSizeY.
  return executeKernel(output, queue, kernels[0], 0, kernelDimensions, 0);
}

// Both inputs precede the output, and no weights or bias are bound. The channel count comes from
// the output image rather than the layer's outputChannels, and the launch is 2D whatever
// kernelDimensions says.
bool NNLayer::processImages2Inputs(NNImage& a, NNImage& b, NNImage& output,
                                   cl_command_queue queue) {
  ArgumentList args(kernels[0]);
  args.add(a.buffer, __LINE__);
  args.add(b.buffer, __LINE__);
  args.add(output.buffer, __LINE__);
  args.add(static_cast<cl_int>(inputChannels), __LINE__);
  args.add(static_cast<cl_int>(output.channels), __LINE__);
  args.add(static_cast<cl_int>(output.width), __LINE__);
  args.addFloats(arguments, __LINE__);
  return executeKernel(output, queue, kernels[0], 0, kernelDimensions2D, 0);
}

bool NNLayer::processImages3Inputs(NNImage& a, NNImage& b, NNImage& c, NNImage& output,
                                   cl_command_queue queue) {
  ArgumentList args(kernels[0]);
  args.add(a.buffer, __LINE__);
  args.add(b.buffer, __LINE__);
  args.add(c.buffer, __LINE__);
  args.add(output.buffer, __LINE__);
  args.add(static_cast<cl_int>(inputChannels), __LINE__);
  args.add(static_cast<cl_int>(output.channels), __LINE__);
  args.add(static_cast<cl_int>(output.width), __LINE__);
  args.addFloats(arguments, __LINE__);
  return executeKernel(output, queue, kernels[0], 0, kernelDimensions2D, 0);
}

// Runs two rounds of column pass, one-item group step and per-channel pass, first from input to
// output, then in place on output, and ends with a per-channel pass that takes biasBuffer. Both
// rounds share workBuffer1 and workBuffer2, so the launches cannot be reordered.
bool NNLayer::processImagesGroupNorm(NNImage& input, NNImage& output, cl_command_queue queue) {
  const cl_int width = input.width;
  const cl_int height = input.height;
  const cl_int groupCount = groups;
  bool launched = true;
  cl_int lastArguments = CL_SUCCESS;

  const auto launch = [&](int slot, NNImage& image, kernelDimensionsEnum mode,
                          const auto& setArguments) {
    // Arguments are set again right before each launch. OpenCL captures them at enqueue time,
    // which lets slot 1 serve two passes with different buffers.
    ArgumentList args(kernels[slot]);
    setArguments(args);
    lastArguments = args.combined();
    const int local = mode == kernelDimensionsSingle ? 1 : 0;
    // A failed launch is remembered but does not stop the later ones; the error is reported once
    // at the end.
    if (!executeKernel(image, queue, kernels[slot], local, mode, local)) launched = false;
  };
  const auto columnSums = [&](cl_mem source) {
    // The source handle is captured by value because the returned lambda outlives this call's
    // parameter. The work buffers and sizes are read from the enclosing method, which is still
    // running.
    return [&, source](ArgumentList& a) {
      a.add(source, __LINE__);
      a.add(workBuffer1, __LINE__);
      a.add(height, __LINE__);
    };
  };
  const auto groupStep = [&](ArgumentList& a) {
    a.add(workBuffer1, __LINE__);
    a.add(workBuffer2, __LINE__);
    a.add(weightsBuffer, __LINE__);
    a.add(groupCount, __LINE__);
    a.add(width, __LINE__);
    a.add(height, __LINE__);
  };
  const auto perChannel = [&](cl_mem source, cl_mem target, cl_mem vector) {
    return [&, source, target, vector](ArgumentList& a) {
      a.add(source, __LINE__);
      a.add(target, __LINE__);
      a.add(vector, __LINE__);
      a.add(height, __LINE__);
    };
  };

  launch(0, input, kernelDimensionsColumns, columnSums(input.buffer));
  launch(4, input, kernelDimensionsSingle, groupStep);
  launch(1, input, kernelDimensions2D, perChannel(input.buffer, output.buffer, workBuffer2));
  launch(2, output, kernelDimensionsColumns, columnSums(output.buffer));
  launch(5, output, kernelDimensionsSingle, groupStep);
  // Source and target are the same buffer from here on, so this kernel and the one in slot 1 must
  // tolerate working in place.
  launch(3, output, kernelDimensions2D, perChannel(output.buffer, output.buffer, workBuffer2));
  launch(1, output, kernelDimensions2D, perChannel(output.buffer, output.buffer, biasBuffer));
  if (!launched) {
    errorCallback("Execute kernel in groupNorm error");
    return false;
  }
  return lastArguments == CL_SUCCESS;
}

// A local size of zero or less means the layer's default. Only the first local size is then fitted
// to its global size; the second is passed on as it is.
bool NNLayer::executeKernel(NNImage& image, cl_command_queue queue, cl_kernel kernel,
                            int localSize0, kernelDimensionsEnum mode, int localSize1) {
  size_t local[3] = {static_cast<size_t>(localSize0 > 0 ? localSize0 : localSizeX),
                     static_cast<size_t>(localSize1 > 0 ? localSize1 : localSizeY), 0};
  size_t global[3] = {0, 0, 0};
  cl_uint dimensions = 0;
  const size_t width = static_cast<size_t>(image.width > 0 ? image.width : 0);
  const size_t height = static_cast<size_t>(image.height > 0 ? image.height : 0);
  const size_t channels = static_cast<size_t>(outputChannels > 0 ? outputChannels : 0);
  switch (mode) {
    case kernelDimensionsFlat:
      dimensions = 1;
      // A layer whose outputChannels is zero falls back to the image's channel count.
      global[0] =
          width * height * (outputChannels != 0 ? channels : static_cast<size_t>(image.channels));
      break;
    case kernelDimensionsSingle:
      dimensions = 1;
      global[0] = 1;
      local[0] = 1;
      break;
    case kernelDimensionsColumns:
      dimensions = 1;
      global[0] = width;
      break;
    case kernelDimensions2D:
      dimensions = 2;
      // Rounds up so that a partial block still gets a work item: 100 columns at 8 per item give
      // 13 items, the last with only 4 columns left to cover.
      global[0] = columnsPerItem > 1 ? (width + static_cast<size_t>(columnsPerItem) - 1) /
                                           static_cast<size_t>(columnsPerItem)
                                     : width;
      global[1] = height;
      break;
    case kernelDimensions3D:
      dimensions = 3;
      global[0] = width;
      global[1] = height;
      global[2] = channels;
      local[2] = 1;
      break;
    case kernelDimensionsChannels:
      dimensions = 1;
      global[0] = channels;
      break;
    case kernelDimensionsRows:
      dimensions = 1;
      global[0] = height;
      break;
    default:
      break;
  }
  // The largest local size not above the cap that divides the first global size.
  if (local[0] < 1) local[0] = 1;
  while (local[0] > 1 && global[0] % local[0] != 0) --local[0];

  // Captures the sizes by reference, so each retry uses the reduced values. An unknown mode leaves
  // dimensions at zero and yields an error without calling the runtime.
  const auto enqueue = [&]() -> cl_int {
    if (dimensions == 0) return CL_INVALID_WORK_DIMENSION;
    return zvEnqueueKernel(queue, kernel, dimensions, nullptr, global, local, 0, nullptr, nullptr);
  };
  cl_int status = enqueue();
  if (status == CL_OUT_OF_RESOURCES) {
    if (globalLogging)
      addLineToTempLog(kVarneticLogFile, "ExecuteKernel error for workdim " +
                                             std::to_string(static_cast<int>(mode)) +
                                             ". Reducing localWorkSize");
    // A quarter need not divide the global size: 14 becomes 3, which does not divide 14. The
    // runtime can then reject the group size, and the next check catches that.
    local[0] = local[0] >= 4 ? local[0] / 4 : 1;
    local[1] = 1;
    status = enqueue();
  }
  // Tests the latest status, so it also follows a failed first retry. Groups of one divide any
  // global size, including a height that the default second local size did not divide.
  if (status == CL_INVALID_WORK_GROUP_SIZE) {
    local[0] = 1;
    local[1] = 1;
    status = enqueue();
  }
  // Only the final status is checked, so a launch rescued by a retry counts as a success. The
  // sizes in the message are those of the last attempt.
  oclCheckErrorEX(status, CL_SUCCESS, nullptr, kLayerSource, __LINE__,
                  "GlobalWorkSize: " + std::to_string(global[0]) + " " + std::to_string(global[1]) +
                      " " + std::to_string(global[2]) +
                      ", localWorkSize: " + std::to_string(local[0]) + " " +
                      std::to_string(local[1]) + " " + std::to_string(local[2]));
  if (status != CL_SUCCESS)
    errorCallback(std::string("executeKernel error: ") + oclErrorString(status));
  return status == CL_SUCCESS;
}
