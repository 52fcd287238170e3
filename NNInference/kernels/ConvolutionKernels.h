#pragma once
#include <string>

// Convolutions. One work item computes every output channel of one output pixel. Sizes are
// literals substituted per layer; with INPUTS_4 the input channels are read four at a time.

// General filter: taps from -HALF_*_CEIL to +HALF_*_FLOOR around the source pixel, narrowed to
// the taps inside the image (zero padding).
inline const std::string kernel_conv2dt = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          __global const float* weights, __global const float* biases,
                          int inputChannels, int outputChannels, int width) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int sx = x * STRIDES +(STRIDES/2);
  const int sy = y * STRIDES +(STRIDES/2);
  int dxMin = -HALF_WIDTH_CEIL;
  int dxMax = HALF_WIDTH_FLOOR;
  int dyMin = -HALF_HEIGHT_CEIL;
  int dyMax = HALF_HEIGHT_FLOOR;
  if (sx - HALF_WIDTH_CEIL * DILATION_RATE < 0) dxMin = -(sx / DILATION_RATE);
  if (sx + HALF_WIDTH_FLOOR * DILATION_RATE >= SOURCE_IMAGE_1_WIDTH)
    dxMax = (SOURCE_IMAGE_1_WIDTH - sx - 1) / DILATION_RATE;
  if (sy - HALF_HEIGHT_CEIL * DILATION_RATE < 0) dyMin = -(sy / DILATION_RATE);
  if (sy + HALF_HEIGHT_FLOOR * DILATION_RATE >= SOURCE_IMAGE_1_HEIGHT)
    dyMax = (SOURCE_IMAGE_1_HEIGHT - sy - 1) / DILATION_RATE;
  const int outBase = (x + y * width) * outputChannels;
  for (int oc = 0; oc < outputChannels; oc++) {
#if INPUTS_4
    float4 sum4 = (float4)(0.0f);
#else
    float sum = 0.0f;
#endif
    for (int dy = dyMin; dy <= dyMax; dy++) {
      const int row = (sy + dy * DILATION_RATE) * SOURCE_IMAGE_1_WIDTH;
      const int filterRow = (oc * FILTER_HEIGHT + dy + HALF_HEIGHT_CEIL) * FILTER_WIDTH;
      for (int dx = dxMin; dx <= dxMax; dx++) {
        const int srcIndex = (row + sx + dx * DILATION_RATE) * INPUT_CHANNELS_T;
        const int w = (filterRow + dx + HALF_WIDTH_CEIL) * INPUT_CHANNELS_T;
#pragma unroll
        for (int i = 0; i < INPUT_CHANNELS_T; i++) {
#if INPUTS_4
          sum4 += vload4(srcIndex + i, input) * vload4(w + i, weights);
#else
          sum += input[srcIndex + i] * weights[w + i];
#endif
        }
      }
    }
#if INPUTS_4
    const float sum = sum4.x + sum4.y + sum4.z + sum4.w;
#endif
    output[outBase + oc] = ACTIVATION(sum + biases[oc]);
  }
}
)CLC";

// 1 x 1 filter: the source pixel (x * STRIDES, y * STRIDES) is read once into private memory.
inline const std::string kernel_point_wise_conv = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          __global const float* weights, __global const float* biases,
                          int inputChannels, int outputChannels, int width) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int srcIndex = ((y * STRIDES) * SOURCE_IMAGE_1_WIDTH + x * STRIDES) * INPUT_CHANNELS_T;
  const int outBase = (x + y * width) * outputChannels;
#if INPUTS_4
  float4 source[INPUT_CHANNELS_T + 1];
#pragma unroll
  for (int i = 0; i < INPUT_CHANNELS_T; i++) source[i] = vload4(srcIndex + i, input);
#else
  float source[INPUT_CHANNELS_T + 1];
#pragma unroll
  for (int i = 0; i < INPUT_CHANNELS_T; i++) source[i] = input[srcIndex + i];
#endif
  for (int oc = 0; oc < outputChannels; oc++) {
    const int w = oc * INPUT_CHANNELS_T;
#if INPUTS_4
    float4 sum4 = (float4)(0.0f);
#pragma unroll
    for (int i = 0; i < INPUT_CHANNELS_T; i++) sum4 += source[i] * vload4(w + i, weights);
    const float sum = sum4.x + sum4.y + sum4.z + sum4.w;
#else
    float sum = 0.0f;
#pragma unroll
    for (int i = 0; i < INPUT_CHANNELS_T; i++) sum += source[i] * weights[w + i];
#endif
    output[outBase + oc] = ACTIVATION(sum + biases[oc]);
  }
}
)CLC";
