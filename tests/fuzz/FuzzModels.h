#pragma once
// Tiny models for the fuzz targets that run the engine: a 3 x 3 box blur as the dirt model and a
// blur with a global average as the face-size model, written into a folder the engine's model
// lookup is pointed at.
#include <fstream>
#include <string>

#include "support/ModelStreamWriter.h"

namespace zvfuzz {

inline std::string boxBlurModel(int size) {
  zvtest::ModelStreamWriter writer;
  const int in = writer.addInput(3);
  zvtest::ConvolutionParams params;
  params.outputChannels = 3;
  params.inputChannels = 3;
  params.filterWidth = size;
  params.filterHeight = size;
  params.weights.assign(static_cast<size_t>(size) * size * 9, 0.0f);
  for (int oc = 0; oc < 3; ++oc)
    for (int t = 0; t < size * size; ++t)
      params.weights[(static_cast<size_t>(oc) * size * size + t) * 3 + oc] = 1.0f / (size * size);
  params.bias = {0.0f, 0.0f, 0.0f};
  writer.addConvolution("co2d", in, params);
  return writer.bytes();
}

inline std::string faceSizeModel() {
  zvtest::ModelStreamWriter writer;
  const int in = writer.addInput(3);
  zvtest::ConvolutionParams params;
  params.outputChannels = 3;
  params.inputChannels = 3;
  params.filterWidth = 3;
  params.filterHeight = 3;
  params.weights.assign(3 * 3 * 9, 1.0f / 27);
  params.bias = {0.0f, 0.0f, 0.0f};
  const int conv = writer.addConvolution("co2d", in, params);
  writer.addPlain("gavg", {conv});
  return writer.bytes();
}

inline bool writeModelFolder(const std::string& folder) {
  const auto put = [](const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
  };
  return put(folder + "/Qosh.cnn", boxBlurModel(3)) &&
         put(folder + "/regression_facesize.cnn", faceSizeModel());
}

}  // namespace zvfuzz
