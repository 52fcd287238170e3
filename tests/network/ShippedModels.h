#pragma once
// Helpers of the network tests: the shipped model files, fixtures and a facade on the first
// OpenCL device with a shipped model loaded.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "NNInference/VarneticClass.h"

namespace zvnet {

inline std::string sourcePath(const std::string& relative) {
  return std::string(ZV_SOURCE_DIR) + "/" + relative;
}

inline std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<float> readFloats(const std::string& path) {
  const std::vector<char> bytes = readBytes(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::copy(bytes.begin(), bytes.begin() + values.size() * sizeof(float),
            reinterpret_cast<char*>(values.data()));
  return values;
}

// A facade with the shipped model `name` (resources/<name>.cnn) loaded. The model bytes must
// outlive the loaded model, so the loader keeps them.
struct LoadedModel {
  std::vector<char> bytes;
  std::unique_ptr<Varnetic> facade;
  std::string error;

  explicit LoadedModel(const std::string& name) {
    bytes = readBytes(sourcePath("resources/" + name + ".cnn"));
    facade = std::make_unique<Varnetic>(0, name, MODEL_SYSTEM_OPENCL);
    char buildId[15] = {};
    facade->initializeVarnetic(name.c_str(), buildId);
    if (bytes.size() < 1000) {
      error = "resource missing or shorter than 1000 bytes";
    } else if (!facade->loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", "")) {
      error = facade->getErrorText(2048);
    }
  }
  bool ok() const { return error.empty(); }
};

}  // namespace zvnet
