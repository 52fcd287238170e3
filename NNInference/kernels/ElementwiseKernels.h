#pragma once
#include <string>

// OpenCL sources of the clamp, the switchable non-linearity, the scalar layers and the two detail
// mixers. One work item per pixel p = x + y * outputWidth.

// Clamps every sample to [0, 1].
inline const std::string kernel_activation_clip = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const int p = (get_global_id(0) + get_global_id(1) * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    output[p + c] = clamp(input[p + c], 0.0f, 1.0f);
  }
}
)CLC";

// Logarithmic mapping of [0, 1] onto [0, 1] with m = 0.001; negative samples give 0.
inline const std::string kernel_activation_log = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const float m = 0.001f;
  const float logM = log(m);
  const float range = log((1.0f + m) / m);
  const int p = (get_global_id(0) + get_global_id(1) * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    const float v = input[p + c];
    output[p + c] = v >= 0.0f ? (log(v + m) - logM) / range : 0.0f;
  }
}
)CLC";

// The inverse of the logarithmic mapping.
inline const std::string kernel_activation_exp = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth) {
  const float m = 0.001f;
  const float logM = log(m);
  const float range = log((1.0f + m) / m);
  const int p = (get_global_id(0) + get_global_id(1) * outputWidth) * outputChannels;
  for (int c = 0; c < outputChannels; c++) {
    output[p + c] = exp(input[p + c] * range + logM) - m;
  }
}
)CLC";

// a * v + b on every channel; input and output are addressed with the input channel count.
inline const std::string kernel_linear_axplusb = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth, float a,
                          float b) {
  const int p = (get_global_id(0) + get_global_id(1) * outputWidth) * INPUT_CHANNELS_1;
  for (int c = 0; c < INPUT_CHANNELS_1; c++) {
    output[p + c] = a * input[p + c] + b;
  }
}
)CLC";

// Moves the first three channels towards or away from their mean; further channels are copied,
// and a pixel with fewer than three channels is copied unchanged.
inline const std::string kernel_saturation = R"CLC(
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth,
                          float saturation) {
  const int p = (get_global_id(0) + get_global_id(1) * outputWidth) * outputChannels;
  int first = 0;
  if (outputChannels >= 3) {
    const float r = input[p];
    const float g = input[p + 1];
    const float b = input[p + 2];
    const float grey = (r + g + b) * 0.3333333333333333333f;
    output[p] = (r - grey) * saturation + grey;
    output[p + 1] = (g - grey) * saturation + grey;
    output[p + 2] = (b - grey) * saturation + grey;
    first = 3;
  }
  for (int c = first; c < outputChannels; c++) {
    output[p + c] = input[p + c];
  }
}
)CLC";

// Detail mixer of a base image and one detail image (three colour channels each). Its helpers
// carry their own guard and names, so a program may hold it together with the three-input mixer.
inline const std::string kernel_mix2 = R"CLC(
#ifndef MIX2_HELPERS
#define MIX2_HELPERS
float mix2Level(float3 u) { return (u.x + 2.0f * u.y + u.z) * 0.25f; }
#endif
__kernel void KERNEL_NAME(__global const float* input, __global const float* input2,
                          __global float* output, int inputChannels, int outputChannels,
                          int outputWidth, float mix1, float mix2, float bias, float limit2,
                          float gate2, float blackMask) {
  const int pixel = get_global_id(0) + get_global_id(1) * outputWidth;
  const int p = pixel * INPUT_CHANNELS_1;
  const int p2 = pixel * INPUT_CHANNELS_2;
  const int o = pixel * outputChannels;
  if ((INPUT_CHANNELS_1 < 3) | (INPUT_CHANNELS_2 < 3) | (outputChannels < 3)) {
    for (int c = 0; c < outputChannels; c++) output[o + c] = input[p + min(c, INPUT_CHANNELS_1 - 1)];
    return;
  }
  const float3 s = (float3)(input[p], input[p + 1], input[p + 2]);
  float3 v = (float3)(input2[p2], input2[p2 + 1], input2[p2 + 2]);
  const float level = mix2Level(v);
  if (level > limit2 || level < -limit2) v *= limit2 / fabs(level);
  const float m = fabs(mix2Level(v));
  if (m < gate2) {
    v *= 0.5f;
  } else if (m < 2.0f * gate2) {
    const float n = (m - 2.0f * gate2) * 1.5f + 2.0f * gate2;
    v *= n / m;
  }
  v *= mix2;
  float3 b = s * mix1 + bias;
  if (blackMask > 0.000001f) {
    const float base = mix2Level(s);
    if (base < blackMask) {
      const float t = base / blackMask;
      const float mask = 1.0f - (1.0f - t) * (1.0f - t);
      b = s * (1.0f - mask) + b * mask;
    }
  }
  const float3 result = b + v;
  output[o] = result.x;
  output[o + 1] = result.y;
  output[o + 2] = result.z;
  for (int c = 3; c < outputChannels; c++) output[o + c] = input[p + min(c, INPUT_CHANNELS_1 - 1)];
}
)CLC";

// Detail mixer of a base image and two detail images with brightness and a highlight roll-off.
inline const std::string kernel_mix3 = R"CLC(
#ifndef MIX3_HELPERS
#define MIX3_HELPERS
float mix3CubicSplineHighlights(float x, float q) {
  const float w = 0.2f;
  const float k = 0.3f;
  if (x < q) return x;
  if (x > q + w) return (x - q) * k + q + w * (1.0f - k) * 0.5f;
  const float t = (x - q) / w;
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float p1 = w * k + q + w * (1.0f - k) * 0.5f;
  return (2.0f * t3 - 3.0f * t2 + 1.0f) * q + (t3 - 2.0f * t2 + t) * w +
         (-2.0f * t3 + 3.0f * t2) * p1 + (t3 - t2) * k * w;
}
float mix3CalcBrightness(float3 b) {
  return 0.125f * b.x + 0.5f * b.y + 0.125f * b.z + 0.5f * fmax(b.x, fmax(b.y, b.z));
}
#endif
__kernel void KERNEL_NAME(__global const float* input, __global const float* input2,
                          __global const float* input3, __global float* output,
                          int inputChannels, int outputChannels, int outputWidth, float mix1,
                          float mix2, float mix3, float bias, float brightness,
                          float highlightThreshold) {
  const int pixel = get_global_id(0) + get_global_id(1) * outputWidth;
  const int p = pixel * INPUT_CHANNELS_1;
  const int p2 = pixel * INPUT_CHANNELS_2;
  const int p3 = pixel * INPUT_CHANNELS_3;
  const int o = pixel * outputChannels;
  if ((INPUT_CHANNELS_1 < 3) | (INPUT_CHANNELS_2 < 3) | (INPUT_CHANNELS_3 < 3) | (outputChannels < 3)) {
    for (int c = 0; c < outputChannels; c++) output[o + c] = input[p + min(c, INPUT_CHANNELS_1 - 1)];
    return;
  }
  const float3 s = (float3)(input[p], input[p + 1], input[p + 2]);
  const float3 d2 = (float3)(input2[p2], input2[p2 + 1], input2[p2 + 2]) * mix2;
  const float3 d3 = (float3)(input3[p3], input3[p3 + 1], input3[p3 + 2]) * mix3;
  float3 b = (s * mix1 + bias) * brightness;
  const float lum = mix3CalcBrightness(b);
  b += mix3CubicSplineHighlights(lum, highlightThreshold) - lum;
  const float3 result = b + d2 + d3;
  output[o] = result.x;
  output[o + 1] = result.y;
  output[o + 2] = result.z;
  for (int c = 3; c < outputChannels; c++) output[o + c] = input[p + min(c, INPUT_CHANNELS_1 - 1)];
}
)CLC";
