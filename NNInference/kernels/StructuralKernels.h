#pragma once
#include <string>

// OpenCL sources of the structural layers (concatenation, split, tile, transpose, matrix
// product) and of the group normalisation.

// Output pixel = the first input's channels followed by the second's.
inline const std::string kernel_concatenate2 = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global const float* input2,
                          __global float* output, int inputChannels, int outputChannels,
                          int outputWidth) {
  const int pixel = get_global_id(0) + get_global_id(1) * outputWidth;
  const int o = pixel * outputChannels;
  const int p = pixel * INPUT_CHANNELS_1;
  const int p2 = pixel * INPUT_CHANNELS_2;
  for (int c = 0; c < INPUT_CHANNELS_1; c++) output[o + c] = input[p + c];
  for (int c = 0; c < INPUT_CHANNELS_2; c++) output[o + INPUT_CHANNELS_1 + c] = input2[p2 + c];
}
)CLC";

// Output pixel = the channels of the three inputs in inbound order.
inline const std::string kernel_concatenate3 = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global const float* input2,
                          __global const float* input3, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int pixel = get_global_id(0) + get_global_id(1) * outputWidth;
  const int o = pixel * outputChannels;
  const int p = pixel * INPUT_CHANNELS_1;
  const int p2 = pixel * INPUT_CHANNELS_2;
  const int p3 = pixel * INPUT_CHANNELS_3;
  for (int c = 0; c < INPUT_CHANNELS_1; c++) output[o + c] = input[p + c];
  for (int c = 0; c < INPUT_CHANNELS_2; c++) output[o + INPUT_CHANNELS_1 + c] = input2[p2 + c];
  for (int c = 0; c < INPUT_CHANNELS_3; c++) {
    output[o + INPUT_CHANNELS_1 + INPUT_CHANNELS_2 + c] = input3[p3 + c];
  }
}
)CLC";

// Channels splitStart .. splitStart + outputChannels - 1 of every pixel.
inline const std::string kernel_split = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth,
                          int splitStart) {
  const int pixel = get_global_id(0) + get_global_id(1) * outputWidth;
  const int o = pixel * outputChannels;
  const int p = pixel * inputChannels + splitStart;
  for (int c = 0; c < outputChannels; c++) output[o + c] = input[p + c];
}
)CLC";

// Repeats the input across the output's width, height and channels.
inline const std::string kernel_tile = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int o = (x + y * outputWidth) * outputChannels;
  const int p = ((x % SOURCE_IMAGE_1_WIDTH) + (y % SOURCE_IMAGE_1_HEIGHT) * SOURCE_IMAGE_1_WIDTH) *
                inputChannels;
  for (int c = 0; c < outputChannels; c++) output[o + c] = input[p + c % inputChannels];
}
)CLC";

// Swaps two axes of the input. The layer wraps the text in TRANSPOSE_HEIGHT_CHANNELS for the
// height/channel swap; otherwise width and channels are swapped: out(x, y, c) = in(c, y, x).
inline const std::string kernel_transpose = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int o = (x + y * outputWidth) * OUTPUT_CHANNELS;
  for (int c = 0; c < OUTPUT_CHANNELS; c++) {
#ifdef TRANSPOSE_HEIGHT_CHANNELS
    output[o + c] = input[(x + c * SOURCE_IMAGE_1_WIDTH) * INPUT_CHANNELS_1 + y];
#else
    output[o + c] = input[(c + y * SOURCE_IMAGE_1_WIDTH) * INPUT_CHANNELS_1 + x];
#endif
  }
}
)CLC";

// Row y of the first input (its pixel (0, y), INPUT_CHANNELS_1 values) times the second input
// read as an INPUT_CHANNELS_1 x INPUT_CHANNELS_2 matrix in storage order.
inline const std::string kernel_matmul = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global const float* input2,
                          __global float* output, int inputChannels, int outputChannels,
                          int outputWidth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int row = (y * SOURCE_IMAGE_1_WIDTH) * INPUT_CHANNELS_1;
  const int o = (x + y * outputWidth) * OUTPUT_CHANNELS;
  for (int c = 0; c < OUTPUT_CHANNELS; c++) {
    float sum = 0.0f;
    for (int m = 0; m < INPUT_CHANNELS_1; m++) {
      sum += input[row + m] * input2[m * INPUT_CHANNELS_2 + c];
    }
    output[o + c] = sum;
  }
}
)CLC";

// Group normalisation, column pass: one work item per column x, sums over the rows of every
// channel (SUM) or of its squares (SQUARE) into columnSums[x * channels + c].
inline const std::string kernel_groupnorm = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* columnSums, int height) {
  const int x = get_global_id(0);
  const int width = get_global_size(0);
  for (int c = 0; c < INPUT_CHANNELS_1; c++) {
    float sum = 0.0f;
    for (int y = 0; y < height; y++) {
      const float v = input[(x + y * width) * INPUT_CHANNELS_1 + c];
#ifdef SQUARE
      sum += v * v;
#else
      sum += v;
#endif
    }
    columnSums[x * INPUT_CHANNELS_1 + c] = sum;
  }
}
)CLC";

// Group normalisation, per-channel pass: adds (PLUS) or multiplies by (MULTIPLY) one value per
// channel.
inline const std::string kernel_matrix_vector = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          __global const float* vector, int height) {
  const int p = (get_global_id(0) + get_global_id(1) * get_global_size(0)) * INPUT_CHANNELS_1;
  for (int c = 0; c < INPUT_CHANNELS_1; c++) {
#ifdef MULTIPLY
    output[p + c] = input[p + c] * vector[c];
#else
    output[p + c] = input[p + c] + vector[c];
#endif
  }
}
)CLC";

// Group normalisation, group statistics in one work item: per-channel means of the column sums,
// averaged over each group of channels. AVERAGE leaves the negated group mean per channel,
// DEVIATION the factor gamma / sqrt(variance + 0.01). Channels past the last whole group are
// treated as one more (smaller) group.
inline const std::string kernel_groupnorm_step2 = R"CLC(
__kernel void KERNEL_NAME(__global const float* columnSums, __global float* channelValues,
                          __global const float* gamma, int groups, int width, int height) {
  const float count = (float)(height * width);
  for (int c = 0; c < INPUT_CHANNELS_1; c++) {
    float t = 0.0f;
    for (int j = 0; j < width; j++) t += columnSums[j * INPUT_CHANNELS_1 + c];
#ifdef AVERAGE
    channelValues[c] = -t / count;
#else
    channelValues[c] = t / count;
#endif
  }
  const int perGroup = groups > 0 ? max(INPUT_CHANNELS_1 / groups, 1) : INPUT_CHANNELS_1;
  for (int start = 0; start < INPUT_CHANNELS_1; start += perGroup) {
    const int end = min(start + perGroup, INPUT_CHANNELS_1);
    float a = 0.0f;
    for (int c = start; c < end; c++) a += channelValues[c];
    a /= (float)(end - start);
    for (int c = start; c < end; c++) {
#ifdef AVERAGE
      channelValues[c] = a;
#else
      channelValues[c] = gamma[c] / sqrt(a + 0.01f);
#endif
    }
  }
}
)CLC";
