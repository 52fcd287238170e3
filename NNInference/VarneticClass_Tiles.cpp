// Varnetic's tiled runs: the image is cut into square tiles with a margin, each tile is run
// through the model at a fixed size (shrunk first by the factor) and the kept centres are
// assembled into a result of the image's full size. The float and the byte run share one tile
// pipeline (runTilePipeline); what they do differently is spelled out in a TileRun each.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "NNInference/DetailMend.h"
#include "NNInference/ImageScaling.h"
#include "NNInference/ModelLogic.h"
#include "NNInference/VarneticClass.h"
#include "platform/ParallelRows.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace {

constexpr const char* kRescaleFailed = "Varnetic error - failed to allocate memory for rescaling";
constexpr const char* kOutputTooSmall =
    "Varnetic error - the model output is smaller than its input";

// A float block released when it goes out of scope.
using Block = std::unique_ptr<float[]>;

// An image whose block is released when it goes out of scope.
struct ScopedImage {
  image_template<float> image;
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
    factor = std::abs(downscale);
    const int scale = factor < 1 ? 1 : factor;
    step = tileStep * scale;
    padded = tileSize * scale;
    margin = (padded - step) / 2;
    rows = static_cast<int>(std::ceil(static_cast<float>(height) / static_cast<float>(step)));
    columns = static_cast<int>(std::ceil(static_cast<float>(width) / static_cast<float>(step)));
    progressStep = static_cast<float>(columns * rows) / 100.0f;
  }
};

// The output of one tile at the image's scale: p x p pixels of `channels` samples in rows of
// `stride` pixels; its kept centre starts at (margin, margin).
struct TileOutput {
  const float* samples;
  int stride;
  int channels;
  int margin;
};

// Where a tile's kept centre goes in the result: its top-left pixel and its size, cut at the
// image's right and bottom edges.
struct TileCentre {
  int x;
  int y;
  int width;
  int height;
};

// One tiled run: the image and the grid it asks for, and what the run does differently from the
// other (the members after the constructor's); the steps they share are runTilePipeline.
struct TileRun {
  TileRun(int width, int height, int channels, int tileSize, int step, int downscale,
          TileProgressCallback callback, void* context)
      : width(width),
        height(height),
        channels(channels),
        tileSize(tileSize),
        downscale(downscale),
        grid(width, height, tileSize, step, downscale),
        callback(callback),
        context(context) {}

  int width, height;  // W, H: the image
  int channels;       // C: of the tile and of the model input
  int tileSize;       // P: the model's input side
  int downscale;      // D: |D| the factor, negative non-destructive, below 2 none
  TileGrid grid;      // from P, the step T (the kept centre, in the model's samples) and D
  TileProgressCallback callback;
  void* context;

  // The byte run asks the callback before it has a tile buffer, the float run after.
  bool progressBeforeTileBuffer = false;
  // The byte run refuses a backend without a model before each tile's run.
  bool checkModelLoaded = false;
  // Writes the p x p tile whose top-left image pixel is (left, top); positions beyond the image
  // read it mirrored (the float run) or repeat its edge pixels (the byte run).
  std::function<void(float* tile, int left, int top)> fillTile;
  // Keeps a tile's centre in the run's result; false ends the run (the step reported why).
  std::function<bool(const TileOutput& output, const TileCentre& centre)> keepCentre;
  // The outline mend's form for a negative factor, or none (the byte run).
  const DetailMend* mend = nullptr;
  // The float run's log ("*** Processing tile" lines); none for the byte run.
  std::function<void(const std::string& text)> log;
};

// How a tiled run ended.
enum class TilesEnd {
  done,             // every tile kept
  stopped,          // the callback asked to stop
  noTileBuffer,     // the tile buffer could not be allocated
  noRescaleBuffer,  // a reduced tile, its residual or an enlarged output could not be allocated
  modelNotLoaded,   // the backend holds no model (byte run)
  backendThrew,     // the backend's load check or cache invalidation threw (message)
  modelThrew,       // the model run threw (message)
  emptyOutput,      // the model returned no channels or no samples
  outputTooSmall,   // the model's output is smaller than its input
  centreNotKept,    // the run's keepCentre step failed
};

struct TilesOutcome {
  TilesEnd end;
  std::string message;  // of the exception, for backendThrew and modelThrew
};

// Reduces the p x p tile by the factor d for the model: non-destructively (D < 0, the tile's
// block then holds the residual that the reduction removed) or as the plain box mean (D > 0).
// low keeps its block from tile to tile.
bool reduceTile(image_template<float>& tile, int d, int downscale, int tileSize,
                image_template<float>& low) {
  if (downscale < 0) return imageNonDestructiveDownscaleInPlace(tile, d, low);
  if (!reshapeImage(low, tileSize, tileSize, tile.channels)) return false;
  imageDownscaleIntegral(tile, low, d);
  return true;
}

// Enlarges a model output by the factor d with bilinear interpolation into enlarged; with a
// residual (p x p samples of its own channel count), takes it back out on the channels both
// have, which adds the detail the reduction removed, under the outline mend when a form is given
// (NNInference/DetailMend.h: low is the model's input, the reduced tile). enlarged keeps its block
// from tile to tile. False when a block cannot be had.
bool enlargeOutput(const image_template<float>& output, int d,
                   const image_template<float>* residual, const DetailMend* mend,
                   const image_template<float>& low, image_template<float>& enlarged) {
  const int width = output.width * d;
  const int height = output.height * d;
  const int c = output.channels;
  if (!reshapeImage(enlarged, width, height, c)) return false;
  imageUpscaleBilinear(output.data, enlarged.data, output.width, output.height, width, height, c);
  if (residual == nullptr) return true;
  return takeOutResidual(enlarged, *residual, d, mend, low, output);
}

// Copies the kept centre of a tile (rows of tileStride pixels, starting at (margin, margin)) into
// the result (rows of resultWidth pixels); both have `channels` samples per pixel.
template <typename Sample>
void copyCentre(const Sample* tile, int tileStride, int margin, Sample* result, int resultWidth,
                int channels, const TileCentre& centre) {
  forEachRowBand(centre.height, [&](int first, int end) {
    for (int r = first; r < end; ++r) {
      std::memcpy(result + (static_cast<size_t>(centre.y + r) * resultWidth + centre.x) * channels,
                  tile + (static_cast<size_t>(margin + r) * tileStride + margin) * channels,
                  sizeof(Sample) * static_cast<size_t>(centre.width) * channels);
    }
  });
}

// The one tile pipeline, tile rows from the top and tiles left to right within a row: report
// progress, fill the tile, reduce it, run the model, enlarge its output with the residual added
// back, and hand the result to the run's keepCentre. Exceptions of the callback, of fillTile and
// of keepCentre reach the caller.
TilesOutcome runTilePipeline(ModelLogic& model, const TileRun& run) {
  const TileGrid& grid = run.grid;
  const int d = grid.factor;
  const int p = grid.padded;
  const int P = run.tileSize;
  const int C = run.channels;
  Block tile;
  // The reduced tile and the enlarged output keep their blocks from tile to tile: every tile
  // needs the same sizes, and a fresh block would be faulted in again. The tile's own block holds
  // the residual of a non-destructive reduction until the output is enlarged.
  ScopedImage low, enlarged;
  const auto haveTile = [&] {
    if (!tile) tile.reset(allocateImageBlock(p, p, C));
    return tile != nullptr;
  };
  for (int j = 0; j < grid.rows; ++j) {
    for (int i = 0; i < grid.columns; ++i) {
      const int x0 = i * grid.step;
      const int y0 = j * grid.step;
      if (!run.progressBeforeTileBuffer && !haveTile()) return {TilesEnd::noTileBuffer, {}};
      if (run.callback != nullptr &&
          run.callback(run.context, static_cast<float>(j * grid.columns + i) / grid.progressStep))
        return {TilesEnd::stopped, {}};
      if (run.progressBeforeTileBuffer && !haveTile()) return {TilesEnd::noTileBuffer, {}};
      run.fillTile(tile.get(), x0 - grid.margin, y0 - grid.margin);

      // Reduce: the model's input of P x P samples.
      const float* input = tile.get();
      image_template<float> residual(p, p, C, tile.get());
      if (d >= 2) {
        if (!reduceTile(residual, d, run.downscale, P, low.image))
          return {TilesEnd::noRescaleBuffer, {}};
        input = low.image.data;
      }

      // Run.
      try {
        if (run.checkModelLoaded && !model.isLoaded()) return {TilesEnd::modelNotLoaded, {}};
        model.invalidateCache();  // every layer is recomputed for the new tile
      } catch (const std::exception& e) {
        return {TilesEnd::backendThrew, e.what()};
      }
      if (run.log) run.log("*** Processing tile " + std::to_string(i) + "x" + std::to_string(j));
      image_template<float> output;
      try {
        output = model.runModel(input, static_cast<unsigned>(P), static_cast<unsigned>(P),
                                static_cast<unsigned>(C));
      } catch (const std::exception& e) {
        return {TilesEnd::modelThrew, e.what()};
      }
      if (output.channels == 0 || output.data == nullptr) return {TilesEnd::emptyOutput, {}};
      // The centre copy reads p x p samples; a smaller output cannot be placed.
      const int scale = d >= 2 ? d : 1;
      if (output.width * scale < p || output.height * scale < p)
        return {TilesEnd::outputTooSmall, {}};

      // Enlarge, with the residual added back when the reduction kept one.
      TileOutput tileOutput{output.data, output.width, output.channels, grid.margin};
      if (d >= 2) {
        if (!enlargeOutput(output, d, run.downscale < 0 ? &residual : nullptr, run.mend, low.image,
                           enlarged.image))
          return {TilesEnd::noRescaleBuffer, {}};
        tileOutput = {enlarged.image.data, enlarged.image.width, enlarged.image.channels,
                      grid.margin};
      }

      // Keep the centre.
      const TileCentre centre{x0, y0, std::min(grid.step, run.width - x0),
                              std::min(grid.step, run.height - y0)};
      if (!run.keepCentre(tileOutput, centre)) return {TilesEnd::centreNotKept, {}};
    }
  }
  return {TilesEnd::done, {}};
}

// The model sees every sample within the largest magnitude of a half-float image, and a NaN as
// 0: an infinite, NaN or astronomically large sample of a float photograph would otherwise
// overflow the convolutions and spread NaN over the pixels around it. Samples of any real
// photograph, bright high-dynamic-range ones included, pass unchanged.
void limitForModel(float* samples, size_t count) {
  constexpr float kLargest = 65504.0f;
  for (size_t i = 0; i < count; ++i) {
    const float v = samples[i];
    samples[i] = std::isnan(v) ? 0.0f : std::min(std::max(v, -kLargest), kLargest);
  }
}

// The image position that a tile position beyond the image's edge reads: the image mirrored
// about that edge (the edge pixel once, then the pixels inside it), kept within [first, last], the
// part of the image the tile covers. Repeating the edge pixel instead would stretch a speck that
// touches the edge into a bar across the whole margin, which the network keeps as a line. Kept
// within the tile's own part of the image, a tile reads no pixel that a tile without the mirror
// would not (the composed run hands finished regions on while later tiles run).
int mirroredIndex(long long position, int size, int first, int last) {
  const long long mirrored = position < 0 ? -position - 1 : 2LL * size - 1 - position;
  return static_cast<int>(std::clamp<long long>(mirrored, first, last));
}

// Fills a float tile: the part of each tile row that lies inside the image is one block copy;
// only the columns beyond the left and right edges are read one by one, mirrored.
void fillFloatTile(float* tile, const float* image, int padded, int left, int top, int width,
                   int height, int channels) {
  const size_t pixel = sizeof(float) * static_cast<size_t>(channels);
  const size_t stride = static_cast<size_t>(channels);
  using Wide = long long;  // positions beyond the image may leave the int range
  // First tile column inside the image, and the first one past its right edge.
  const int inside = static_cast<int>(std::clamp<Wide>(-Wide{left}, 0, padded));
  const int beyond = static_cast<int>(std::clamp<Wide>(Wide{width} - left, inside, padded));
  // The image's columns and rows the tile covers.
  const int firstColumn = static_cast<int>(std::clamp<Wide>(left, 0, width - 1));
  const int lastColumn = static_cast<int>(std::clamp<Wide>(Wide{left} + padded - 1, 0, width - 1));
  const int firstRow = static_cast<int>(std::clamp<Wide>(top, 0, height - 1));
  const int lastRow = static_cast<int>(std::clamp<Wide>(Wide{top} + padded - 1, 0, height - 1));
  forEachRowBand(padded, [&](int first, int end) {
    for (int r = first; r < end; ++r) {
      const Wide position = Wide{top} + r;
      const int y = position >= 0 && position < height
                        ? static_cast<int>(position)
                        : mirroredIndex(position, height, firstRow, lastRow);
      const float* row = image + static_cast<size_t>(y) * width * stride;
      float* out = tile + static_cast<size_t>(r) * padded * stride;
      const auto mirrored = [&](int c) {
        const int x = mirroredIndex(Wide{left} + c, width, firstColumn, lastColumn);
        std::memcpy(out + c * stride, row + static_cast<size_t>(x) * stride, pixel);
      };
      for (int c = 0; c < inside; ++c) mirrored(c);
      if (beyond > inside)
        std::memcpy(out + inside * stride, row + static_cast<size_t>(left + inside) * stride,
                    pixel * static_cast<size_t>(beyond - inside));
      for (int c = beyond; c < padded; ++c) mirrored(c);
      limitForModel(out, static_cast<size_t>(padded) * stride);
    }
  });
}

// The composed run's keepCentre: hands each part of a tile's centre to the sink as soon as no later
// tile reads the image there. Tiles run in rows from the top, left to right; the tile right of a
// centre reads its last `margin` columns, the next tile row its last `margin` rows. So of each
// centre the part above and left of those strips goes at once; the right strip waits (copied,
// since the next tile's output takes the enlarged block) until the next tile has run, the bottom
// strip until the whole next tile row has. The bottom strips of one tile row gather in one block
// of margin rows across the image; two such blocks alternate (the row being run, the row before).
// The last column and the last row have no strips. Owned by the thread running the tiles.
class ComposedCentres {
 public:
  ComposedCentres(int width, int height, int margin, int step, const TileRegionSink& sink)
      : width_(width), height_(height), margin_(margin), step_(step), sink_(sink) {}

  bool keep(const TileOutput& output, const TileCentre& centre) {
    const int c = output.channels;
    if (!haveBlocks(c)) return false;
    const bool lastColumn = centre.x + centre.width >= width_;
    const bool lastRow = centre.y + centre.height >= height_;
    const int right = lastColumn ? 0 : std::min(margin_, centre.width);
    const int bottom = lastRow ? 0 : std::min(margin_, centre.height);
    // The previous tile's right strip: this tile, its last reader, has run.
    if (rightPending_ && !send(rightHold_.get(), margin_, c, rightRegion_)) return false;
    rightPending_ = false;
    // The centre's free part.
    const float* first =
        output.samples + (static_cast<size_t>(output.margin) * output.stride + output.margin) * c;
    if (!send(first, output.stride, c,
              {centre.x, centre.y, centre.width - right, centre.height - bottom}))
      return false;
    if (right > 0) {
      rightRegion_ = {centre.x + centre.width - right, centre.y, right, centre.height - bottom};
      copyRows(first + static_cast<size_t>(centre.width - right) * c, output.stride, c,
               rightHold_.get(), margin_, right, centre.height - bottom);
      rightPending_ = true;
    }
    if (bottom > 0) {
      float* to = bottomHold_[current_].get() + static_cast<size_t>(centre.x) * c;
      copyRows(first + static_cast<size_t>(centre.height - bottom) * output.stride * c,
               output.stride, c, to, width_, centre.width, bottom);
      bottomTop_[current_] = centre.y + centre.height - bottom;
      bottomRows_[current_] = bottom;
    }
    if (lastColumn) {
      // This tile row has run: the row before's bottom strips are read no more.
      const int before = 1 - current_;
      if (bottomRows_[before] > 0 && !send(bottomHold_[before].get(), width_, c,
                                           {0, bottomTop_[before], width_, bottomRows_[before]}))
        return false;
      bottomRows_[before] = 0;
      current_ = before;
    }
    return true;
  }

  bool outOfMemory() const { return outOfMemory_; }

 private:
  struct Region {
    int x, y, width, height;
  };

  bool haveBlocks(int c) {
    if (channels_ == c) return true;
    if (channels_ != 0) return false;  // every tile has the model's channel count
    channels_ = c;
    const int margin = std::max(margin_, 1);
    rightHold_.reset(allocateImageBlock(margin, step_, c));
    bottomHold_[0].reset(allocateImageBlock(width_, margin, c));
    bottomHold_[1].reset(allocateImageBlock(width_, margin, c));
    outOfMemory_ = !rightHold_ || !bottomHold_[0] || !bottomHold_[1];
    return !outOfMemory_;
  }

  bool send(const float* samples, int stride, int c, const Region& region) const {
    if (region.width <= 0 || region.height <= 0) return true;
    return sink_({samples, stride, c, region.x, region.y, region.width, region.height});
  }

  // rows x columns pixels of c samples from rows of fromStride pixels into rows of toStride.
  static void copyRows(const float* from, int fromStride, int c, float* to, int toStride,
                       int columns, int rows) {
    for (int r = 0; r < rows; ++r)
      std::memcpy(to + static_cast<size_t>(r) * toStride * c,
                  from + static_cast<size_t>(r) * fromStride * c,
                  sizeof(float) * static_cast<size_t>(columns) * c);
  }

  const int width_, height_, margin_, step_;
  const TileRegionSink& sink_;
  int channels_ = 0;
  bool outOfMemory_ = false;
  Block rightHold_;  // margin x step pixels
  Region rightRegion_{};
  bool rightPending_ = false;
  Block bottomHold_[2];  // margin rows of the image's width each
  int bottomTop_[2] = {0, 0};
  int bottomRows_[2] = {0, 0};
  int current_ = 0;  // the block of the tile row being run
};

}  // namespace

image_template<float> Varnetic::endTiledRun() {
  --enterCount;
  releaseImage(result_);
  return image_template<float>();
}

image_template<float> Varnetic::predictByTilesImageFloat(image_template<float> image, int tileSize,
                                                         int step, int downscale,
                                                         TileProgressCallback callback,
                                                         void* context) {
  if (!runFloatTiles(image, tileSize, step, downscale, callback, context, nullptr))
    return image_template<float>();
  return result_;
}

bool Varnetic::predictByTilesComposed(image_template<float> image, int tileSize, int step,
                                      int downscale, TileProgressCallback callback, void* context,
                                      const TileRegionSink& compose) {
  const bool done = runFloatTiles(image, tileSize, step, downscale, callback, context, &compose);
  releaseImage(result_);
  return done;
}

bool Varnetic::runFloatTiles(const image_template<float>& image, int tileSize, int step,
                             int downscale, TileProgressCallback callback, void* context,
                             const TileRegionSink* compose) {
  const auto fail = [this] {
    endTiledRun();
    return false;
  };
  log("*predictByTilesImageFloat start");
  if (enterCount > 0) throw VarneticException();
  if (modelLogic_ == nullptr) {
    releaseImage(result_);
    return false;
  }
  ++enterCount;
  if (tileSize < step || step < 1 || downscale == 0) {
    appendError("Varnetic error - invalid tile size, step or downscale factor");
    return fail();
  }
  const int W = image.width;
  const int H = image.height;
  const int C = image.channels;
  TileRun run(W, H, C, tileSize, step, downscale, callback, context);
  if (run.grid.rows > 0 && run.grid.columns > 0 && (image.data == nullptr || C < 1)) {
    appendError("Varnetic error - the input image has no samples");
    return fail();
  }
  if (compose != nullptr && run.grid.margin > run.grid.step) {
    appendError("Varnetic error - the tile margin is wider than the step");
    return fail();
  }
  run.fillTile = [&](float* tile, int left, int top) {
    fillFloatTile(tile, image.data, run.grid.padded, left, top, W, H, C);
  };
  std::unique_ptr<ComposedCentres> composed;
  if (compose != nullptr) {
    releaseImage(result_);
    composed = std::make_unique<ComposedCentres>(W, H, run.grid.margin, run.grid.step, *compose);
    run.keepCentre = [&](const TileOutput& output, const TileCentre& centre) {
      if (composed->keep(output, centre)) return true;
      if (composed->outOfMemory()) appendError("Not enough RAM during AI inference");
      return false;
    };
  } else {
    run.keepCentre = [&](const TileOutput& output, const TileCentre& centre) {
      const int c = output.channels;
      if (result_.width != W || result_.height != H || result_.channels != c ||
          result_.data == nullptr) {
        releaseImage(result_);
        result_.data = allocateImageBlock(W, H, c);
        if (result_.data == nullptr) {
          appendError("Not enough RAM during AI inference");
          return false;
        }
        result_.width = W;
        result_.height = H;
        result_.channels = c;
      }
      copyCentre(output.samples, output.stride, output.margin, result_.data, W, c, centre);
      return true;
    };
  }
  run.log = [this](const std::string& text) { log(text); };
  run.mend = detailMend_ ? &*detailMend_ : nullptr;
  const auto failWithException = [&](const std::string& what) {
    const std::string text = "Exception in predictByTilesImageFloat: " + what;
    appendError(text);
    log(text);
    return fail();
  };

  try {
    const TilesOutcome outcome = runTilePipeline(*modelLogic_, run);
    switch (outcome.end) {
      case TilesEnd::done:
        break;
      case TilesEnd::stopped:
      case TilesEnd::centreNotKept:
      case TilesEnd::modelNotLoaded:  // not checked by this run
        return fail();
      case TilesEnd::noTileBuffer:
        appendError(
            "Not enough RAM to process the image. Please try to downscale the image or add more "
            "RAM\n");
        log("Not enough RAM to process the image. Please try to downscale the image or add more "
            "ram");
        return fail();
      case TilesEnd::noRescaleBuffer:
        appendError(kRescaleFailed);
        return fail();
      case TilesEnd::backendThrew:
        return failWithException(outcome.message);
      case TilesEnd::modelThrew:
        appendError("Exception in runModel " + outcome.message);
        log("PredictByTilesImageFloat exception! Quitting");
        return fail();
      case TilesEnd::emptyOutput:
        appendError("\nModel returned 0 channels\n");
        log("PredictByTilesImageFloat Model returned 0 channels");
        return fail();
      case TilesEnd::outputTooSmall:
        appendError(kOutputTooSmall);
        return fail();
    }

    if (callback != nullptr) callback(context, 100.0f);
    ++tilesSplit_;
    setToReg(SettingSection::kFacade, SettingKey::kTiledRuns, std::to_string(tilesSplit_));
    setToReg(SettingSection::kFacade, SettingKey::kDevice,
             modelLogic_->getNNEngineInformation(modelName_.c_str(), nullptr));
    if (result_.data != nullptr && result_.sampleCount() > 0)
      log("PredictByTilesImageFloat Done, returning " + std::to_string(result_.data[0]));
    else
      log("PredictByTilesImageFloat Done, returning an empty result");
  } catch (const std::exception& e) {
    return failWithException(e.what());
  } catch (...) {
    return failWithException("unknown exception");
  }
  --enterCount;
  return true;
}

float* Varnetic::predictByTilesFloat(const float* data, unsigned width, unsigned height,
                                     unsigned channels, int tileSize, int step, int downscale,
                                     TileProgressCallback callback, void* context) {
  image_template<float> image(static_cast<int>(width), static_cast<int>(height),
                              static_cast<int>(channels), const_cast<float*>(data));
  return predictByTilesImageFloat(image, tileSize, step, downscale, callback, context).data;
}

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
  TileRun run(W, H, C, tileSize, step, downscale, callback, context);
  if (run.grid.rows > 0 && run.grid.columns > 0 && data == nullptr) {
    appendError("Varnetic error - the input image has no samples");
    return nullptr;
  }
  run.progressBeforeTileBuffer = true;
  run.checkModelLoaded = true;
  // Red, green and blue bytes scaled to floats; with fewer channels the first ones, with more
  // the rest zero.
  const int filled = std::min(C, 3);
  run.fillTile = [&](float* tile, int left, int top) {
    const int p = run.grid.padded;
    for (int r = 0; r < p; ++r) {
      const size_t y = static_cast<size_t>(std::clamp(top + r, 0, H - 1));
      for (int c = 0; c < p; ++c) {
        const size_t x = static_cast<size_t>(std::clamp(left + c, 0, W - 1));
        float* to = tile + (static_cast<size_t>(r) * p + c) * C;
        const unsigned char* from = data + (y * W + x) * 3;
        for (int k = 0; k < filled; ++k) to[k] = from[k] * inputScale;
        for (int k = filled; k < C; ++k) to[k] = 0.0f;
      }
    }
  };
  run.keepCentre = [&](const TileOutput& output, const TileCentre& centre) {
    // Bytes of the p x p tile output: the index of the largest channel (the first of equals),
    // or each sample scaled, rounded and limited to [0, 255].
    const int p = run.grid.padded;
    const int c = output.channels;
    const int resultChannels = classMap ? 1 : c;
    std::unique_ptr<unsigned char[]> bytes(
        new (std::nothrow) unsigned char[static_cast<size_t>(p) * p * resultChannels]);
    if (!bytes) {
      appendError(classMap ? "VArnetic error: failed to allocate RAM buffer for argmax"
                           : "VArnetic error: failed to allocate RAM buffer for bitdepth "
                             "conversion");
      return false;
    }
    for (int y = 0; y < p; ++y) {
      for (int x = 0; x < p; ++x) {
        const float* v = output.samples + (static_cast<size_t>(y) * output.stride + x) * c;
        unsigned char* b = bytes.get() + (static_cast<size_t>(y) * p + x) * resultChannels;
        if (classMap) {
          int best = 0;
          for (int k = 1; k < c; ++k)
            if (v[k] > v[best]) best = k;
          b[0] = static_cast<unsigned char>(best);
        } else {
          for (int k = 0; k < c; ++k) {
            const float scaled = std::trunc(v[k] * outputScale + 0.5f);
            b[k] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, scaled)));
          }
        }
      }
    }
    if (byteResultWidth_ != W || byteResultHeight_ != H || byteResultChannels_ != resultChannels ||
        byteResult_ == nullptr) {
      delete[] byteResult_;
      byteResultWidth_ = byteResultHeight_ = byteResultChannels_ = 0;
      byteResult_ =
          new (std::nothrow) unsigned char[(static_cast<size_t>(W) * H + 1) * resultChannels];
      if (byteResult_ == nullptr) return false;
      byteResultWidth_ = W;
      byteResultHeight_ = H;
      byteResultChannels_ = resultChannels;
    }
    copyCentre(bytes.get(), p, output.margin, byteResult_, W, resultChannels, centre);
    return true;
  };

  // Exceptions of the callback reach the caller.
  const TilesOutcome outcome = runTilePipeline(*modelLogic_, run);
  switch (outcome.end) {
    case TilesEnd::done:
      break;
    case TilesEnd::stopped:
    case TilesEnd::noTileBuffer:
    case TilesEnd::emptyOutput:  // the backend's text tells why
    case TilesEnd::centreNotKept:
      return nullptr;
    case TilesEnd::noRescaleBuffer:
      appendError(kRescaleFailed);
      return nullptr;
    case TilesEnd::modelNotLoaded:
      appendError("Varnetic error: model not loaded, can't predict");
      return nullptr;
    case TilesEnd::backendThrew:
      appendError("Exception in processing tile: " + outcome.message);
      return nullptr;
    case TilesEnd::modelThrew:
      appendError("Exception in modelLogic.runModel: " + outcome.message);
      return nullptr;
    case TilesEnd::outputTooSmall:
      appendError(kOutputTooSmall);
      return nullptr;
  }
  if (callback != nullptr) callback(context, 100.0f);
  return byteResult_;
}
