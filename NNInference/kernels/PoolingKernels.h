#pragma once
#include <string>

// OpenCL sources of the pooling, resampling, global pooling and dense layers.
//
// Every source defines one kernel named KERNEL_NAME; the layer substitutes its sizes into the
// upper-case placeholders before the program is built. Arguments follow the standard order of the
// base dispatch: input, output, [weights], [biases], input channels, output channels, output width.

// 2 x 2 average with strides 2; an odd last column or row of the input is not read.
inline const std::string kernel_average_pooling = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int rowWidth = SOURCE_IMAGE_1_WIDTH;
  const int p00 = ((2 * x) + (2 * y) * rowWidth) * inputChannels;
  const int p10 = p00 + inputChannels;
  const int p01 = p00 + rowWidth * inputChannels;
  const int p11 = p01 + inputChannels;
  const int o = (x + y * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    output[o + c] = 0.25f * (input[p00 + c] + input[p10 + c] + input[p01 + c] + input[p11 + c]);
  }
}
)CLC";

// 3 x 3 average with strides 1; a missing neighbour at the border is replaced by the border sample.
inline const std::string kernel_average_pooling_3x3strides1 = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int xs[3] = {max(x - 1, 0), x, min(x + 1, SOURCE_IMAGE_1_WIDTH - 1)};
  const int ys[3] = {max(y - 1, 0), y, min(y + 1, SOURCE_IMAGE_1_HEIGHT - 1)};
  const int o = (x + y * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    float sum = 0.0f;
    for (int j = 0; j < 3; j++) {
      for (int i = 0; i < 3; i++) {
        sum += input[(xs[i] + ys[j] * SOURCE_IMAGE_1_WIDTH) * inputChannels + c];
      }
    }
    output[o + c] = 0.11111111f * sum;
  }
}
)CLC";

// 2 x 2 average to the right and below with strides 1, border replicated.
inline const std::string kernel_average_pooling_strides1 = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int x1 = min(x + 1, SOURCE_IMAGE_1_WIDTH - 1);
  const int y1 = min(y + 1, SOURCE_IMAGE_1_HEIGHT - 1);
  const int p00 = (x + y * SOURCE_IMAGE_1_WIDTH) * inputChannels;
  const int p10 = (x1 + y * SOURCE_IMAGE_1_WIDTH) * inputChannels;
  const int p01 = (x + y1 * SOURCE_IMAGE_1_WIDTH) * inputChannels;
  const int p11 = (x1 + y1 * SOURCE_IMAGE_1_WIDTH) * inputChannels;
  const int o = (x + y * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    output[o + c] = 0.25f * (input[p00 + c] + input[p10 + c] + input[p01 + c] + input[p11 + c]);
  }
}
)CLC";

// 2 x 2 maximum. The reads are limited to the input so that a layer sized with other strides
// cannot read past its input buffer.
inline const std::string kernel_max_pooling = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int x0 = min(2 * x, SOURCE_IMAGE_1_WIDTH - 1);
  const int x1 = min(2 * x + 1, SOURCE_IMAGE_1_WIDTH - 1);
  const int y0 = min(2 * y, SOURCE_IMAGE_1_HEIGHT - 1);
  const int y1 = min(2 * y + 1, SOURCE_IMAGE_1_HEIGHT - 1);
  const int p00 = (x0 + y0 * SOURCE_IMAGE_1_WIDTH) * inputChannels;
  const int p10 = (x1 + y0 * SOURCE_IMAGE_1_WIDTH) * inputChannels;
  const int p01 = (x0 + y1 * SOURCE_IMAGE_1_WIDTH) * inputChannels;
  const int p11 = (x1 + y1 * SOURCE_IMAGE_1_WIDTH) * inputChannels;
  const int o = (x + y * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    output[o + c] = fmax(fmax(input[p00 + c], input[p10 + c]), fmax(input[p01 + c], input[p11 + c]));
  }
}
)CLC";

// Nearest-neighbour doubling.
inline const std::string kernel_upsampling2d = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int i = ((x / 2) + (y / 2) * (outputWidth / 2)) * inputChannels;
  const int o = (x + y * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    output[o + c] = input[i + c];
  }
}
)CLC";

// Half-pixel-centred bilinear doubling with replicated borders: weights 9, 3, 3, 1 (/16).
inline const std::string kernel_upsamplingbilinear2d = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int inWidth = outputWidth / 2;
  const int inHeight = get_global_size(1) / 2;
  const int x1 = clamp(x / 2, 0, inWidth - 1);
  const int x2 = clamp((x - 1) / 2 + x % 2, 0, inWidth - 1);
  const int y1 = clamp(y / 2, 0, inHeight - 1);
  const int y2 = clamp((y - 1) / 2 + y % 2, 0, inHeight - 1);
  const int p11 = (x1 + y1 * inWidth) * inputChannels;
  const int p12 = (x1 + y2 * inWidth) * inputChannels;
  const int p21 = (x2 + y1 * inWidth) * inputChannels;
  const int p22 = (x2 + y2 * inWidth) * inputChannels;
  const int o = (x + y * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    output[o + c] = (9.0f * input[p11 + c] + 3.0f * input[p12 + c] + 3.0f * input[p21 + c] +
                     input[p22 + c]) * 0.0625f;
  }
}
)CLC";

// One work item per channel: the mean of the channel over the whole input.
inline const std::string kernel_global_average_pooling2d = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth,
                          int outputHeight) {
  const int c = get_global_id(0);
  float sum = 0.0f;
  for (int p = 0; p < SOURCE_IMAGE_1_WIDTH * SOURCE_IMAGE_1_HEIGHT; p++) {
    sum += input[p * outputChannels + c];
  }
  output[c] = sum / SOURCE_IMAGE_1_HEIGHT / SOURCE_IMAGE_1_WIDTH;
}
)CLC";

// One work item per channel: the largest sample of the channel over the whole input.
inline const std::string kernel_global_max_pooling = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth,
                          int outputHeight) {
  const int c = get_global_id(0);
  float best = input[c];
  for (int p = 1; p < SOURCE_IMAGE_1_WIDTH * SOURCE_IMAGE_1_HEIGHT; p++) {
    best = fmax(best, input[p * outputChannels + c]);
  }
  output[c] = best;
}
)CLC";

// Fully connected: one work item per output channel over the whole input in storage order
// (INPUT_CHANNELS_2 holds the input's element count, which bounds the read).
inline const std::string kernel_dense = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          __global const float* weights, __global const float* biases,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int o = get_global_id(0);
  const int count = min(inputChannels, INPUT_CHANNELS_2);
  float sum = 0.0f;
  for (int i = 0; i < count; i++) {
    sum += input[i] * weights[i * outputChannels + o];
  }
  output[o] = ACTIVATION(sum + biases[o]);
}
)CLC";
