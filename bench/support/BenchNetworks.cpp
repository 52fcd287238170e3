/*
 * Builds small neural networks as model-stream bytes, so that benchmarks can run without a trained
 * model. A seeded generator draws the weights and biases of each convolution, and the stream
 * writer returns an id for each layer that later layers name as their input. The layers of one
 * stream share the generator, so adding or reordering a convolution changes the numbers of those
 * after it. Reading a stream from disk is a separate helper.
 */
#include "bench/support/BenchNetworks.h"

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "support/ModelStreamWriter.h"

namespace zvbench {
namespace {

zvtest::ConvolutionParams randomConvolution(std::mt19937& random, int inputChannels,
                                            int outputChannels, int kernel, int strides,
                                            int dilation, const std::string& activation) {
  zvtest::ConvolutionParams params;
  params.strides = strides;
  params.dilation = dilation;
  params.activation = activation;
  params.outputChannels = outputChannels;
  params.filterWidth = kernel;
  params.filterHeight = kernel;
  params.inputChannels = inputChannels;
  // The deviation is sqrt(2 / inputs per output sample), which keeps the signal level roughly
  // steady through relu layers. With 3 input channels and a 3 x 3 filter it is sqrt(2 / 27), about
  // 0.27.
  const float deviation = std::sqrt(2.0f / static_cast<float>(inputChannels * kernel * kernel));
  std::normal_distribution<float> normal(0.0f, deviation);
  params.weights.resize(static_cast<size_t>(outputChannels) * kernel * kernel * inputChannels);
  for (float& w : params.weights) w = normal(random);
  std::uniform_real_distribution<float> small(-0.05f, 0.05f);
  params.bias.resize(static_cast<size_t>(outputChannels));
  for (float& b : params.bias) b = small(random);
  return params;
}

}  // namespace

std::string dirtNetworkStandIn(uint32_t seed) {
  std::mt19937 random(seed);
  zvtest::ModelStreamWriter writer(5);
  writer.modelTimestamp = 1;
  const int c0 = 8, c1 = 16, c2 = 32, c3 = 48;
  auto conv = [&](int input, int in, int out, int strides, int dilation, const std::string& act,
                  int kernel) {
    return writer.addConvolution(
        "co2d", input, randomConvolution(random, in, out, kernel, strides, dilation, act));
  };
  const int x = writer.addInput(3);
  // The three stride-2 convolutions take a side of 480 to 240 here, 120 at e3 and 60 at e5.
  const int e1 = conv(x, 3, c1, 2, 1, "relu", 3);
  const int e2 = conv(e1, c1, c1, 1, 1, "relu", 3);
  const int e3 = conv(e2, c1, c2, 2, 1, "relu", 3);
  const int e4 = conv(e3, c2, c2, 1, 1, "relu", 3);
  const int e5 = conv(e4, c2, c3, 2, 1, "relu", 3);
  const int e6 = conv(e5, c3, c3, 1, 1, "relu", 3);
  const int e7 = conv(e6, c3, c3, 1, 2, "relu", 3);
  const int t1 = conv(e7, c3, c2, 1, 1, "line", 1);
  const int u1 = writer.addPlain("upsb", {t1});
  // Both inputs of an add must agree in size and channels, hence the 1 x 1 convolution to c2
  // before the doubling. Sides divisible by 8 come back exactly; 100 would shrink to 50, 25 and
  // 12, then return as 24 against 25.
  const int s1 = writer.addPlain("add ", {u1, e4});
  const int d1 = conv(s1, c2, c2, 1, 1, "relu", 3);
  const int t2 = conv(d1, c2, c1, 1, 1, "line", 1);
  const int u2 = writer.addPlain("upsb", {t2});
  const int s2 = writer.addPlain("add ", {u2, e2});
  const int d2 = conv(s2, c1, c1, 1, 1, "relu", 3);
  const int t3 = conv(d2, c1, c0, 1, 1, "line", 1);
  const int u3 = writer.addPlain("upsb", {t3});
  const int j3 = writer.addPlain("conc", {u3, x});
  // The joined input image adds its 3 channels to the c0 decoded ones, so this filter reads 11.
  const int d3 = conv(j3, c0 + 3, c0, 1, 1, "relu", 3);
  const int delta = conv(d3, c0, 3, 1, 1, "line", 3);
  const int rgb = writer.addPlain("add ", {delta, x});
  const int mask = conv(d3, c0, 1, 1, 1, "line", 3);
  writer.addPlain("conc", {rgb, mask});
  return writer.bytes();
}

std::string singleConvolutionStream(int inputChannels, int outputChannels, int kernel, int strides,
                                    int dilation, const std::string& activation, uint32_t seed) {
  std::mt19937 random(seed);
  zvtest::ModelStreamWriter writer(5);
  writer.modelTimestamp = 1;
  const int x = writer.addInput(inputChannels);
  writer.addConvolution("co2d", x,
                        randomConvolution(random, inputChannels, outputChannels, kernel, strides,
                                          dilation, activation));
  return writer.bytes();
}

std::string readFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // An empty file gives the same result as an unreadable one.
  if (!file) return std::string();
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace zvbench
