#pragma once
#include <cstdint>
#include <string>

#include "NNInference/ModelLogic.h"
#include "NNInference/NNInference.h"

// The OpenCL backend. A run that fails on the current device releases it, starts the context on
// the next rated device, reloads the model from the caller's bytes and tries again; after the
// last device the index is -1 and the next run starts over with the best-rated device.
class ModelLogicOpenCL : public ModelLogic {
 public:
  ModelLogicOpenCL();
  // Installs collectErrorMessage as the error callback, reads "VarNetic"/"logging" and
  // "VarNetic"/"OpenCLPlatformSkip" and starts the context on the device at deviceIndex.
  ModelLogicOpenCL(int deviceIndex, std::string modelName);
  ~ModelLogicOpenCL() override;

  bool initModel(const char* data, unsigned size, std::string text1, std::string text2) override;
  void deallocate() override;
  image_template<float> runModel(const float* data, unsigned width, unsigned height,
                                 unsigned channels) override;
  const float* runModel2Inputs(const float* first, const float* second, unsigned width,
                               unsigned height, unsigned channels, int* outputChannels) override;
  const float* runModel3Inputs(image_template<float> first, image_template<float> second,
                               image_template<float> third, int* outputChannels) override;
  const float* runModelAsync(const float* data, unsigned width, unsigned height, unsigned channels,
                             int* outputChannels, bool& done) override;
  // Each float sample v of the output becomes min(255, max(0, trunc(v * 255 * factor + 0.5))),
  // one byte per output channel; flag is not used.
  unsigned char* runModel(const float* data, unsigned width, unsigned height, unsigned channels,
                          int* outputChannels, bool flag, float factor) override;
  std::string getNNEngineInformation(const char* modelName, int* deviceCount) override;
  const char* getDeviceNameByIndex(int index) override;
  std::string getErrorText() override;
  bool isLoaded() override;
  int32_t getModelTimestamp() override;
  int32_t getInputChannelCount() override;
  int64_t getModelRAM() override;
  void invalidateCache() override;
  void prepareModel(unsigned width, unsigned height, unsigned channels) override;
  bool getModelOutput(image_template<float>& output, int index) override;
  virtual bool initModelNextDevice();

  const char* modelData = nullptr;  // the caller's bytes, not copied
  uint32_t modelSize = 0;
  int32_t deviceIndex = 0;  // position in the rated list; -1 after every device failed
  std::string modelName;
  NNInference inference;
  bool loaded = false;
  std::string modelText1, modelText2;

 private:
  // Runs attempt() on the current device and, while it fails, on the next ones.
  template <typename Attempt>
  bool runWithFallback(Attempt attempt);
  // One prediction with device fallback: allocate() sizes the buffers, the last layer's channel
  // count goes to outputChannels, predict() runs; the prediction's result, or null.
  template <typename Allocate, typename Predict>
  const float* predictWithFallback(Allocate allocate, int& outputChannels, Predict predict);
  bool loadKeptModel();
  void releaseDevice();
  void lastLayerShape(int& width, int& height, int& channels) const;
};
