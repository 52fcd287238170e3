// Tiled runs of the facade: the image is cut into square tiles with a margin, each tile is run
// through the model at a fixed size (optionally shrunk first) and the kept centres are assembled
// into a result of the image's full size.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "NNInference/Diagnostics.h"
#include "NNInference/ImageScaling.h"
#include "NNInference/ModelLogic.h"
#include "NNInference/VarneticClass.h"
#include "platform/Settings.h"

namespace {

constexpr const char* kRescaleFailed = "Varnetic error - failed to allocate memory for rescaling";

// A float block released when it goes out of scope.
using Block = std::unique_ptr<float[]>;

// An image whose block is released when it goes out of scope.
struct ScopedImage {
  image_template<float> image;
  // Runs on every way out of a tile, early returns and exceptions included, so the tile loops need
  // no cleanup code for the blocks they hold this way.
  ~ScopedImage() { releaseImage(image); }
};

// The tile grid of one run.
struct TileGrid {
  int factor;   // d
  int step;     // s, in image samples
  int padded;   // p, in image samples
  int margin;   // m
  int rows;     // ny
  int columns;  // nx
  float progressStep;

  TileGrid(int width, int height, int tileSize, int tileStep, int downscale) {
    // The sign of downscale only chooses the shrinking method, so the geometry uses its absolute
    // value. Both callers refuse 0 before they build a grid.
    factor = std::abs(downscale);
    const int scale = factor < 1 ? 1 : factor;
    // Step and tile size are given in model samples and become image samples here. With tileSize
    // 256, tileStep 200 and downscale 2 or -2, step is 400, padded is 512 and margin is 56.
    step = tileStep * scale;
    padded = tileSize * scale;
    // An odd difference rounds down, which leaves the spare sample on the right and bottom: padded
    // 5 and step 2 give a margin of 1 before the kept centre and 2 after it.
    margin = (padded - step) / 2;
    // Rounded up so that a partial tile covers the remainder. An image of 1000 x 800 with step 400
    // gives 3 columns and 2 rows.
    rows = static_cast<int>(std::ceil(static_cast<float>(height) / static_cast<float>(step)));
    columns = static_cast<int>(std::ceil(static_cast<float>(width) / static_cast<float>(step)));
    // Tiles per percent, kept as a fraction: 6 tiles give 0.06, so the tile with index 3 reports 3
    // / 0.06 = 50.
    progressStep = static_cast<float>(columns * rows) / 100.0f;
  }
};

// Scales a network output up by factor with bilinear interpolation into upscaled; false when
// the block cannot be had.
bool upscaleOutput(const image_template<float>& output, int factor,
                   image_template<float>& upscaled) {
  const int width = output.width * factor;
  const int height = output.height * factor;
  const int channels = output.channels;
  // The block belongs to upscaled from here on, and the sizes are filled in only once it exists.
  // Both callers pass the image of a ScopedImage, which releases it.
  upscaled.data = allocateImageBlock(width, height, channels);
  if (upscaled.data == nullptr) return false;
  upscaled.width = width;
  upscaled.height = height;
  upscaled.channels = channels;
  imageUpscaleBilinear(output.data, upscaled.data, output.width, output.height, width, height,
                       channels);
  return true;
}

// Takes the residual of the non-destructive downscale (p x p samples of C channels) back out of
// the first p x p samples of the upscaled output (rows of outputWidth samples of c channels);
// only the channels both have.
void subtractResidual(float* upscaled, int outputWidth, int c, const float* residual, int p,
                      int C) {
  // A model may return fewer or more channels than it was given. With C = 3 and c = 1 only the
  // first channel is corrected, and output channels past C stay as they are.
  const int shared = std::min(c, C);
  for (int y = 0; y < p; ++y) {
    for (int x = 0; x < p; ++x) {
      // The two blocks have different row lengths: the output steps by outputWidth, which may
      // exceed p, and the residual by p.
      float* out = upscaled + (static_cast<size_t>(y) * outputWidth + x) * c;
      const float* res = residual + (static_cast<size_t>(y) * p + x) * C;
      for (int k = 0; k < shared; ++k) out[k] -= res[k];
    }
  }
}

// Fills a p x p tile from the image region at (left, top), repeating the edge samples outside it.
template <typename Fill>
void fillTile(int padded, int left, int top, int width, int height, Fill fill) {
  for (int r = 0; r < padded; ++r) {
    // Clamping needs a height and width of at least 1, which holds because a grid with a tile has
    // both. With top = -56, rows 0 to 56 of the tile all read image row 0.
    const int y = std::clamp(top + r, 0, height - 1);
    for (int c = 0; c < padded; ++c) {
      const int x = std::clamp(left + c, 0, width - 1);
      // Both indices count pixels, not samples. The caller's fill multiplies each by the channel
      // count of its own buffer, so source and tile may differ in channels.
      fill(static_cast<size_t>(r) * padded + c, static_cast<size_t>(y) * width + x);
    }
  }
}

// The float form of fillTile: the part of each tile row that lies inside the image is one block
// copy; only the columns beyond the left and right edges repeat the edge pixel one by one.
void fillFloatTile(float* tile, const float* image, int padded, int left, int top, int width,
                   int height, int channels) {
  const size_t pixel = sizeof(float) * static_cast<size_t>(channels);
  const size_t stride = static_cast<size_t>(channels);
  using Wide = long long;  // positions beyond the image may leave the int range
  // First tile column inside the image, and the first one past its right edge.
  const int inside = static_cast<int>(std::clamp<Wide>(-Wide{left}, 0, padded));
  // The lower bound inside keeps beyond from falling below it, so the copied length cannot go
  // negative and wrap when it is cast to size_t.
  const int beyond = static_cast<int>(std::clamp<Wide>(Wide{width} - left, inside, padded));
  for (int r = 0; r < padded; ++r) {
    const int y = static_cast<int>(std::clamp<Wide>(Wide{top} + r, 0, height - 1));
    const float* row = image + static_cast<size_t>(y) * width * stride;
    float* out = tile + static_cast<size_t>(r) * padded * stride;
    for (int c = 0; c < inside; ++c) std::memcpy(out + c * stride, row, pixel);
    // When this holds, left + inside is at least 0: inside has then made up for a negative left in
    // full, so the cast of the source column is valid.
    if (beyond > inside)
      std::memcpy(out + inside * stride, row + static_cast<size_t>(left + inside) * stride,
                  pixel * static_cast<size_t>(beyond - inside));
    const float* last = row + static_cast<size_t>(width - 1) * stride;
    for (int c = beyond; c < padded; ++c) std::memcpy(out + c * stride, last, pixel);
  }
}

}  // namespace

// The way out of a float run that fails or is cancelled after enterCount was raised. It lowers the
// count once and drops the partly filled result, so a caller gets a whole image or an empty one.
// Calling it before the increment would unbalance the count.
image_template<float> Varnetic::endTiledRun() {
  --enterCount;
  releaseImage(result_);
  return image_template<float>();
}

image_template<float> Varnetic::predictByTilesImageFloat(image_template<float> image, int tileSize,
                                                         int step, int downscale,
                                                         TileProgressCallback callback,
                                                         void* context) {
  log("*predictByTilesImageFloat start");
  // The test comes before the increment, so a refused call leaves the count alone. A callback that
  // starts another float tiled run lands here, because the outer run still holds the count.
  if (enterCount > 0) throw VarneticException();
  if (modelLogic_ == nullptr) {
    releaseImage(result_);
    return image_template<float>();
  }
  ++enterCount;
  // A step above the tile size would make the margin negative and the kept centre larger than the
  // tile, and a step of 0 would divide by zero in the grid.
  if (tileSize < step || step < 1 || downscale == 0) {
    appendError("Varnetic error - invalid tile size, step or downscale factor");
    return endTiledRun();
  }
  const int W = image.width;
  const int H = image.height;
  const int C = image.channels;
  const TileGrid grid(W, H, tileSize, step, downscale);
  const int d = grid.factor;
  const int s = grid.step;
  const int p = grid.padded;
  const int m = grid.margin;
  // An image without rows or columns passes without samples, since no tile would read them.
  if (grid.rows > 0 && grid.columns > 0 && (image.data == nullptr || C < 1)) {
    appendError("Varnetic error - the input image has no samples");
    return endTiledRun();
  }

  try {
    Block tile;
    for (int j = 0; j < grid.rows; ++j) {
      for (int i = 0; i < grid.columns; ++i) {
        const int x0 = i * s;
        const int y0 = j * s;
        // One block serves all tiles, as each has the same p x p x C size. It is allocated at the
        // first tile, so an empty grid allocates nothing.
        if (!tile) {
          tile.reset(allocateImageBlock(p, p, C));
          if (!tile) {
            appendError(
                "Not enough RAM to process the image. Please try to downscale the image or add "
                "more RAM\n");
            log("Not enough RAM to process the image. Please try to downscale the image or add "
                "more ram");
            return endTiledRun();
          }
        }
        // Asked before each tile, starting at 0 percent. A true answer cancels the run, and the
        // tiles already placed are dropped with the result.
        if (callback != nullptr &&
            callback(context, static_cast<float>(j * grid.columns + i) / grid.progressStep)) {
          return endTiledRun();
        }
        // Shifting the origin by the margin puts image sample (x0, y0) at (m, m) of the tile,
        // which is where the centre copy below starts reading.
        fillFloatTile(tile.get(), image.data, p, x0 - m, y0 - m, W, H, C);
        // A view of the tile block, which stays owned by tile. It must not be put into a
        // ScopedImage, or the block would be released twice.
        const image_template<float> tileImage(p, p, C, tile.get());

        // Model input of P x P samples.
        ScopedImage low, residual;
        const float* input = tile.get();
        if (d >= 2) {
          // A negative factor also produces a residual at full tile size, which is taken out again
          // after the output has been scaled up. A positive factor shrinks without keeping one.
          if (downscale < 0) {
            if (!imageNonDestructiveDownscale(tileImage, d, low.image, residual.image)) {
              appendError(kRescaleFailed);
              return endTiledRun();
            }
          } else {
            low.image.data = allocateImageBlock(tileSize, tileSize, C);
            if (low.image.data == nullptr) {
              appendError(kRescaleFailed);
              return endTiledRun();
            }
            low.image.width = low.image.height = tileSize;
            low.image.channels = C;
            imageDownscaleIntegral(tileImage, low.image, d);
          }
          input = low.image.data;
        }

        // Tiles have the same size and, without shrinking, the same buffer address, so the backend
        // is told before each run that its input is new.
        modelLogic_->invalidateCache();
        log("*** Processing tile " + std::to_string(i) + "x" + std::to_string(j));
        image_template<float> output;
        // The inner handler lets the error text name runModel. It returns directly, so the outer
        // handlers do not run and the count is lowered just once.
        try {
          // The output is not released here. It is read only within this pass of the loop, before
          // the next runModel call.
          output = modelLogic_->runModel(input, static_cast<unsigned>(tileSize),
                                         static_cast<unsigned>(tileSize), static_cast<unsigned>(C));
        } catch (const std::exception& e) {
          appendError(std::string("Exception in runModel ") + e.what());
          log("PredictByTilesImageFloat exception! Quitting");
          return endTiledRun();
        }
        // With d >= 2 input points into this block and must not be read after this line. Releasing
        // it now frees the memory before the larger upscaled block is allocated.
        releaseImage(low.image);
        if (output.channels == 0 || output.data == nullptr) {
          appendError("\nModel returned 0 channels\n");
          log("PredictByTilesImageFloat Model returned 0 channels");
          return endTiledRun();
        }
        const int c = output.channels;
        // The centre copy reads p x p samples; a smaller output cannot be placed.
        if (output.width * (d >= 2 ? d : 1) < p || output.height * (d >= 2 ? d : 1) < p) {
          appendError("Varnetic error - the model output is smaller than its input");
          return endTiledRun();
        }

        ScopedImage upscaled;
        const float* tileOutput = output.data;
        int outputWidth = output.width;
        if (d >= 2) {
          outputWidth = output.width * d;
          if (!upscaleOutput(output, d, upscaled.image)) {
            appendError(kRescaleFailed);
            return endTiledRun();
          }
          // The residual has p x p samples, so it can be subtracted only once the output is back
          // at that scale.
          if (downscale < 0) {
            subtractResidual(upscaled.image.data, outputWidth, c, residual.image.data, p, C);
            releaseImage(residual.image);
          }
          tileOutput = upscaled.image.data;
        }

        // The channel count is known only after the first model run, so the result is allocated
        // here. A block of the same shape is reused, also from an earlier run, whose returned
        // image is then overwritten unless takeImage took it.
        if (result_.width != W || result_.height != H || result_.channels != c ||
            result_.data == nullptr) {
          releaseImage(result_);
          result_.data = allocateImageBlock(W, H, c);
          if (result_.data == nullptr) {
            appendError("Not enough RAM during AI inference");
            return endTiledRun();
          }
          result_.width = W;
          result_.height = H;
          result_.channels = c;
        }

        // Kept centres lie side by side without overlap, and the last column and row are cut at
        // the image edge. With W = 1000 and s = 400 the third tile starts at 800 and gives 200
        // columns.
        const int cw = std::min(s, W - x0);
        const int ch = std::min(s, H - y0);
        // Rows are copied one at a time because source and target differ in row length:
        // outputWidth in the tile, W in the result.
        for (int r = 0; r < ch; ++r) {
          std::memcpy(result_.data + (static_cast<size_t>(y0 + r) * W + x0) * c,
                      tileOutput + (static_cast<size_t>(m + r) * outputWidth + m) * c,
                      sizeof(float) * static_cast<size_t>(cw) * c);
        }
      }
    }
    tile.reset();

    // The answer is ignored, as there is nothing left to cancel. An exception thrown here still
    // ends the run and drops the result.
    if (callback != nullptr) callback(context, 100.0f);
    // Counts finished runs, not tiles; cancelled and failed runs do not reach this line.
    ++tilesSplit_;
    setToReg("Varnetic", "tilessplit", std::to_string(tilesSplit_));
    setToReg("Varnetic", "Device",
             modelLogic_->getNNEngineInformation(modelName_.c_str(), nullptr));
    if (result_.data != nullptr && result_.sampleCount() > 0)
      log("PredictByTilesImageFloat Done, returning " + std::to_string(result_.data[0]));
    else
      log("PredictByTilesImageFloat Done, returning an empty result");
  } catch (const std::exception& e) {
    const std::string text = std::string("Exception in predictByTilesImageFloat: ") + e.what();
    appendError(text);
    log(text);
    // Without this the raised count would stay, and each later float tiled run would throw
    // VarneticException.
    return endTiledRun();
  } catch (...) {
    const std::string text = "Exception in predictByTilesImageFloat: unknown exception";
    appendError(text);
    log(text);
    return endTiledRun();
  }
  // Success lowers the count without releasing the result. The returned image shares its block
  // with result_, so the caller must not release it unless it takes it over with takeImage.
  --enterCount;
  return result_;
}

float* Varnetic::predictByTilesFloat(const float* data, unsigned width, unsigned height,
                                     unsigned channels, int tileSize, int step, int downscale,
                                     TileProgressCallback callback, void* context) {
  // The cast only fits the type of image_template; the run reads these samples and does not write
  // them. The returned pointer belongs to result_ and is null after a failure.
  image_template<float> image(static_cast<int>(width), static_cast<int>(height),
                              static_cast<int>(channels), const_cast<float*>(data));
  return predictByTilesImageFloat(image, tileSize, step, downscale, callback, context).data;
}

// The byte form of the tiled run. It follows the same steps as the float form but leaves
// enterCount and result_ alone, and its result stays owned by the object in byteResult_. The input
// has three bytes per pixel whatever channels says; channels is what the model gets.
unsigned char* Varnetic::predictByTiles(const unsigned char* data, unsigned width, unsigned height,
                                        unsigned channels, int tileSize, int step, bool classMap,
                                        float inputScale, float outputScale, int downscale,
                                        TileProgressCallback callback, void* context) {
  if (modelLogic_ == nullptr) return nullptr;
  if (tileSize < step || step < 1 || downscale == 0 || channels < 1) {
    appendError("Varnetic error - invalid tile size, step, channels or downscale factor");
    return nullptr;
  }
  const int W = static_cast<int>(width);
  const int H = static_cast<int>(height);
  const int C = static_cast<int>(channels);
  const TileGrid grid(W, H, tileSize, step, downscale);
  const int d = grid.factor;
  const int s = grid.step;
  const int p = grid.padded;
  const int m = grid.margin;
  if (grid.rows > 0 && grid.columns > 0 && data == nullptr) {
    appendError("Varnetic error - the input image has no samples");
    return nullptr;
  }
  // Channels beyond red, green and blue are zero; with fewer, the first ones are filled.
  const int filled = std::min(C, 3);

  Block tile;
  for (int j = 0; j < grid.rows; ++j) {
    for (int i = 0; i < grid.columns; ++i) {
      const int x0 = i * s;
      const int y0 = j * s;
      // Exceptions from the callback reach the caller; the buffers are scoped.
      if (callback != nullptr &&
          callback(context, static_cast<float>(j * grid.columns + i) / grid.progressStep))
        return nullptr;
      if (!tile) {
        tile.reset(allocateImageBlock(p, p, C));
        if (!tile) return nullptr;
        // Clearing once is enough: the fill below writes only the first channels of each pixel, so
        // the others stay zero for all tiles.
        std::fill(tile.get(), tile.get() + static_cast<size_t>(p) * p * C, 0.0f);
      }
      fillTile(p, x0 - m, y0 - m, W, H, [&](size_t to, size_t from) {
        // The tile steps by C samples and the source by 3 bytes. With inputScale 1/255, a byte of
        // 255 becomes 1.0.
        for (int k = 0; k < filled; ++k) tile[to * C + k] = data[from * 3 + k] * inputScale;
      });
      const image_template<float> tileImage(p, p, C, tile.get());

      ScopedImage low, residual;
      const float* input = tile.get();
      if (d >= 2) {
        if (downscale < 0) {
          if (!imageNonDestructiveDownscale(tileImage, d, low.image, residual.image)) {
            appendError(kRescaleFailed);
            return nullptr;
          }
        } else {
          low.image.data = allocateImageBlock(tileSize, tileSize, C);
          if (low.image.data == nullptr) {
            appendError(kRescaleFailed);
            return nullptr;
          }
          low.image.width = low.image.height = tileSize;
          low.image.channels = C;
          imageDownscaleIntegral(tileImage, low.image, d);
        }
        input = low.image.data;
      }

      image_template<float> output;
      try {
        if (!modelLogic_->isLoaded()) {
          appendError("Varnetic error: model not loaded, can't predict");
          return nullptr;
        }
        modelLogic_->invalidateCache();
      } catch (const std::exception& e) {
        appendError(std::string("Exception in processing tile: ") + e.what());
        return nullptr;
      }
      try {
        output = modelLogic_->runModel(input, static_cast<unsigned>(tileSize),
                                       static_cast<unsigned>(tileSize), channels);
      } catch (const std::exception& e) {
        appendError(std::string("Exception in modelLogic.runModel: ") + e.what());
        return nullptr;
      }
      if (output.channels == 0 || output.data == nullptr) return nullptr;
      const int c = output.channels;
      if (output.width * (d >= 2 ? d : 1) < p || output.height * (d >= 2 ? d : 1) < p) {
        appendError("Varnetic error - the model output is smaller than its input");
        return nullptr;
      }

      ScopedImage upscaled;
      const float* tileOutput = output.data;
      int outputWidth = output.width;
      if (d >= 2) {
        outputWidth = output.width * d;
        if (!upscaleOutput(output, d, upscaled.image)) {
          appendError(kRescaleFailed);
          return nullptr;
        }
        if (downscale < 0) {
          subtractResidual(upscaled.image.data, outputWidth, c, residual.image.data, p, C);
        }
        tileOutput = upscaled.image.data;
      }

      // Bytes of the p x p tile output.
      const int resultChannels = classMap ? 1 : c;
      std::unique_ptr<unsigned char[]> bytes(
          new (std::nothrow) unsigned char[static_cast<size_t>(p) * p * resultChannels]);
      if (!bytes) {
        appendError(classMap ? "VArnetic error: failed to allocate RAM buffer for argmax"
                             : "VArnetic error: failed to allocate RAM buffer for bitdepth "
                               "conversion");
        return nullptr;
      }
      for (int y = 0; y < p; ++y) {
        for (int x = 0; x < p; ++x) {
          const float* v = tileOutput + (static_cast<size_t>(y) * outputWidth + x) * c;
          unsigned char* b = bytes.get() + (static_cast<size_t>(y) * p + x) * resultChannels;
          if (classMap) {
            int best = 0;
            // The strict comparison gives a tie to the lowest class: scores 0.2, 0.7, 0.7 give 1.
            // The byte can hold class numbers up to 255.
            for (int k = 1; k < c; ++k)
              if (v[k] > v[best]) best = k;
            b[0] = static_cast<unsigned char>(best);
          } else {
            for (int k = 0; k < c; ++k) {
              // Adding 0.5 before truncation rounds positive values to the nearest: 0.5 with
              // outputScale 255 gives 127.5, then 128.
              const float scaled = std::trunc(v[k] * outputScale + 0.5f);
              // The clamp must come before the cast, because converting a float outside the byte
              // range is undefined. 306 becomes 255 and -25 becomes 0. With the arguments in this
              // order a NaN also becomes 0.
              b[k] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, scaled)));
            }
          }
        }
      }

      if (byteResultWidth_ != W || byteResultHeight_ != H ||
          byteResultChannels_ != resultChannels || byteResult_ == nullptr) {
        delete[] byteResult_;
        // Zeroed before the allocation, so that a failure leaves no stored size that claims a
        // block.
        byteResultWidth_ = byteResultHeight_ = byteResultChannels_ = 0;
        byteResult_ =
            new (std::nothrow) unsigned char[(static_cast<size_t>(W) * H + 1) * resultChannels];
        if (byteResult_ == nullptr) return nullptr;
        byteResultWidth_ = W;
        byteResultHeight_ = H;
        byteResultChannels_ = resultChannels;
      }
      const int cw = std::min(s, W - x0);
      const int ch = std::min(s, H - y0);
      // The bytes were packed to rows of p pixels above, so the source steps by p here and not by
      // outputWidth.
      for (int r = 0; r < ch; ++r) {
        std::memcpy(byteResult_ + (static_cast<size_t>(y0 + r) * W + x0) * resultChannels,
                    bytes.get() + (static_cast<size_t>(m + r) * p + m) * resultChannels,
                    static_cast<size_t>(cw) * resultChannels);
      }
    }
  }
  if (callback != nullptr) callback(context, 100.0f);
  return byteResult_;
}
