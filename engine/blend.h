#pragma once
#include <cstddef>
#include <cstdint>
#include <thread>

#include "NNInference/image_template.h"

// One worker of the linear blend: pixels [first, end) of the images.
struct ElementThreadLinearBlend {
  std::thread* thread = nullptr;
  size_t first = 0;
  size_t end = 0;
  const image_template<float>* net = nullptr;
  image_template<float>* out = nullptr;
  const image_template<float>* unprocessed = nullptr;
  const uint8_t* mask = nullptr;  // may be null: full correction
  float strength = 1.0f;
};

// One worker of the brushing preview: display rows [firstRow, endRow).
struct ElementThreadBrushBlendResize {
  std::thread* thread = nullptr;
  int firstRow = 0;
  int endRow = 0;
  int displayWidth = 0;
  int displayHeight = 0;
  int fullWidth = 0;
  int fullHeight = 0;
  float strength = 1.0f;
  const uint8_t* mask = nullptr;
  const float* network = nullptr;
  float* display = nullptr;
  const float* source = nullptr;
  int networkChannels = 3;
};

// out := net x w + unprocessed x (1 - w), w = strength x mask / 255 (x net alpha when net has 4
// channels), limited to [0, 1]; on ten threads. out may be the unprocessed image itself.
void ElementThreadLinearBlendRun(const image_template<float>& net,
                                 const image_template<float>& unprocessed,
                                 image_template<float>& out, const uint8_t* mask, float strength);

// The brushing preview at display size: red of the source, green and blue light up where the
// network changed the image, under the mask. Ten threads over display rows.
void ElementThreadBrushBlendResizeRun(const image_template<float>& net,
                                      const image_template<float>& source, const uint8_t* mask,
                                      float strength, image_template<float>& display);

// Box average of a 3-channel image into a 4-channel (alpha 1) image of the destination's size.
// Each destination pixel averages its block of source pixels; a destination larger than the
// source in a direction takes the nearest source pixel there.
void ResizeImageForDisplay34(const image_template<float>& src, image_template<float>& dst);

// Same box rule into a 3-channel destination (the face-size model's input).
void BoxAverage33(const image_template<float>& src, image_template<float>& dst);

// True when every pixel of a 3-channel image has red = green = blue.
bool IsGrayImage(const image_template<float>& image);

// Sets red, green and blue of every pixel to their mean (the first three channels of an image of
// 3 or more channels): the network's result for a grayscale photograph stays without colour.
void MakeGray(image_template<float>& image);
