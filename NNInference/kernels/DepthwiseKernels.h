#pragma once
#include <string>

// OpenCL sources of the depthwise and the separable convolution.
//
// Both centre output (x, y) on input (x * STRIDES + offset) and narrow the tap range to the taps
// inside the input, which is the same as surrounding the input with zeros. The offset text
// "+(STRIDES/2)" is rewritten by the stride-offset mode of the model before the sizes go in.

// One work item per output pixel, one channel at a time.
// Weights: ((ky * FILTER_WIDTH) + kx) * channels + c; one bias per channel.
inline const std::string kernel_depth_wise_conv = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          __global const float* weights, __global const float* biases,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int sx = x*STRIDES+(STRIDES/2);
  const int sy = y*STRIDES+(STRIDES/2);
  const int dxMin = max(-HALF_WIDTH_CEIL, -sx);
  const int dxMax = min(HALF_WIDTH_FLOOR, SOURCE_IMAGE_1_WIDTH - 1 - sx);
  const int dyMin = max(-HALF_HEIGHT_CEIL, -sy);
  const int dyMax = min(HALF_HEIGHT_FLOOR, SOURCE_IMAGE_1_HEIGHT - 1 - sy);
  const int o = (x + y * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    float sum = 0.0f;
    for (int dy = dyMin; dy <= dyMax; dy++) {
      const int row = (sy + dy) * SOURCE_IMAGE_1_WIDTH;
      const int tapRow = (dy + HALF_HEIGHT_CEIL) * FILTER_WIDTH + HALF_WIDTH_CEIL;
      for (int dx = dxMin; dx <= dxMax; dx++) {
        sum += input[(row + sx + dx) * outputChannels + c] *
               weights[(tapRow + dx) * outputChannels + c];
      }
    }
    output[o + c] = ACTIVATION(sum + biases[c]);
  }
}
)CLC";

// Depthwise stage (no bias) into a private accumulator per input channel, then the pointwise
// stage with one bias per output channel. With INPUTS_4 the channels go four at a time.
// The accumulator is sized by the layer's own channel count, so any count fits.
inline const std::string kernel_separableconv = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          __global const float* weights, __global const float* pointwise,
                          __global const float* biases, int inputChannels, int outputChannels,
                          int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int sx = x*STRIDES+(STRIDES/2);
  const int sy = y*STRIDES+(STRIDES/2);
  const int dxMin = max(-HALF_WIDTH_CEIL, -sx);
  const int dxMax = min(HALF_WIDTH_FLOOR, SOURCE_IMAGE_1_WIDTH - 1 - sx);
  const int dyMin = max(-HALF_HEIGHT_CEIL, -sy);
  const int dyMax = min(HALF_HEIGHT_FLOOR, SOURCE_IMAGE_1_HEIGHT - 1 - sy);
  const int o = (x + y * outputWidth) * outputChannels;
#if INPUTS_4
  float4 acc[INPUT_CHANNELS_T + 1];
  for (int i = 0; i < INPUT_CHANNELS_T; i++) acc[i] = (float4)(0.0f);
  for (int dy = dyMin; dy <= dyMax; dy++) {
    const int row = (sy + dy) * SOURCE_IMAGE_1_WIDTH;
    const int tapRow = (dy + HALF_HEIGHT_CEIL) * FILTER_WIDTH + HALF_WIDTH_CEIL;
    for (int dx = dxMin; dx <= dxMax; dx++) {
      const int pixel = (row + sx + dx) * INPUT_CHANNELS_T;
      const int tap = (tapRow + dx) * INPUT_CHANNELS_T;
      for (int i = 0; i < INPUT_CHANNELS_T; i++) {
        acc[i] += vload4(pixel + i, input) * vload4(tap + i, weights);
      }
    }
  }
  for (int oc = 0; oc < outputChannels; oc++) {
    float sum = 0.0f;
    for (int i = 0; i < INPUT_CHANNELS_T; i++) {
      sum += dot(acc[i], vload4(oc * INPUT_CHANNELS_T + i, pointwise));
    }
    output[o + oc] = ACTIVATION(sum + biases[oc]);
  }
#else
  float acc[INPUT_CHANNELS_T + 1];
  for (int i = 0; i < INPUT_CHANNELS_T; i++) acc[i] = 0.0f;
  for (int dy = dyMin; dy <= dyMax; dy++) {
    const int row = (sy + dy) * SOURCE_IMAGE_1_WIDTH;
    const int tapRow = (dy + HALF_HEIGHT_CEIL) * FILTER_WIDTH + HALF_WIDTH_CEIL;
    for (int dx = dxMin; dx <= dxMax; dx++) {
      const int pixel = (row + sx + dx) * INPUT_CHANNELS_T;
      const int tap = (tapRow + dx) * INPUT_CHANNELS_T;
      for (int i = 0; i < INPUT_CHANNELS_T; i++) {
        acc[i] += input[pixel + i] * weights[tap + i];
      }
    }
  }
  for (int oc = 0; oc < outputChannels; oc++) {
    float sum = 0.0f;
    for (int i = 0; i < INPUT_CHANNELS_T; i++) {
      sum += acc[i] * pointwise[oc * INPUT_CHANNELS_T + i];
    }
    output[o + oc] = ACTIVATION(sum + biases[oc]);
  }
#endif
}
)CLC";
