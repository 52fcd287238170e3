// Switchable blur ("IIRB", "SBlu"): the rows, the text rule and the filter pass chosen by the
// switch.
#include "NNInference/NNLayer_Blur.h"

#include <algorithm>
#include <cmath>

#include "NNInference/Diagnostics.h"
#include "NNInference/LayerKinds.h"
#include "NNInference/NNImage.h"
#include "NNInference/kernels/BlurKernels.h"

namespace {

const char* const kBlurSource = "NNLayer_Blur";

// Sets kernel arguments one after another; the results are combined by OR and every check
// reports the combination so far.
class ArgumentSetter {
 public:
  explicit ArgumentSetter(cl_kernel kernel, cl_int earlierStatus = CL_SUCCESS)
      : kernel_(kernel), status_(earlierStatus) {}
  template <typename T>
  ArgumentSetter& add(const T& value) {
    // A slot this layer's code does not fill has no kernel; some drivers crash on a null kernel.
    status_ |= kernel_ ? clSetKernelArg(kernel_, index_, sizeof(T), &value) : CL_INVALID_KERNEL;
    ++index_;
    ZV_CL_CHECK(status_, kBlurSource);
    return *this;
  }
  bool ok() const { return status_ == CL_SUCCESS; }
  cl_int status() const { return status_; }

 private:
  cl_kernel kernel_;
  cl_uint index_ = 0;
  cl_int status_ = CL_SUCCESS;
};

// Weight of the recursive blur for strength p0: the ratio is taken in double precision and the
// result limited to just below 1.
float recursiveBlurWeight(float p0) {
  const float denominator = 0.7f * p0 + 1.0f;
  const double k = std::tan((M_PI / 2.0) / static_cast<double>(denominator));
  return static_cast<float>(std::min(k, static_cast<double>(0.9999f)));
}

// "IIRB" gets the two recursive passes N_0 and N_1; "SBlu" also the filters its switch selects,
// N_2 to N_7. The recursive blur works in place, the switchable family does not.
bool blurText(NNLayer& layer, const std::string& kernelName) {
  const std::string* sources[8] = {&kernel_iir_blur_horizontal,
                                   &kernel_iir_blur_vertical,
                                   &kernel_bilateral_filter,
                                   &kernel_median_filter,
                                   &kernel_rgb2yuv,
                                   &kernel_median_luma_filter,
                                   &kernel_yuv2rgb,
                                   &kernel_boxrgb_filter};
  for (int k = 0; k < layer.kind->kernelCount && k < 8; ++k) {
    layer.loadKernelFromString(*sources[k], kernelName + "_" + std::to_string(k), nullptr, nullptr,
                               k == 2 ? 16 : 32, 1);
  }
  layer.kernelDimensions = kernelDimensions2D;
  layer.inPlace = layer.operation != fourCC("SBlu");
  return true;
}

}  // namespace

const std::vector<LayerKind>& blurLayerKinds() {
  using D = LayerDispatch;
  // clang-format off
  static const std::vector<LayerKind> rows = {
  // code            class                                payload                text      shape             kernels inputs  dispatch
    {fourCC("IIRB"), createLayer<NNLayer_SwitchableBlur>, readFloatArguments<2>, blurText, sameShapeAsInput, 2,      {1, 1}, D::standard},
    {fourCC("SBlu"), createLayer<NNLayer_SwitchableBlur>, readFloatArguments<2>, blurText, sameShapeAsInput, 8,      {1, 1}, D::standard},
  };
  // clang-format on
  return rows;
}

bool NNLayer_SwitchableBlur::launch(NNImage& image, cl_command_queue queue, int slot,
                                    kernelDimensionsEnum mode) {
  if (!kernels[slot]) return false;  // already reported by the argument check
  return executeKernel(image, queue, kernels[slot], 0, mode, 0);
}

bool NNLayer_SwitchableBlur::rgbToYuv(NNImage& input, NNImage&, cl_command_queue queue) {
  ArgumentSetter args(kernels[4]);
  args.add(input.buffer).add(input.buffer).add(cl_int{inputChannels}).add(cl_int{outputChannels});
  if (!launch(input, queue, 4, kernelDimensions2D)) {
    errorCallback("Execute kernel in RGB2YUV error");
    return false;
  }
  return true;
}

bool NNLayer_SwitchableBlur::yuvToRgb(NNImage& input, NNImage& output, cl_command_queue queue) {
  ArgumentSetter outputArgs(kernels[6]);
  outputArgs.add(output.buffer)
      .add(output.buffer)
      .add(cl_int{inputChannels})
      .add(cl_int{outputChannels});
  if (!launch(output, queue, 6, kernelDimensions2D)) {
    errorCallback("Execute kernel in YUV2RGB error");
    return false;
  }
  ArgumentSetter args(kernels[6], outputArgs.status());
  args.add(input.buffer).add(input.buffer).add(cl_int{inputChannels}).add(cl_int{outputChannels});
  if (!launch(input, queue, 6, kernelDimensions2D)) {
    errorCallback("Execute kernel in YUV2RGB2 error");
    return false;
  }
  return true;
}

bool NNLayer_SwitchableBlur::processImages(NNImage& input, NNImage& output,
                                           cl_command_queue queue) {
  const float p0 = arguments.size() > 0 ? arguments[0] : 0.0f;
  const float p1 = arguments.size() > 1 ? arguments[1] : 0.0f;
  const cl_int channelsIn = inputChannels;
  const cl_int channelsOut = outputChannels;
  const cl_int width = output.width;
  const cl_int height = output.height;
  // Median and box filters: radius at least 1, threshold in histogram levels.
  const float radius = std::max(1.0f, p0);
  const float levelThreshold = static_cast<float>(medianCoef) * p1;

  switch (nonLinearMode) {
    case 1: {
      const float sigma = 0.5f * p0;
      const float invEdgeThreshold = 0.01f / (p1 * p1);
      ArgumentSetter args(kernels[2]);
      args.add(input.buffer).add(output.buffer).add(channelsIn).add(channelsOut);
      args.add(width).add(height).add(sigma).add(invEdgeThreshold);
      launch(output, queue, 2, kernelDimensions2D);
      return args.ok();
    }
    case 2:
    case 4: {
      const int slot = nonLinearMode == 2 ? 3 : 7;
      ArgumentSetter args(kernels[slot]);
      args.add(input.buffer).add(output.buffer).add(channelsIn).add(channelsOut);
      args.add(width).add(radius).add(levelThreshold);
      launch(output, queue, slot, kernelDimensionsRows);
      return args.ok();
    }
    case 3: {
      if (!rgbToYuv(input, output, queue)) return false;
      ArgumentSetter args(kernels[5]);
      args.add(input.buffer).add(output.buffer).add(channelsIn).add(channelsOut);
      args.add(width).add(radius).add(levelThreshold);
      if (!launch(output, queue, 5, kernelDimensionsRows)) {
        errorCallback("Execute kernel in MedianBlur error");
        return false;
      }
      if (!yuvToRgb(input, output, queue)) return false;
      return args.ok();
    }
    default: {
      const float k = recursiveBlurWeight(p0);
      ArgumentSetter rows(kernels[0]);
      rows.add(input.buffer).add(output.buffer).add(channelsIn).add(channelsOut);
      rows.add(width).add(k).add(p1);
      if (!launch(output, queue, 0, kernelDimensionsRows)) {
        errorCallback("Execute kernel in IIRBlurHorizontal error");
        return false;
      }
      ArgumentSetter columns(kernels[1], rows.status());
      columns.add(output.buffer).add(output.buffer).add(channelsIn).add(channelsOut);
      columns.add(height).add(k).add(p1);
      if (!launch(output, queue, 1, kernelDimensionsColumns)) {
        errorCallback("Execute kernel in IIRBlurVertical error");
        return false;
      }
      return columns.ok();
    }
  }
}
