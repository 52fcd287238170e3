// Writes the model-stream seeds of corpus/fuzz_model_stream: small valid networks in every
// stream layout, one per layer family, so the fuzzer starts from records the loader accepts.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/ModelStreamWriter.h"
#include "tests/fuzz/FuzzModels.h"

namespace {

using zvtest::ConvolutionParams;
using zvtest::ModelStreamWriter;

// Builds a square-filter convolution with constant values. The weight count is size * size * in *
// out, so convolution(3, 4, 3) holds 3 * 3 * 3 * 4 = 108 weights of 0.1 and 4 zero biases. Layers
// that store fewer or more values replace the vectors after the call.
ConvolutionParams convolution(int in, int out, int size, int strides = 1) {
  ConvolutionParams p;
  p.inputChannels = in;
  p.outputChannels = out;
  p.filterWidth = size;
  p.filterHeight = size;
  p.strides = strides;
  p.weights.assign(static_cast<size_t>(size) * size * in * out, 0.1f);
  p.bias.assign(static_cast<size_t>(out), 0.0f);
  return p;
}

// Binary mode keeps every byte as the writer made it, and an existing seed of the same name is
// replaced. The folder must already exist: opening a file does not create it, and the failed
// stream then gives false.
bool put(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = put(folder, "blur3_v5", zvfuzz::boxBlurModel(3));
  // &= on a bool still evaluates its right side, so one failed write does not stop the later seeds
  // from being written.
  ok &= put(folder, "facesize_v5", zvfuzz::faceSizeModel());

  // The same network goes out once per older layout, as conv_relu_v0 to conv_relu_v4, so these
  // seeds differ by the stream version alone.
  for (int version : {0, 1, 2, 3, 4}) {
    ModelStreamWriter w(version);
    const int in = w.addInput(3);
    const int c = w.addConvolution("co2d", in, convolution(3, 4, 3));
    w.addPlain("relu", {c});
    ok &= put(folder, "conv_relu_v" + std::to_string(version), w.bytes());
  }
  {
    ModelStreamWriter w;
    const int in = w.addInput(3);
    const int p = w.addPooling("avg2", in, 2, 2);
    const int m = w.addPooling("maxp", p, 2, 2);
    const int u = w.addPlain("ups2", {m});
    w.addPlain("upsb", {u});
    ok &= put(folder, "pooling_resampling", w.bytes());
  }
  {
    ModelStreamWriter w;
    const int in = w.addInput(4);
    ConvolutionParams d = convolution(4, 1, 3);
    // A depthwise layer has one 3 x 3 filter per input channel, 3 * 3 * 4 = 36 weights, and needs
    // 4 biases where the helper made one.
    d.weights.assign(3 * 3 * 4, 0.2f);
    d.bias.assign(4, 0.0f);
    const int dw = w.addConvolution("depw", in, d);
    ConvolutionParams s = convolution(4, 2, 3);
    // The helper sized this for a full convolution, 3 * 3 * 4 * 2 = 72 weights. The separable form
    // needs 36 depthwise weights plus 4 * 2 = 8 pointwise ones that mix 4 channels into 2.
    s.weights.assign(3 * 3 * 4, 0.1f);
    s.pointwiseWeights.assign(4 * 2, 0.5f);
    s.bias.assign(2, 0.0f);
    w.addConvolution("sepa", dw, s);
    ok &= put(folder, "depthwise_separable", w.bytes());
  }
  {
    ModelStreamWriter w;
    const int in = w.addInput(4);
    const int g = w.addGroupNorm(in, 2, {1, 1, 1, 1}, {0, 0, 0, 0});
    const int s = w.addSplit(g, 0, 2);
    const int sat = w.addFloatArguments("Satu", {s}, {1.5f});
    const int ax = w.addFloatArguments("AX+B", {sat}, {2.0f, 0.5f});
    const int nl = w.addSwitchableNonLinear(ax, 1);
    w.addClip(nl, 0.0f, 1.0f);
    ok &= put(folder, "groupnorm_split_args", w.bytes());
  }
  {
    ModelStreamWriter w;
    // The count is set apart from the addInput calls and has to match the three of them.
    w.inputCount = 3;
    const int a = w.addInput(3);
    const int b = w.addInput(3);
    const int c = w.addInput(3);
    const int sum = w.addPlain("add ", {a, b});
    const int diff = w.addPlain("subt", {sum, c});
    const int mult = w.addPlain("mult", {diff, a});
    const int m2 = w.addFloatArguments("Mix2", {mult, b}, {0.5f});
    const int m3 = w.addFloatArguments("mix3", {m2, b, c}, {0.3f, 0.3f});
    const int cat = w.addPlain("conc", {m3, a});
    // Two outputs are named, and one of them also feeds the other, so m3 is both an inner layer
    // and a result.
    w.outputLayers = {m3, cat};
    ok &= put(folder, "three_inputs_mix", w.bytes());
  }
  {
    ModelStreamWriter w;
    const int in = w.addInput(3);
    const int t = w.addTarget("Tile", in, 8, 8, 3);
    // The reshape keeps the number of values: 8 * 8 * 3 = 192 = 16 * 4 * 3.
    const int r = w.addTarget("Resh", t, 16, 4, 3);
    const int p = w.addTranspose(r, 1);
    const int ga = w.addPlain("gavg", {p});
    const int gm = w.addPlain("gmax", {p});
    // 3 inputs times 2 outputs take 6 weights, with one bias for each output.
    const int d = w.addDense(ga, "relu", 3, 2, std::vector<float>(6, 0.25f), {0.0f, 0.1f});
    w.addPlain("mmul", {gm, d});
    ok &= put(folder, "structural_dense", w.bytes());
  }
  {
    ModelStreamWriter w;
    const int in = w.addInput(3);
    const int b1 = w.addFloatArguments("SBlu", {in}, {1.0f, 2.0f});
    const int b2 = w.addFloatArguments("IIRB", {b1}, {0.5f});
    const int e = w.addPlain("elu ", {b2});
    const int l1 = w.addPlain("lre1", {e});
    w.addPlain("lre3", {l1});
    ok &= put(folder, "blur_activations", w.bytes());
  }
  return ok ? 0 : 1;
}
