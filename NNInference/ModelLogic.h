#pragma once
#include <cstdint>
#include <string>

#include "NNInference/image_template.h"

// The inference backend as the facade sees it. ModelLogicOpenCL is the one implementation.
class ModelLogic {
 public:
  ModelLogic();
  ModelLogic(int deviceIndex, std::string modelName);  // both arguments are ignored
  virtual ~ModelLogic();

  // Loads a model from the caller's bytes, which must stay alive and unchanged while the backend
  // exists (device switches reload from them). The two texts are kept unread.
  virtual bool initModel(const char* data, unsigned size, std::string text1, std::string text2) = 0;
  // Unloads the model and its buffers; the device stays open.
  virtual void deallocate() = 0;
  virtual image_template<float> runModel(const float* data, unsigned width, unsigned height,
                                         unsigned channels) = 0;
  virtual const float* runModel2Inputs(const float* first, const float* second, unsigned width,
                                       unsigned height, unsigned channels, int* outputChannels) = 0;
  virtual const float* runModel3Inputs(image_template<float> first, image_template<float> second,
                                       image_template<float> third, int* outputChannels) = 0;
  virtual const float* runModelAsync(const float* data, unsigned width, unsigned height,
                                     unsigned channels, int* outputChannels, bool& done) = 0;
  // Byte result: a new block of width x height x *outputChannels bytes that the caller frees
  // with delete[].
  virtual unsigned char* runModel(const float* data, unsigned width, unsigned height,
                                  unsigned channels, int* outputChannels, bool flag,
                                  float factor) = 0;
  virtual std::string getNNEngineInformation(const char* modelName, int* deviceCount) = 0;
  virtual const char* getDeviceNameByIndex(int index) = 0;
  virtual std::string getErrorText() = 0;
  virtual bool isLoaded() = 0;
  virtual int32_t getModelTimestamp();
  virtual int32_t getInputChannelCount();
  virtual int64_t getModelRAM();
  virtual void invalidateCache();
  // Starts building what a run at this input size needs, on a thread of its own, so that the
  // first run finds it ready (or waits for it). Nothing to do by default.
  virtual void prepareModel(unsigned width, unsigned height, unsigned channels);
  virtual bool getModelOutput(image_template<float>& output, int index);

  bool allowDeviceSwitch = true;  // a failed run may move on to the next device
  std::string assignedName;       // the name the facade's initialisation hands over
};
