#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes model streams in every layout the engine reads: without magic (version 0), magic
// versions 1 and 2, version 3 (header words), 4 (input count) and 5 and up (output list and the
// "LAYS" marker). Tests build their networks with it; tools export trained models with it.
namespace zvtest {

// Little-endian payload bytes of one layer record.
class PayloadBuilder {
 public:
  PayloadBuilder& int32(int32_t value);
  PayloadBuilder& float32(float value);
  PayloadBuilder& code(const std::string& fourCharacters);   // padded with blanks to four
  PayloadBuilder& floats(const std::vector<float>& values);  // the values only, no count
  PayloadBuilder& raw(const std::string& bytes);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Parameters of a convolution record ("co2d", "depw", "sepa").
struct ConvolutionParams {
  int strides = 1;
  int dilation = 1;  // written from version 2 on
  std::string activation = "line";
  int outputChannels = 0;  // "depw": the weight-count multiplier (usually 1)
  int filterWidth = 1;
  int filterHeight = 1;
  int inputChannels = 0;
  std::vector<float> weights;  // "sepa": the depthwise weights
  std::vector<float> bias;
  std::vector<float> pointwiseWeights;  // "sepa" only
};

class ModelStreamWriter {
 public:
  // version 0 writes a stream without magic.
  explicit ModelStreamWriter(int version = 5);

  int version;
  int32_t modelTimestamp = 0;         // version 3 and up
  int32_t inputCount = 1;             // version 4 and up (the second header word)
  int32_t strideOffsetMode = 0;       // version 3 and up
  std::vector<int32_t> outputLayers;  // version 5 and up
  // When set, replaces the layer count in the header (tests of corrupt streams).
  bool overrideLayerCount = false;
  int32_t layerCountOverride = 0;

  // Any record: inputs (at most ten; the rest is -1), the code and its payload bytes.
  int addLayer(const std::string& code, const std::vector<int>& inputs,
               const std::string& payload = std::string());

  int addInput(int channels = 3);  // the channel count is written from version 4 on
  // Codes without payload: "elu ", "relu", "lre1", "lre3", "ups2", "upsb", "mult", "add ",
  // "subt", "conc", "mmul", "gavg", "gmax".
  int addPlain(const std::string& code, const std::vector<int>& inputs);
  int addPooling(const std::string& code, int input, int strides, int poolSize);  // avg2, maxp
  int addConvolution(const std::string& code, int input, const ConvolutionParams& params);
  int addGroupNorm(int input, int groups, const std::vector<float>& gamma,
                   const std::vector<float>& beta);
  int addSplit(int input, int start, int end);
  int addFloatArguments(const std::string& code, const std::vector<int>& inputs,
                        const std::vector<float>& arguments);  // Satu, AX+B, Mix2, mix3, IIRB, SBlu
  int addSwitchableNonLinear(int input, int mode);
  int addClip(int input, float low, float high);
  int addTarget(const std::string& code, int input, int width, int height,
                int channels);  // Tile, Resh
  int addTranspose(int input, int mode);
  int addDense(int input, const std::string& activation, int inputChannels, int outputChannels,
               const std::vector<float>& weights, const std::vector<float>& bias);

  int layerCount() const { return static_cast<int>(records_.size()); }
  std::string bytes() const;

 private:
  std::vector<std::string> records_;
};

}  // namespace zvtest
