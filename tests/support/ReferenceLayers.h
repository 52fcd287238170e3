#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/ReferenceOps.h"

// Plain C++ formulas of the layer kernels, written straight from their definitions (zero padding,
// explicit windows, sorting instead of histograms) so that the device results can be checked
// against an independent computation.
namespace zvtest::layerref {

// The tensor type, random inputs and storage layout are shared with the core references.
using Tensor = ref::Tensor;
using ref::randomTensor;
using ref::randomValues;

// Activation by four-character code text ("line", "relu", "elu ", "lre1", "lre3", "sigm").
float activate(const std::string& code, float x);

// Convolutions. The stride offset is stride / 2, or (stride - filterWidth % 2) / 2 with the
// model's stride-offset mode; taps outside the input count as zeros.
int strideOffset(int stride, int filterWidth, bool strideOffsetMode);
Tensor conv2d(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& bias,
              int filterWidth, int filterHeight, int outputChannels, int stride, int dilation,
              bool strideOffsetMode, const std::string& activation);
Tensor depthwise(const Tensor& in, const std::vector<float>& weights,
                 const std::vector<float>& bias, int filterWidth, int filterHeight, int stride,
                 bool strideOffsetMode, const std::string& activation);
Tensor separable(const Tensor& in, const std::vector<float>& depthwiseWeights,
                 const std::vector<float>& pointwiseWeights, const std::vector<float>& bias,
                 int filterWidth, int filterHeight, int outputChannels, int stride,
                 bool strideOffsetMode, const std::string& activation);

// Pooling and resampling.
Tensor averagePool2x2Strides2(const Tensor& in);
Tensor averagePool3x3Strides1(const Tensor& in);
Tensor averagePool2x2Strides1(const Tensor& in);
Tensor maxPool2x2(const Tensor& in);
Tensor upsampleNearest(const Tensor& in);
Tensor upsampleBilinear(const Tensor& in);
Tensor globalAverage(const Tensor& in);
Tensor globalMax(const Tensor& in);
Tensor dense(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& bias,
             int inputCount, int outputChannels, const std::string& activation);

// Element-wise and scalar layers.
Tensor mapSamples(const Tensor& in, float (*f)(float));
float clip01(float v);
float logMapping(float v);
float expMapping(float v);
Tensor linear(const Tensor& in, float a, float b);
Tensor saturation(const Tensor& in, float factor);
struct Mix2Params {
  float mix1, mix2, bias, limit2, gate2, blackMask;
};
Tensor mix2(const Tensor& base, const Tensor& detail, const Mix2Params& p);
struct Mix3Params {
  float mix1, mix2, mix3, bias, brightness, highlightThreshold;
};
float highlightCurve(float x, float threshold);
Tensor mix3(const Tensor& base, const Tensor& detail2, const Tensor& detail3, const Mix3Params& p);

// Structural layers.
Tensor concatenate(const std::vector<const Tensor*>& inputs);
Tensor split(const Tensor& in, int start, int end);
Tensor tile(const Tensor& in, int width, int height, int channels);
Tensor reshape(const Tensor& in, int width, int height, int channels);
// Mode 1 swaps width and channels, mode 1000 height and channels.
Tensor transpose(const Tensor& in, int mode);
Tensor matmul(const Tensor& a, const Tensor& b);
// Per group of channels: (v - mean) * gamma / sqrt(variance + 0.01) + beta.
Tensor groupNorm(const Tensor& in, int groups, const std::vector<float>& gamma,
                 const std::vector<float>& beta);

// Switchable blur filters.
float recursiveBlurWeight(float p0);
Tensor recursiveBlur(const Tensor& in, float k, float threshold);
Tensor bilateral(const Tensor& in, float sigma, float invEdgeThreshold);
int histogramLevel(float v);
// Median of the window samples within +-threshold levels of the centre, for the given channels.
Tensor rangeMedian(const Tensor& in, int radius, float threshold, int firstChannel, int endChannel);
Tensor rgbToYuv(const Tensor& in);
Tensor yuvToRgb(const Tensor& in);
Tensor rangeBox(const Tensor& in, int radius, float threshold);

}  // namespace zvtest::layerref
