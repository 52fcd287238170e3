/*
 * Holds OpenCL C text as host strings: a block of scalar activation functions, and four kernels
 * that apply one activation to each sample of a float buffer. The kernels repeat the formulas
 * inline instead of calling the functions, so a changed slope or curve has to be changed in both
 * places. The function block has no include guard, so a program may contain it only once.
 * KERNEL_NAME is a token that must become a distinct name for each kernel that shares a program.
 */
#pragma once
#include <string>

// Activation functions shared by every program (this text comes first), and the element-wise
// activation layers. Element-wise kernels read each sample before writing the same position, so
// they may run in place.

inline const std::string kernel_activations = R"CLC(
#define TRUE 1
float activationElu(float x) { return x >= 0.0f ? x : exp(x) - 1.0f; }
float activationRelu(float x) { return x >= 0.0f ? x : 0.0f; }
float activationLeakyRelu3(float x) { return x >= 0.0f ? x : 0.3f * x; }
float activationLeakyRelu1(float x) { return x >= 0.0f ? x : 0.1f * x; }
float activationSigmoid(float x) { return 1.0f / (1.0f + exp(-x)); }
float activationLinear(float x) { return x; }
)CLC";

// Negative samples bend smoothly towards -1: -1 gives exp(-1) - 1, about -0.632, and both branches
// meet at 0. With width 10 and 3 channels, pixel (2, 1) has base (2 + 10) * 3 = 36 and covers
// samples 36 to 38.
inline const std::string kernel_activation_elu = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output, int inputChannels,
                          int outputChannels, int width) {
  const int base = (get_global_id(0) + get_global_id(1) * width) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    const float v = input[base + c];
    output[base + c] = v >= 0.0f ? v : exp(v) - 1.0f;
  }
}
)CLC";

// A NaN fails the v >= 0 comparison and so comes out as 0, whereas the other activations here pass
// it on.
inline const std::string kernel_activation_relu = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output, int inputChannels,
                          int outputChannels, int width) {
  const int base = (get_global_id(0) + get_global_id(1) * width) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    const float v = input[base + c];
    output[base + c] = v >= 0.0f ? v : 0.0f;
  }
}
)CLC";

// The slope below zero is 0.1, so -2 becomes -0.2. In place, a second run would scale negatives
// again, to -0.02.
inline const std::string kernel_activation_leakyrelu1 = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output, int inputChannels,
                          int outputChannels, int width) {
  const int base = (get_global_id(0) + get_global_id(1) * width) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    const float v = input[base + c];
    output[base + c] = v >= 0.0f ? v : 0.1f * v;
  }
}
)CLC";

// Same layout with slope 0.3: -2 becomes -0.6.
inline const std::string kernel_activation_leakyrelu3 = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output, int inputChannels,
                          int outputChannels, int width) {
  const int base = (get_global_id(0) + get_global_id(1) * width) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    const float v = input[base + c];
    output[base + c] = v >= 0.0f ? v : 0.3f * v;
  }
}
)CLC";
