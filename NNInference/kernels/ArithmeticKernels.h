/*
 * Supplies OpenCL C text that adds, subtracts, multiplies or copies channel-interleaved float
 * buffers sample by sample. Add, subtract and copy index every buffer with outputChannels, so
 * their inputs must have exactly that many channels. Multiply alone steps its second input by
 * INPUT_CHANNELS_2 and wraps with a modulo: a one-channel mask scales all channels of its pixel,
 * and two channels over four are used as 0, 1, 0, 1. That constant must be defined and non-zero
 * when the text is built.
 */
#pragma once
#include <string>

// Two-input arithmetic and the plain copy. Each work item handles one pixel; the output may be
// the first input's buffer.

inline const std::string kernel_add = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global const float* input2,
                          __global float* output, int inputChannels, int outputChannels,
                          int width) {
  const int base = (get_global_id(0) + get_global_id(1) * width) * outputChannels;
  for (int c = 0; c < outputChannels; c++) output[base + c] = input[base + c] + input2[base + c];
}
)CLC";

// Operand order matters: the second input is taken from the first, and the result is not limited,
// so 0.25 - 0.75 is stored as -0.5.
inline const std::string kernel_subtract = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global const float* input2,
                          __global float* output, int inputChannels, int outputChannels,
                          int width) {
  const int base = (get_global_id(0) + get_global_id(1) * width) * outputChannels;
  for (int c = 0; c < outputChannels; c++) output[base + c] = input[base + c] - input2[base + c];
}
)CLC";

// The second input may have fewer channels; they repeat across the output channels.
inline const std::string kernel_mult = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global const float* input2,
                          __global float* output, int inputChannels, int outputChannels,
                          int width) {
  const int pixel = get_global_id(0) + get_global_id(1) * width;
  const int base = pixel * outputChannels;
  const int base2 = pixel * INPUT_CHANNELS_2;
  for (int c = 0; c < outputChannels; c++)
    output[base + c] = input[base + c] * input2[base2 + c % INPUT_CHANNELS_2];
}
)CLC";

// This cannot drop or add channels, because outputChannels is also the source stride. With a
// 4-channel source and 3 outputs, pixel 1 would start at sample 3, which still belongs to pixel 0.
inline const std::string kernel_copy = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output, int inputChannels,
                          int outputChannels, int width) {
  const int base = (get_global_id(0) + get_global_id(1) * width) * outputChannels;
  for (int c = 0; c < outputChannels; c++) output[base + c] = input[base + c];
}
)CLC";
