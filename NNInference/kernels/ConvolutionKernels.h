#pragma once
#include <string>

// Convolutions. One work item computes every output channel of one output pixel. Sizes are
// literals substituted per layer; with INPUTS_4 the input channels are read four at a time.

// General filter: taps from -HALF_*_CEIL to +HALF_*_FLOOR around the source pixel, narrowed to
// the taps inside the image (zero padding).
inline const std::string kernel_conv2dt = R"CLC(
// The input channels of a tap are read as groups of eight, then one group of four and one of
// the last one to three channels, so the sum uses vector loads for any channel count.
#define KERNEL_NAME_N8 (INPUT_CHANNELS_1 / 8)
#define KERNEL_NAME_SUM8(v) ((v).s0 + (v).s1 + (v).s2 + (v).s3 + (v).s4 + (v).s5 + (v).s6 + (v).s7)
#if (INPUT_CHANNELS_1 % 4) == 3
#define KERNEL_NAME_TT float3
#define KERNEL_NAME_TLOAD(p) vload3(0, (p))
#define KERNEL_NAME_TSUM(v) ((v).x + (v).y + (v).z)
#elif (INPUT_CHANNELS_1 % 4) == 2
#define KERNEL_NAME_TT float2
#define KERNEL_NAME_TLOAD(p) vload2(0, (p))
#define KERNEL_NAME_TSUM(v) ((v).x + (v).y)
#elif (INPUT_CHANNELS_1 % 4) == 1
#define KERNEL_NAME_TT float
#define KERNEL_NAME_TLOAD(p) (*(p))
#define KERNEL_NAME_TSUM(v) (v)
#endif
// Output channels accumulated together, so each input vector is loaded once per block.
#if (OUTPUT_CHANNELS % 8) == 0
#define KERNEL_NAME_OB 8
#elif OUTPUT_CHANNELS <= 8
#define KERNEL_NAME_OB OUTPUT_CHANNELS
#elif (OUTPUT_CHANNELS % 6) == 0
#define KERNEL_NAME_OB 6
#elif (OUTPUT_CHANNELS % 4) == 0
#define KERNEL_NAME_OB 4
#elif (OUTPUT_CHANNELS % 3) == 0
#define KERNEL_NAME_OB 3
#elif (OUTPUT_CHANNELS % 2) == 0
#define KERNEL_NAME_OB 2
#else
#define KERNEL_NAME_OB 1
#endif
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
  const int filterStride = FILTER_HEIGHT * FILTER_WIDTH * INPUT_CHANNELS_1;
  for (int ob = 0; ob < OUTPUT_CHANNELS; ob += KERNEL_NAME_OB) {
#if KERNEL_NAME_N8 > 0
    float8 acc8[KERNEL_NAME_OB];
#endif
#if (INPUT_CHANNELS_1 % 8) >= 4
    float4 acc4[KERNEL_NAME_OB];
#endif
#ifdef KERNEL_NAME_TT
    KERNEL_NAME_TT accT[KERNEL_NAME_OB];
#endif
#pragma unroll
    for (int j = 0; j < KERNEL_NAME_OB; j++) {
#if KERNEL_NAME_N8 > 0
      acc8[j] = (float8)(0.0f);
#endif
#if (INPUT_CHANNELS_1 % 8) >= 4
      acc4[j] = (float4)(0.0f);
#endif
#ifdef KERNEL_NAME_TT
      accT[j] = (KERNEL_NAME_TT)(0.0f);
#endif
    }
    for (int dy = dyMin; dy <= dyMax; dy++) {
      const int row = (sy + dy * DILATION_RATE) * SOURCE_IMAGE_1_WIDTH;
      const int filterRow = (ob * FILTER_HEIGHT + dy + HALF_HEIGHT_CEIL) * FILTER_WIDTH;
      for (int dx = dxMin; dx <= dxMax; dx++) {
        __global const float* src = input + (row + sx + dx * DILATION_RATE) * INPUT_CHANNELS_1;
        __global const float* w = weights + (filterRow + dx + HALF_WIDTH_CEIL) * INPUT_CHANNELS_1;
#if KERNEL_NAME_N8 > 0
#pragma unroll
        for (int i = 0; i < KERNEL_NAME_N8; i++) {
          const float8 v = vload8(i, src);
#pragma unroll
          for (int j = 0; j < KERNEL_NAME_OB; j++) acc8[j] += v * vload8(i, w + j * filterStride);
        }
#endif
#if (INPUT_CHANNELS_1 % 8) >= 4
        {
          const float4 v = vload4(0, src + KERNEL_NAME_N8 * 8);
#pragma unroll
          for (int j = 0; j < KERNEL_NAME_OB; j++)
            acc4[j] += v * vload4(0, w + j * filterStride + KERNEL_NAME_N8 * 8);
        }
#endif
#ifdef KERNEL_NAME_TT
        {
          const int t = INPUT_CHANNELS_1 - (INPUT_CHANNELS_1 % 4);
          const KERNEL_NAME_TT v = KERNEL_NAME_TLOAD(src + t);
#pragma unroll
          for (int j = 0; j < KERNEL_NAME_OB; j++)
            accT[j] += v * KERNEL_NAME_TLOAD(w + j * filterStride + t);
        }
#endif
      }
    }
#pragma unroll
    for (int j = 0; j < KERNEL_NAME_OB; j++) {
      float sum = 0.0f;
#if KERNEL_NAME_N8 > 0
      sum += KERNEL_NAME_SUM8(acc8[j]);
#endif
#if (INPUT_CHANNELS_1 % 8) >= 4
      sum += (acc4[j].x + acc4[j].y + acc4[j].z + acc4[j].w);
#endif
#ifdef KERNEL_NAME_TT
      sum += KERNEL_NAME_TSUM(accT[j]);
#endif
      output[outBase + ob + j] = ACTIVATION(sum + biases[ob + j]);
    }
  }
}
#undef KERNEL_NAME_N8
#undef KERNEL_NAME_SUM8
#undef KERNEL_NAME_TT
#undef KERNEL_NAME_TLOAD
#undef KERNEL_NAME_TSUM
#undef KERNEL_NAME_OB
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

// Register-blocked convolution, any filter, strides and dilation: one work item computes
// KERNEL_NAME_PX neighbouring output pixels of a row and, at a time, KERNEL_NAME_NV vectors of
// KERNEL_NAME_VW output channels, so each weight vector it loads serves every pixel of the item
// and each source sample every vector. Items whose taps reach beyond the left or right edge run
// the same blocked code on source samples read with a bounds check (zero outside the image);
// the interior, all but one or two items of a row, reads without one. The weights are laid out
// by tap row, tap column, input channel and then output channel, the output channels padded
// with zeros to KERNEL_NAME_OCP. The text rule defines KERNEL_NAME_PX, _NV, _VW, _VT (the vector
// type), _VLOAD, _OCP and _POINTWISE (a 1 x 1 filter reads (x * STRIDES, y * STRIDES) with no
// offset) before this text, and launches ceil(width / KERNEL_NAME_PX) work items per row.
inline const std::string kernel_conv2d_blocked = R"CLC(
#define KERNEL_NAME_SPAN ((KERNEL_NAME_PX - 1) * STRIDES + (FILTER_WIDTH - 1) * DILATION_RATE + 1)
// The taps of one tap row and one input channel, v holding the row's source samples.
#define KERNEL_NAME_TAPS(v, w)                                                     \
  _Pragma("unroll") for (int dx = 0; dx < FILTER_WIDTH; dx++) {                    \
    KERNEL_NAME_VT wv[KERNEL_NAME_NV];                                             \
    _Pragma("unroll") for (int k = 0; k < KERNEL_NAME_NV; k++)                     \
      wv[k] = KERNEL_NAME_VLOAD(k, (w) + dx * INPUT_CHANNELS_1 * KERNEL_NAME_OCP); \
    _Pragma("unroll") for (int p = 0; p < KERNEL_NAME_PX; p++) {                   \
      const float s = v[p * STRIDES + dx * DILATION_RATE];                         \
      _Pragma("unroll") for (int k = 0; k < KERNEL_NAME_NV; k++) acc[p][k] += s * wv[k]; \
    }                                                                              \
  }
// Source sample j of the item's span (column c0 + j) in input channel ic of the row starting at
// `row`: unchecked inside the image, zero beyond its left and right edges at the borders.
#define KERNEL_NAME_INSIDE(j) input[(row + c0 + (j)) * INPUT_CHANNELS_1 + ic]
#define KERNEL_NAME_BORDER(j)                                                              \
  (c0 + (j) >= 0 && c0 + (j) < SOURCE_IMAGE_1_WIDTH                                        \
       ? input[(row + clamp(c0 + (j), 0, SOURCE_IMAGE_1_WIDTH - 1)) * INPUT_CHANNELS_1 + ic] \
       : 0.0f)
// Every block of output channels of the item's pixels, its samples read by SAMPLE.
#define KERNEL_NAME_BLOCKS(SAMPLE)                                                              \
  for (int ob = 0; ob < KERNEL_NAME_OCP; ob += KERNEL_NAME_VW * KERNEL_NAME_NV) {               \
    KERNEL_NAME_VT acc[KERNEL_NAME_PX][KERNEL_NAME_NV];                                         \
    _Pragma("unroll") for (int p = 0; p < KERNEL_NAME_PX; p++) {                                \
      _Pragma("unroll") for (int k = 0; k < KERNEL_NAME_NV; k++) acc[p][k] =                    \
          (KERNEL_NAME_VT)(0.0f);                                                               \
    }                                                                                           \
    for (int dy = dyMin; dy <= dyMax; dy++) {                                                   \
      const int row = (sy + dy * DILATION_RATE) * SOURCE_IMAGE_1_WIDTH;                         \
      __global const float* w =                                                                 \
          weights + (dy + HALF_HEIGHT_CEIL) * FILTER_WIDTH * INPUT_CHANNELS_1 * KERNEL_NAME_OCP + \
          ob;                                                                                   \
      for (int ic = 0; ic < INPUT_CHANNELS_1; ic++) {                                           \
        float v[KERNEL_NAME_SPAN];                                                              \
        _Pragma("unroll") for (int j = 0; j < KERNEL_NAME_SPAN; j++) v[j] = SAMPLE(j);          \
        KERNEL_NAME_TAPS(v, w + ic * KERNEL_NAME_OCP)                                           \
      }                                                                                         \
    }                                                                                           \
    _Pragma("unroll") for (int p = 0; p < KERNEL_NAME_PX; p++) {                                \
      if (x0 + p >= width) break;                                                               \
      _Pragma("unroll") for (int k = 0; k < KERNEL_NAME_NV; k++)                                \
          KERNEL_NAME_STORE(acc[p][k], x0 + p, ob + k * KERNEL_NAME_VW)                         \
    }                                                                                           \
  }
// The activations on whole vectors, by the name ACTIVATION stands for.
#define KERNEL_NAME_VACT_activationLinear(v) (v)
#define KERNEL_NAME_VACT_activationRelu(v) select((KERNEL_NAME_VT)(0.0f), (v), (v) >= 0.0f)
#define KERNEL_NAME_VACT_activationLeakyRelu1(v) select(0.1f * (v), (v), (v) >= 0.0f)
#define KERNEL_NAME_VACT_activationLeakyRelu3(v) select(0.3f * (v), (v), (v) >= 0.0f)
#define KERNEL_NAME_VACT_activationElu(v) select(exp(v) - 1.0f, (v), (v) >= 0.0f)
#define KERNEL_NAME_VACT_activationSigmoid(v) (1.0f / (1.0f + exp(-(v))))
// Bias, activation and store of one vector of output pixel x's channels from `base` on.
#define KERNEL_NAME_STORE(value, x, base)                                                    \
  {                                                                                          \
    __global float* out = output + ((x) + y * width) * OUTPUT_CHANNELS;                      \
    if ((base) + KERNEL_NAME_VW <= OUTPUT_CHANNELS) {                                        \
      const KERNEL_NAME_VT r = (value) + KERNEL_NAME_VLOAD(0, biases + (base));              \
      KERNEL_NAME_VSTORE(KERNEL_NAME_VACT_ACTIVATION(r), 0, out + (base));                   \
    } else if ((base) < OUTPUT_CHANNELS) {                                                   \
      /* The last vector of a channel count that is no multiple of the vector width. */      \
      float r[KERNEL_NAME_VW];                                                               \
      KERNEL_NAME_VSTORE((value), 0, r);                                                     \
      _Pragma("unroll 1") for (int i = 0; i < OUTPUT_CHANNELS - (base); i++)                 \
        out[(base) + i] = ACTIVATION(r[i] + biases[(base) + i]);                             \
    }                                                                                        \
  }
__kernel void KERNEL_NAME(__global const float* input, __global float* output,
                          __global const float* weights, __global const float* biases,
                          int inputChannels, int outputChannels, int width) {
  const int x0 = get_global_id(0) * KERNEL_NAME_PX;
  const int y = get_global_id(1);
#if KERNEL_NAME_POINTWISE
  const int sx = x0 * STRIDES;
  const int sy = y * STRIDES;
#else
  const int sx = x0 * STRIDES +(STRIDES/2);
  const int sy = y * STRIDES +(STRIDES/2);
#endif
  int dyMin = -HALF_HEIGHT_CEIL;
  int dyMax = HALF_HEIGHT_FLOOR;
  if (sy - HALF_HEIGHT_CEIL * DILATION_RATE < 0) dyMin = -(sy / DILATION_RATE);
  if (sy + HALF_HEIGHT_FLOOR * DILATION_RATE >= SOURCE_IMAGE_1_HEIGHT)
    dyMax = (SOURCE_IMAGE_1_HEIGHT - sy - 1) / DILATION_RATE;
  // The item's source columns c0 .. c0 + SPAN - 1.
  const int c0 = sx - HALF_WIDTH_CEIL * DILATION_RATE;
  if (c0 >= 0 && c0 + KERNEL_NAME_SPAN <= SOURCE_IMAGE_1_WIDTH) {
    KERNEL_NAME_BLOCKS(KERNEL_NAME_INSIDE)
  } else {
    KERNEL_NAME_BLOCKS(KERNEL_NAME_BORDER)
  }
}
#undef KERNEL_NAME_SPAN
#undef KERNEL_NAME_TAPS
#undef KERNEL_NAME_INSIDE
#undef KERNEL_NAME_BORDER
#undef KERNEL_NAME_BLOCKS
#undef KERNEL_NAME_STORE
#undef KERNEL_NAME_VACT_activationLinear
#undef KERNEL_NAME_VACT_activationRelu
#undef KERNEL_NAME_VACT_activationLeakyRelu1
#undef KERNEL_NAME_VACT_activationLeakyRelu3
#undef KERNEL_NAME_VACT_activationElu
#undef KERNEL_NAME_VACT_activationSigmoid
)CLC";
