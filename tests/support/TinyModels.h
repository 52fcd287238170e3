#pragma once
// Tiny model streams for tests and fuzz targets that run the engine with real (small) networks.
#include <string>

#include "support/ModelStreamWriter.h"

namespace zvtest {

// A size x size convolution from 3 to 3 channels with zero bias, every weight `weight`.
inline ConvolutionParams threeChannelConvolution(int size, float weight) {
  ConvolutionParams params;
  params.outputChannels = 3;
  params.inputChannels = 3;
  params.filterWidth = size;
  params.filterHeight = size;
  params.weights.assign(static_cast<size_t>(size) * size * 9, weight);
  params.bias = {0.0f, 0.0f, 0.0f};
  return params;
}

// A size x size box blur per channel (3 in, 3 out): flattens specks smaller than the box.
inline std::string boxBlurModel(int size) {
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  ConvolutionParams params = threeChannelConvolution(size, 0.0f);
  for (int oc = 0; oc < 3; ++oc)
    for (int t = 0; t < size * size; ++t)
      params.weights[(static_cast<size_t>(oc) * size * size + t) * 3 + oc] = 1.0f / (size * size);
  writer.addConvolution("co2d", in, params);
  return writer.bytes();
}

// A stand-in face-size model: a size x size blur mixing all channels (3 out), then the global
// average of the input.
inline std::string blurredAverageModel(int size) {
  ModelStreamWriter writer;
  const int in = writer.addInput(3);
  const ConvolutionParams params = threeChannelConvolution(size, 1.0f / (size * size * 3));
  const int conv = writer.addConvolution("co2d", in, params);
  writer.addPlain("gavg", {conv});
  return writer.bytes();
}

}  // namespace zvtest
