#pragma once
// A backend without OpenCL for the engine's processing tests: each run computes a plain C++
// function of its input and can block, fail or throw on request.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NNInference/ModelLogic.h"

namespace zvtest {

class EngineFakeBackend : public ModelLogic {
 public:
  // input, width, height, channels -> output samples and output channel count.
  using Network = std::function<void(const float*, int, int, int, std::vector<float>&, int&)>;

  EngineFakeBackend() {
    network = [](const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
      out.assign(in, in + static_cast<size_t>(w) * h * c);
      oc = c;
    };
  }

  bool initModel(const char*, unsigned, std::string, std::string) override {
    loaded = true;
    return true;
  }
  void deallocate() override { ++deallocations; }
  image_template<float> runModel(const float* data, unsigned width, unsigned height,
                                 unsigned channels) override {
    ++runs;
    if (beforeRun) beforeRun();
    if (throwText != nullptr) throw std::runtime_error(throwText);
    if (failRun) {
      errorText = failText;
      return image_template<float>();
    }
    int oc = 0;
    network(data, static_cast<int>(width), static_cast<int>(height), static_cast<int>(channels),
            output, oc);
    return image_template<float>(static_cast<int>(width), static_cast<int>(height), oc,
                                 output.data());
  }
  const float* runModel2Inputs(const float*, const float*, unsigned, unsigned, unsigned,
                               int* outputChannels) override {
    *outputChannels = 0;
    return nullptr;
  }
  const float* runModel3Inputs(image_template<float>, image_template<float>, image_template<float>,
                               int* outputChannels) override {
    *outputChannels = 0;
    return nullptr;
  }
  const float* runModelAsync(const float*, unsigned, unsigned, unsigned, int* outputChannels,
                             bool& done) override {
    *outputChannels = 0;
    done = false;
    return nullptr;
  }
  unsigned char* runModel(const float*, unsigned, unsigned, unsigned, int* outputChannels, bool,
                          float) override {
    *outputChannels = 0;
    return nullptr;
  }
  std::string getNNEngineInformation(const char*, int* deviceCount) override {
    if (deviceCount != nullptr) *deviceCount = 1;
    return "Fake - Device";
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

  Network network;
  std::function<void()> beforeRun;  // runs at the start of every model run
  std::vector<float> output;
  std::string errorText;
  std::string failText = "fake device lost";
  const char* throwText = nullptr;
  bool failRun = false;
  bool loaded = true;
  std::atomic<int> runs{0};
  int deallocations = 0;
};

}  // namespace zvtest
