#pragma once
// A backend without OpenCL for the facade's tests: runs a plain C++ function on each input and
// records what it was given.
#include <functional>
#include <stdexcept>
#include <string>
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
    loadedBytes.assign(data, data + size);
    loaded = true;
    return true;
  }
  void deallocate() override { ++deallocations; }
  image_template<float> runModel(const float* data, unsigned width, unsigned height,
                                 unsigned channels) override {
    ++runs;
    runSizes.push_back({static_cast<int>(width), static_cast<int>(height)});
    inputs.emplace_back(data, data + static_cast<size_t>(width) * height * channels);
    if (throwText != nullptr) throw std::runtime_error(throwText);
    if (failRun) return image_template<float>();
    int oc = 0;
    network(data, static_cast<int>(width), static_cast<int>(height), static_cast<int>(channels),
            output, oc);
    return image_template<float>(static_cast<int>(width), static_cast<int>(height), oc,
                                 output.data());
  }
  const float* runModel2Inputs(const float* first, const float*, unsigned width, unsigned height,
                               unsigned channels, int* outputChannels) override {
    *outputChannels = 0;
    if (failRun) return nullptr;
    *outputChannels = static_cast<int>(channels);
    output.assign(first, first + static_cast<size_t>(width) * height * channels);
    return output.data();
  }
  const float* runModel3Inputs(image_template<float> first, image_template<float>,
                               image_template<float>, int* outputChannels) override {
    *outputChannels = 0;
    if (failRun) return nullptr;
    *outputChannels = first.channels;
    output.assign(first.data, first.data + first.sampleCount());
    return output.data();
  }
  const float* runModelAsync(const float* data, unsigned width, unsigned height, unsigned channels,
                             int* outputChannels, bool& done) override {
    done = false;
    image_template<float> out = runModel(data, width, height, channels);
    *outputChannels = out.channels;
    done = out.data != nullptr;
    return out.data;
  }
  unsigned char* runModel(const float*, unsigned width, unsigned height, unsigned channels,
                          int* outputChannels, bool, float) override {
    *outputChannels = static_cast<int>(channels);
    return new unsigned char[static_cast<size_t>(width) * height * channels]();
  }
  std::string getNNEngineInformation(const char* name, int* deviceCount) override {
    informationAskedFor = name != nullptr ? name : "(null)";
    if (deviceCount != nullptr) *deviceCount = 2;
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
  void invalidateCache() override { ++invalidations; }

  Network network;
  std::vector<float> output;
  std::vector<std::vector<float>> inputs;
  std::vector<std::pair<int, int>> runSizes;
  std::vector<char> loadedBytes;
  std::string engineInformation = "Fake - Device\nMemory needed: 0 Mb";
  std::string informationAskedFor;
  std::string errorText;
  const char* throwText = nullptr;
  bool failRun = false;
  bool loaded = false;
  int runs = 0;
  int invalidations = 0;
  int deallocations = 0;
  int32_t timestamp = 0;
  int64_t ram = 0;
};

}  // namespace zvtest
