#pragma once
// Helpers for the backend's tests: tiny networks and ways to make a real device fail.
#include <CL/cl.h>

#include <string>
#include <vector>

#include "NNInference/Devices.h"
#include "NNInference/Diagnostics.h"
#include "support/DeviceSabotage.h"
#include "support/ModelStreamWriter.h"

namespace zvtest {

// input -> relu: returns non-negative inputs unchanged.
inline std::string identityModel(int channels = 3) {
  ModelStreamWriter writer(5);
  writer.modelTimestamp = 1234;
  const int in = writer.addInput(channels);
  writer.outputLayers = {writer.addPlain("relu", {in})};
  return writer.bytes();
}

inline std::vector<float> rampImage(int width, int height, int channels) {
  std::vector<float> v(static_cast<size_t>(width) * height * channels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0.001f * static_cast<float>(i % 997);
  return v;
}

// The process-wide error texts as at program start.
inline void resetErrorTexts() {
  oclErrorLog.clear();
  modelLogicErrorMessage.clear();
  oclErrorPrefix = "GPU ";
  currentPrefix.clear();
}

inline bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace zvtest
