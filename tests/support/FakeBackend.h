#pragma once
// A backend without OpenCL for tests of the facade, the tiled runs and the engine: each run
// computes a plain C++ function of its input, and can record what it was given, block, fail or
// throw on request.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "NNInference/ModelLogic.h"

namespace zvtest {

class FakeBackend : public ModelLogic {
 public:
  // Computes the output of one run: input, width, height, channels -> output samples and
  // output channel count. The default returns the input unchanged.
  using Network = std::function<void(const float*, int, int, int, std::vector<float>&, int&)>;

  FakeBackend() {
    network = [](const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
      out.assign(in, in + static_cast<size_t>(w) * h * c);
      oc = c;
    };
  }

  bool initModel(const char* data, unsigned size, std::string, std::string) override {
    if (recordCalls) loadedBytes.assign(data, data + size);
    loaded = true;
    return true;
  }
  void deallocate() override { ++deallocations; }
  image_template<float> runModel(const float* data, unsigned width, unsigned height,
                                 unsigned channels) override {
    ++runs;
    if (beforeRun) beforeRun();
    if (recordCalls) {
      runSizes.push_back({static_cast<int>(width), static_cast<int>(height)});
      inputs.emplace_back(data, data + static_cast<size_t>(width) * height * channels);
    }
    if (throwText != nullptr) throw std::runtime_error(throwText);
    if (failRun) {
      if (failRunSetsErrorText) errorText = failText;
      return image_template<float>();
    }
    int oc = 0;
    network(data, static_cast<int>(width), static_cast<int>(height), static_cast<int>(channels),
            output, oc);
    return image_template<float>(static_cast<int>(width), static_cast<int>(height), oc,
                                 output.data());
  }
  const float* runModel2Inputs(const float* first, const float*, unsigned width, unsigned height,
                               unsigned channels, int* outputChannels) override {
    *outputChannels = 0;
    if (onlySingleInputRuns || failRun) return nullptr;
    *outputChannels = static_cast<int>(channels);
    output.assign(first, first + static_cast<size_t>(width) * height * channels);
    return output.data();
  }
  const float* runModel3Inputs(image_template<float> first, image_template<float>,
                               image_template<float>, int* outputChannels) override {
    *outputChannels = 0;
    if (onlySingleInputRuns || failRun) return nullptr;
    *outputChannels = first.channels;
    output.assign(first.data, first.data + first.sampleCount());
    return output.data();
  }
  const float* runModelAsync(const float* data, unsigned width, unsigned height, unsigned channels,
                             int* outputChannels, bool& done) override {
    *outputChannels = 0;
    done = false;
    if (onlySingleInputRuns) return nullptr;
    image_template<float> out = runModel(data, width, height, channels);
    *outputChannels = out.channels;
    done = out.data != nullptr;
    return out.data;
  }
  unsigned char* runModel(const float*, unsigned width, unsigned height, unsigned channels,
                          int* outputChannels, bool, float) override {
    *outputChannels = 0;
    if (onlySingleInputRuns) return nullptr;
    *outputChannels = static_cast<int>(channels);
    return new unsigned char[static_cast<size_t>(width) * height * channels]();
  }
  std::string getNNEngineInformation(const char* name, int* deviceCount) override {
    if (recordCalls) informationAskedFor = name != nullptr ? name : "(null)";
    if (deviceCount != nullptr) *deviceCount = reportedDeviceCount;
    return engineInformation;
  }
  const char* getDeviceNameByIndex(int index) override {
    return index == 0 ? "Fake - Device" : nullptr;
  }
  std::string getErrorText() override {
    std::string text = errorText;
    errorText.clear();
    return text;
  }
  bool isLoaded() override { return loaded; }
  int32_t getModelTimestamp() override { return timestamp; }
  int64_t getModelRAM() override { return ram; }
  void prepareModel(unsigned width, unsigned height, unsigned channels) override {
    preparedSize = {static_cast<int>(width), static_cast<int>(height), static_cast<int>(channels)};
    preparedAt = ++preparationClock;
  }
  void invalidateCache() override {
    ++invalidations;
    if (invalidateThrowText != nullptr) throw std::runtime_error(invalidateThrowText);
  }

  // Behaviour.
  Network network;
  std::function<void()> beforeRun;  // runs at the start of every model run
  std::string engineInformation = "Fake - Device\nMemory needed: 0 Mb";
  int reportedDeviceCount = 2;
  const char* throwText = nullptr;            // the model run throws this text
  const char* invalidateThrowText = nullptr;  // the cache invalidation throws this text
  bool failRun = false;
  bool failRunSetsErrorText = false;  // a failed run leaves failText as the error text
  std::string failText;
  bool onlySingleInputRuns = false;  // the two-, three-input, async and byte runs give nothing
  bool recordCalls = true;           // keep loaded bytes, run inputs and sizes (single thread only)
  bool loaded = false;
  int32_t timestamp = 0;
  int64_t ram = 0;

  // What happened.
  std::vector<float> output;
  std::vector<std::vector<float>> inputs;
  std::vector<std::pair<int, int>> runSizes;
  std::vector<char> loadedBytes;
  std::string informationAskedFor;
  std::string errorText;
  std::atomic<int> runs{0};
  int invalidations = 0;
  int deallocations = 0;
  std::vector<int> preparedSize;  // width, height, channels of the last preparation
  int preparedAt = 0;             // when, on preparationClock (0: never prepared)
  static inline std::atomic<int> preparationClock{0};  // counts every fake's preparations
};

}  // namespace zvtest
