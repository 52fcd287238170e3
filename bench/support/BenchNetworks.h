#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Model streams the benchmarks run: the dirt network's architecture with random weights (a
// stand-in when no trained model file is at hand) and one-layer convolution networks.
namespace zvbench {

// The dirt network's layer graph (encoder-decoder over three halvings, 4 output channels) as a
// version-5 model stream with He-initialised random weights from a fixed seed.
std::string dirtNetworkStandIn(uint32_t seed = 1);

// An input of inputChannels followed by one "co2d" layer with a square filter of side kernel.
std::string singleConvolutionStream(int inputChannels, int outputChannels, int kernel, int strides,
                                    int dilation, const std::string& activation, uint32_t seed = 7);

// The bytes of a file; empty when it cannot be read.
std::string readFileBytes(const std::string& path);

}  // namespace zvbench
