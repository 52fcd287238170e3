#pragma once
// The inference facade Varnetic: the one class through which the photo engine uses the network.
// One facade serves one model; it owns its backend (ModelLogicOpenCL) and the tiled runs'
// results, keeps its own error text and its settings (section "Varnetic", platform/SettingsKeys.h).
// Model handling, single runs and information are in VarneticClass.cpp, the tiled runs in
// VarneticClass_Tiles.cpp.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "NNInference/DetailMend.h"
#include "NNInference/image_template.h"

class ModelLogic;

// Selects the inference backend of a facade; 3 is the OpenCL backend, the only one there is.
enum ModelSystem : int32_t { MODEL_SYSTEM_NONE = 0, MODEL_SYSTEM_OPENCL = 3 };

// Progress of a tiled run: the context handed back unchanged and the share of tiles started so
// far in percent (0 towards 100, then exactly 100 once at the end). Returning true stops the run.
using TileProgressCallback = bool (*)(void* context, float progress);

// A part of a tiled run's result: the pixels [x, x + width) x [y, y + height) of the image, whose
// samples start at `samples` in rows of `stride` pixels of `channels` samples each.
struct TileRegion {
  const float* samples;
  int stride;
  int channels;
  int x;
  int y;
  int width;
  int height;
};
// Takes one region of a composed tiled run; false ends the run (the sink says why to its caller).
using TileRegionSink = std::function<bool(const TileRegion& region)>;

// Thrown by the float tiled runs when one is entered while another is in progress.
class VarneticException : public std::exception {
 public:
  const char* what() const noexcept override;
};

// The inference facade: one object per network model. Owns the backend, runs the model once or
// tile by tile, keeps the tiled runs' results and gathers error text for the caller.
class Varnetic {
 public:
  Varnetic(int deviceIndex, std::string modelName, ModelSystem system);
  // Takes over a backend the caller made (hosts with a backend of their own, tests); null
  // behaves like a system without a backend.
  explicit Varnetic(ModelLogic* backend);
  ~Varnetic();
  Varnetic(const Varnetic&) = delete;
  Varnetic& operator=(const Varnetic&) = delete;

  // Model handling. The bytes are not copied: keep them alive while the model is loaded.
  bool loadModel(const char* data, unsigned size, const char* text1, const char* text2);
  bool modelLoaded();
  void deallocate();
  void deallocateModel();
  void invalidateCache();
  // Starts building what a run at this input size needs (the model's program) on a thread of its
  // own: the first run at that size waits for it instead of building it then. Callers start it
  // as soon as the model and the size are known, so the build overlaps loading the photograph.
  void prepareModel(unsigned width, unsigned height, unsigned channels);

  // Single runs; the returned samples belong to the engine and stay valid until its next run.
  // predict returns a new block of width x height x output-channels bytes, freed with delete[].
  unsigned char* predict(const float* data, unsigned width, unsigned height, unsigned channels,
                         bool flag);
  float* predictFloat(const float* data, unsigned width, unsigned height, unsigned channels,
                      bool unused, bool invalidate);
  image_template<float> predictImageFloat(image_template<float> image, bool unused,
                                          bool invalidate);
  float* predict2InputsFloat(const float* first, const float* second, unsigned width,
                             unsigned height, unsigned channels);
  float* predict3InputsFloat(image_template<float> first, image_template<float> second,
                             image_template<float> third);
  float* predictFloatAsync(const float* data, unsigned width, unsigned height, unsigned channels,
                           bool& done);

  // Tiled runs over an image of any size. tileSize is the model's input side, step the kept
  // centre of each tile, downscale the factor (negative: non-destructive, positive: plain).
  // The result block stays owned by the facade.
  image_template<float> predictByTilesImageFloat(image_template<float> image, int tileSize,
                                                 int step, int downscale,
                                                 TileProgressCallback callback, void* context);
  // The same run without a whole result: each pixel of the result goes to compose once, as soon
  // as no later tile reads the image's pixels there, so compose may write its output over the
  // image in that region. A tile's centre goes at once where no neighbour still reads it; its
  // right and bottom strips (the tile margin wide) wait in blocks of their own until the tiles
  // that read them have run. The result's samples are identical to predictByTilesImageFloat's.
  // Needs the margin ((tileSize - step) / 2, scaled) no wider than the step. True when every
  // tile ran and compose took every region; the facade keeps no result either way.
  bool predictByTilesComposed(image_template<float> image, int tileSize, int step, int downscale,
                              TileProgressCallback callback, void* context,
                              const TileRegionSink& compose);
  float* predictByTilesFloat(const float* data, unsigned width, unsigned height, unsigned channels,
                             int tileSize, int step, int downscale, TileProgressCallback callback,
                             void* context);
  unsigned char* predictByTiles(const unsigned char* data, unsigned width, unsigned height,
                                unsigned channels, int tileSize, int step, bool classMap,
                                float inputScale, float outputScale, int downscale,
                                TileProgressCallback callback, void* context);
  // The outline mend of the float tiled runs with a negative factor of 2 or more, for a model
  // whose output has a mask channel (NNInference/DetailMend.h): kShippedDetailMend unless set
  // otherwise; none brings the detail the reduction removed back everywhere unchanged.
  void setDetailMend(const std::optional<DetailMend>& form) { detailMend_ = form; }
  const std::optional<DetailMend>& detailMend() const { return detailMend_; }
  // Whether the float tiled runs pack the tiles of a photograph thinner than a tile's step into
  // shared model runs (VarneticClass_Tiles.cpp): on unless set otherwise; off runs one model run
  // per tile, for comparison.
  void setPackThinPhotographs(bool pack) { packThin_ = pack; }

  // Releases the float result image.
  void deallocateImage();
  // Hands the float result image over to the caller, who frees its block with delete[]; the
  // facade keeps no result. An empty image when there is none.
  image_template<float> takeImage();

  // Information.
  std::string getErrorText(int code);
  void getNNEngineInformation(const char* modelName, char* out, int* deviceCount);
  std::string getDeviceName(int* deviceCount);
  const char* getDeviceNameByIndex(int index);
  std::string getModelInformation(const char* unusedName, int unusedValue);
  // Reads the facade's settings, names the model and writes the 14-character build id and a
  // terminating zero into buildId (15 bytes).
  void initializeVarnetic(const char* modelName, char* buildId);

  // Tiled float runs in progress (all facades); guards against re-entry.
  static int32_t enterCount;

 private:
  void log(const std::string& text) const;
  void appendError(const std::string& text);
  bool missingBackend();
  // Ends a float tiled run as a failure or a stop: releases the result, returns an empty image.
  image_template<float> endTiledRun();
  // The float tiled runs' one body: the whole result in result_ (compose null) or composed.
  bool runFloatTiles(const image_template<float>& image, int tileSize, int step, int downscale,
                     TileProgressCallback callback, void* context, const TileRegionSink* compose);

  std::string errorText_;
  ModelLogic* modelLogic_ = nullptr;
  int32_t tilesSplit_ = 0;
  bool logging_ = false;
  int32_t byteResultWidth_ = 0;
  int32_t byteResultHeight_ = 0;
  int32_t byteResultChannels_ = 0;
  unsigned char* byteResult_ = nullptr;
  image_template<float> result_;
  std::string modelName_;
  // Set by the facade's owner between runs; read by the thread running the tiles.
  std::optional<DetailMend> detailMend_ = kShippedDetailMend;
  bool packThin_ = true;
};
