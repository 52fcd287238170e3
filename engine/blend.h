#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "NNInference/image_template.h"
#include "engine/PixelRectangle.h"

// The linear blend's images and weights, shared by its bands of pixels.
struct ElementThreadLinearBlend {
  const image_template<float>* net = nullptr;
  image_template<float>* out = nullptr;
  const image_template<float>* unprocessed = nullptr;
  const uint8_t* mask = nullptr;  // may be null: full correction
  float strength = 1.0f;
};

// The brushing preview's images and sizes, shared by its bands of display rows.
struct ElementThreadBrushBlendResize {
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
// channels), limited to [0, 1]; in bands of pixels on the processors the process may run on. out
// may be the unprocessed image itself.
void ElementThreadLinearBlendRun(const image_template<float>& net,
                                 const image_template<float>& unprocessed,
                                 image_template<float>& out, const uint8_t* mask, float strength);

// The same blend written into the network's RGBA result itself (each pixel reads and writes only
// its own position), for a caller that needs the result no more: RGB := the blend of net and the
// RGB source, alpha := 1, or with changeAlpha the changed-pixel alpha (1 where ChangedPixel, 0
// elsewhere; no halo). The block then holds what GetOutputImage composes from a working image.
// A null mask stands for a mask of 255 everywhere (nothing brushed), as a fresh engine's mask.
// False, with nothing written, for images of other shapes.
bool BlendIntoNetworkResult(image_template<float>& net, const image_template<float>& source,
                            const uint8_t* mask, float strength, bool changeAlpha);

// How the file road composes the network's RGBA result into the photograph's own RGB pixels, one
// part of the result at a time (ComposeIntoSource). Per pixel it gives the bytes of the
// whole-image road: ClampToUnit (with colourAboveOne), MakeGray where gray, then
// BlendIntoNetworkResult.
struct ResultComposition {
  const uint8_t* mask = nullptr;  // null: a mask of 255 everywhere (nothing brushed)
  float strength = 1.0f;
  bool colourAboveOne = false;
  bool gray = false;
  // Per photograph pixel, set to 1 where the composed pixel is a ChangedPixel, else 0; null when
  // the changed-pixel alpha is not wanted. AddChangeHaloCodes then adds the halo (2).
  uint8_t* changed = nullptr;
};

// Composes the network's result for the photograph's pixels [x, x + width) x [y, y + height) (net:
// 4 samples per pixel in rows of netStride pixels) and writes the RGB over the photograph's
// pixels there (source: RGB). False, with nothing written, for another shape.
bool ComposeIntoSource(const ResultComposition& composition, const float* net, int netStride,
                       int netChannels, int x, int y, int width, int height,
                       image_template<float>& source);

// Whether a composed pixel differs from the source pixel enough to belong to the changed-pixel
// mask: its three channels' absolute differences add up to more than 0.01.
inline bool ChangedPixel(const float* composed, const float* source) {
  const float change = std::fabs(composed[0] - source[0]) + std::fabs(composed[1] - source[1]) +
                       std::fabs(composed[2] - source[2]);
  return change > 0.01f;
}

// The changed-pixel mask's halo in an RGBA image whose alpha is 1 (changed) or 0: unchanged pixels
// touching a changed one (in flat pixel order, so a row's last pixel touches the next row's first)
// get 0.99, so the retouched spots keep a soft edge; a value set in this pass never counts as
// changed. Pixels of the first and last row and a pixel beyond are left as they are.
void AddChangeHalo(image_template<float>& rgba);
// The same halo on changed-pixel codes (width x height bytes: 1 changed, 0 not): the halo's pixels
// get 2.
void AddChangeHaloCodes(uint8_t* codes, int width, int height);

// The brushing preview at display size: red of the source, green and blue light up where the
// network changed the image, under the mask. In bands of display rows.
void ElementThreadBrushBlendResizeRun(const image_template<float>& net,
                                      const image_template<float>& source, const uint8_t* mask,
                                      float strength, image_template<float>& display);

// The brushing preview made again only where a brush step changed the mask inside the full-size
// rectangle [x0, x1) x [y0, y1): the display pixels whose block could read a mask value there
// (a pixel reads the mask at its block's first pixel) and no others. With a display that held the
// preview of the mask before the step, the result is the same as the whole run's.
// Returns the display pixels it made again (empty when none).
PixelRectangle BrushPreviewRectangleRun(const image_template<float>& net,
                                        const image_template<float>& source, const uint8_t* mask,
                                        float strength, image_template<float>& display, int x0,
                                        int y0, int x1, int y1);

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

// image.clamp() (every sample limited to [0, 1], a NaN kept) in bands of pixels on the
// processors the process may run on. With colourAboveOne (a float photograph with values above
// 1) red, green and blue are limited below only, so its bright parts are not cut at 1.
void ClampToUnit(image_template<float>& image, bool colourAboveOne = false);

// The preview's blend in two parts, so a new strength s re-blends the preview alone: over each
// preview pixel's block of full-size pixels (the display box rule), source := the mean of the
// source's RGB and change := the mean of w x (net - source) with w = mask / 255 (x net alpha when
// net has 4 channels). The preview of the linear blend at strength s (0 to 1) is then
// source + s x change. source and change are 3-channel images of the preview's size.
void PreviewBlendBasis(const image_template<float>& net, const image_template<float>& source,
                       const uint8_t* mask, image_template<float>& previewSource,
                       image_template<float>& previewChange);

// The part of the preview the screen shows, at the screen's own size, blended at strength s:
// out (RGBA, width x height) covers the preview rectangle from (left, top) of size (spanX, spanY)
// in preview pixels, each output pixel taking the preview pixel under its centre.
void PreviewBlendView(const image_template<float>& previewSource,
                      const image_template<float>& previewChange, float strength, float left,
                      float top, float spanX, float spanY, image_template<float>& out);
