/*
 * Builds a model stream in memory, in the layout that the chosen version asks for. The add methods
 * turn their arguments into payload bytes with PayloadBuilder and hand them to addLayer, which
 * stores one finished record and returns its index; later layers name that index as their input.
 * bytes() puts the header in front of the records in the order they were added. The version is
 * read both while records are added and when the header is written, so it has to be set before the
 * first layer and then stay the same.
 */
#include "support/ModelStreamWriter.h"

#include <cstring>

namespace zvtest {

PayloadBuilder& PayloadBuilder::int32(int32_t value) {
  // Shifting the unsigned bits gives the low byte first on any host: 258 becomes 02 01 00 00, and
  // -1 becomes four FF bytes.
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
  return *this;
}

PayloadBuilder& PayloadBuilder::float32(float value) {
  uint32_t bits;
  // Copies the bit pattern, as a cast would convert the value: 1.0 is written as 0x3F800000.
  std::memcpy(&bits, &value, sizeof(bits));
  return int32(static_cast<int32_t>(bits));
}

PayloadBuilder& PayloadBuilder::code(const std::string& fourCharacters) {
  // Cut or padded to exactly four bytes, since any other length would shift all that follows in
  // the stream.
  std::string text = fourCharacters.substr(0, 4);
  text.resize(4, ' ');
  bytes_ += text;
  return *this;
}

PayloadBuilder& PayloadBuilder::floats(const std::vector<float>& values) {
  for (float v : values) float32(v);
  return *this;
}

PayloadBuilder& PayloadBuilder::raw(const std::string& bytes) {
  bytes_ += bytes;
  return *this;
}

ModelStreamWriter::ModelStreamWriter(int streamVersion) : version(streamVersion) {}

int ModelStreamWriter::addLayer(const std::string& code, const std::vector<int>& inputs,
                                const std::string& payload) {
  PayloadBuilder record;
  // The ten input slots are always written; unused ones hold -1, as 0 is a valid layer index.
  // Inputs past the tenth are dropped.
  for (size_t k = 0; k < 10; ++k) record.int32(k < inputs.size() ? inputs[k] : -1);
  record.code(code).raw(payload);
  records_.push_back(record.bytes());
  return static_cast<int>(records_.size()) - 1;
}

int ModelStreamWriter::addInput(int channels) {
  PayloadBuilder payload;
  if (version >= 4) payload.int32(channels);
  return addLayer("inpu", {}, payload.bytes());
}

int ModelStreamWriter::addPlain(const std::string& code, const std::vector<int>& inputs) {
  return addLayer(code, inputs);
}

int ModelStreamWriter::addPooling(const std::string& code, int input, int strides, int poolSize) {
  PayloadBuilder payload;
  payload.int32(strides).int32(strides).int32(poolSize).int32(poolSize);
  return addLayer(code, {input}, payload.bytes());
}

// Writes the weights without a count, so their number has to agree with the channel and filter
// sizes written before them; only the bias carries its own count.
int ModelStreamWriter::addConvolution(const std::string& code, int input,
                                      const ConvolutionParams& p) {
  PayloadBuilder payload;
  payload.int32(p.strides).int32(p.strides);
  if (version >= 2) payload.int32(p.dilation).int32(p.dilation);
  payload.code(p.activation)
      .int32(p.outputChannels)
      .int32(p.filterWidth)
      .int32(p.filterHeight)
      .int32(p.inputChannels)
      .floats(p.weights);
  if (code == "sepa") {
    // The pointwise output count follows from the weights: 12 weights over 3 input channels give
    // 4. Without input channels it is 0, which avoids a division by zero.
    const int pointwiseOutputs =
        p.inputChannels > 0 ? static_cast<int>(p.pointwiseWeights.size()) / p.inputChannels : 0;
    payload.int32(pointwiseOutputs)
        .int32(p.inputChannels)
        .int32(p.inputChannels)
        .int32(p.inputChannels)
        .floats(p.pointwiseWeights);
  }
  payload.int32(static_cast<int32_t>(p.bias.size())).floats(p.bias);
  return addLayer(code, {input}, payload.bytes());
}

// Gamma and beta each carry their own count, so their lengths may differ in the stream.
int ModelStreamWriter::addGroupNorm(int input, int groups, const std::vector<float>& gamma,
                                    const std::vector<float>& beta) {
  PayloadBuilder payload;
  payload.int32(groups)
      .int32(static_cast<int32_t>(gamma.size()))
      .floats(gamma)
      .int32(static_cast<int32_t>(beta.size()))
      .floats(beta);
  return addLayer("grpn", {input}, payload.bytes());
}

int ModelStreamWriter::addSplit(int input, int start, int end) {
  return addLayer("spli", {input}, PayloadBuilder().int32(start).int32(end).bytes());
}

int ModelStreamWriter::addFloatArguments(const std::string& code, const std::vector<int>& inputs,
                                         const std::vector<float>& arguments) {
  return addLayer(code, inputs, PayloadBuilder().floats(arguments).bytes());
}

int ModelStreamWriter::addSwitchableNonLinear(int input, int mode) {
  return addLayer("SwNL", {input}, PayloadBuilder().int32(mode).bytes());
}

int ModelStreamWriter::addClip(int input, float low, float high) {
  return addLayer("Clip", {input}, PayloadBuilder().float32(low).float32(high).bytes());
}

int ModelStreamWriter::addTarget(const std::string& code, int input, int width, int height,
                                 int channels) {
  return addLayer(code, {input},
                  PayloadBuilder().int32(width).int32(height).int32(channels).bytes());
}

int ModelStreamWriter::addTranspose(int input, int mode) {
  return addLayer("tpos", {input}, PayloadBuilder().int32(mode).bytes());
}

// As with convolutions, the weights have no count and have to number inputChannels times
// outputChannels; the bias count follows them.
int ModelStreamWriter::addDense(int input, const std::string& activation, int inputChannels,
                                int outputChannels, const std::vector<float>& weights,
                                const std::vector<float>& bias) {
  PayloadBuilder payload;
  payload.code(activation)
      .int32(inputChannels)
      .int32(outputChannels)
      .floats(weights)
      .int32(static_cast<int32_t>(bias.size()))
      .floats(bias);
  return addLayer("dens", {input}, payload.bytes());
}

std::string ModelStreamWriter::bytes() const {
  PayloadBuilder stream;
  // The override changes only the number in the header; the records written stay the same.
  const int32_t count = overrideLayerCount ? layerCountOverride : layerCount();
  if (version > 0) {
    stream.code("NNin").int32(version);
    // Five words from version 3 on. Version 3 itself writes 0 in the place of the input count.
    if (version >= 3)
      stream.int32(modelTimestamp)
          .int32(version >= 4 ? inputCount : 0)
          .int32(strideOffsetMode)
          .int32(0)
          .int32(0);
  }
  stream.int32(count);
  if (version >= 5) {
    stream.int32(static_cast<int32_t>(outputLayers.size()));
    for (int32_t o : outputLayers) stream.int32(o);
    stream.code("LAYS");
  }
  for (const std::string& record : records_) stream.raw(record);
  return stream.bytes();
}

}  // namespace zvtest
