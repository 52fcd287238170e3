#pragma once
#include <cstddef>
#include <vector>

#include "NNInference/image_template.h"

// Image helpers of the tiled runs. Blocks are allocated with non-throwing new[] (one spare pixel
// beyond width x height) and freed with delete[].

// Allocates a float block for width x height pixels of `channels` samples plus one spare pixel;
// null when the memory is not available.
float* allocateImageBlock(int width, int height, int channels);

// Releases an image's block and zeroes its shape.
void releaseImage(image_template<float>& image);

// Gives the image a block of width x height pixels of `channels` samples: its own block when it
// has that shape already (contents left as they are), else a new one. False, with the image
// empty, when the block cannot be allocated.
bool reshapeImage(image_template<float>& image, int width, int height, int channels);

// low = source averaged over factor x factor blocks (width and height divided by the factor,
// rounded down); residual = low upscaled bilinearly to the source's size minus the source.
// Blocks of the right shape that low and residual hold already are reused. False, with both
// images empty, when a block cannot be allocated.
bool imageNonDestructiveDownscale(const image_template<float>& source, int factor,
                                  image_template<float>& low, image_template<float>& residual);

// The same with the source's own block as the residual: image := low upscaled minus image, the
// bytes imageNonDestructiveDownscale gives, without a second block of the image's size.
bool imageNonDestructiveDownscaleInPlace(image_template<float>& image, int factor,
                                         image_template<float>& low);

// Writes into destination's existing block the mean of each factor x factor block of source.
// Nothing when the destination has no width or height or the source has no channels.
void imageDownscaleIntegral(const image_template<float>& source, image_template<float> destination,
                            int factor);

// The rows of a bilinear resize with a fixed quarter-pixel offset and edge clamping, one at a
// time: row(y, out) writes destination row y (destinationWidth x channels samples) to out.
class BilinearRows {
 public:
  BilinearRows(const float* source, int sourceWidth, int sourceHeight, int destinationWidth,
               int destinationHeight, int channels);
  void row(int y, float* out) const;

 private:
  struct Column {
    size_t a, b;  // sample offsets of the left and right source pixels
    float fx;
  };
  const float* source_;
  int sourceWidth_;
  int channels_;
  int maxY_;
  float sy_;
  std::vector<Column> columns_;
};

// Bilinear resize with a fixed quarter-pixel offset and edge clamping.
void imageUpscaleBilinear(const float* source, float* destination, int sourceWidth,
                          int sourceHeight, int destinationWidth, int destinationHeight,
                          int channels);
