#pragma once
#include "NNInference/NNLayer.h"

// Element-wise, mixing and structural layers.

// "add ", "subt": two inputs of one shape.
class NNLayer_Add : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "Mix2": base image plus gated detail; six float arguments.
class NNLayer_Mix2 : public NNLayer_Add {
 public:
  using NNLayer_Add::NNLayer_Add;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
};

// "mix3": base image plus two details with a highlight curve; six float arguments.
class NNLayer_Mix3 : public NNLayer_Add {
 public:
  using NNLayer_Add::NNLayer_Add;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
};

// "AX+B": a * x + b per sample (arguments a, b from the base reader).
class NNLayer_LinearAXplusB : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "conc": two or three inputs joined along the channels. loadKernel throws std::runtime_error
// for any other number of inputs.
class NNLayer_Concatenate : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "Tile": repeats the input up to the target shape.
class NNLayer_Tile : public NNLayer {
 public:
  using NNLayer::NNLayer;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "Resh": the same elements under the target shape.
class NNLayer_Reshape : public NNLayer {
 public:
  using NNLayer::NNLayer;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "tpos": swaps width and channels (mode 1) or height and channels (mode 1000).
class NNLayer_Transpose : public NNLayer {
 public:
  using NNLayer::NNLayer;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;

  int32_t transposeMode = 0;
};

// "gavg", "gmax": one value per channel over the whole image.
class NNLayer_GlobalPooling : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool loadKernel(cl_context context, cl_device_id device, std::string kernelName) override;
  bool processImages(NNImage& input, NNImage& output, cl_command_queue queue) override;
};
