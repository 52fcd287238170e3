#pragma once
#include "NNInference/NNLayer.h"

// Element-wise, mixing, structural and global pooling layers with a class of their own. Their
// payloads and texts are rows of the layer table: NNLayer_Arithmetic.cpp ("add ", "subt", "AX+B",
// "Mix2", "mix3"), NNLayer_Structural.cpp ("conc", "Tile", "Resh", "tpos") and
// NNLayer_Pooling.cpp ("gavg", "gmax"), which also hold the methods below.

// "add ", "subt": two inputs of one shape.
class NNLayer_Add : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "Mix2": base image plus gated detail; six float arguments.
class NNLayer_Mix2 : public NNLayer_Add {
 public:
  using NNLayer_Add::NNLayer_Add;
};

// "mix3": base image plus two details with a highlight curve; six float arguments.
class NNLayer_Mix3 : public NNLayer_Add {
 public:
  using NNLayer_Add::NNLayer_Add;
};

// "AX+B": a * x + b per sample (two float arguments, a then b).
class NNLayer_LinearAXplusB : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "conc": two or three inputs joined along the channels. Its text rule throws std::runtime_error
// for any other number of inputs.
class NNLayer_Concatenate : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "Tile": repeats the input up to the target shape.
class NNLayer_Tile : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "Resh": the same elements under the target shape.
class NNLayer_Reshape : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;
};

// "tpos": swaps width and channels (mode 1) or height and channels (mode 1000).
class NNLayer_Transpose : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool calculateOutputSize(NNLayer* (&inputs)[10]) override;

  int32_t transposeMode = 0;
};

// "gavg", "gmax": one value per channel over the whole image.
class NNLayer_GlobalPooling : public NNLayer {
 public:
  using NNLayer::NNLayer;
  bool processImages(NNImage& input, NNImage& output, cl_command_queue queue) override;
};
