#pragma once
// The layer table: one row per operation code of the model stream, holding everything the
// runtime knows about the code apart from its OpenCL source (NNInference/kernels/). The loader
// creates and reads layers through it, the kernel-text step appends their text, the sizing pass
// applies their shape rule and the dispatch passes their extra kernel arguments.
//
// The rows live in one table per layer family, beside the family's readers, text and shape rules
// and class methods: NNLayer_NonLinear.cpp (activations, switchable non-linearity, clamp),
// NNLayer_Arithmetic.cpp (two-input arithmetic, scalar layers, mixers), NNLayer_Convolution.cpp,
// NNLayer_Pooling.cpp (pooling, doubling, global pooling), NNLayer_Structural.cpp (input,
// concatenation, split, tile, reshape, transpose, group normalisation), NNLayer_LinAlg.cpp (dense,
// matrix product) and NNLayer_Blur.cpp. allLayerKinds() joins them; the loader refuses any other
// code.
#include <CL/cl.h>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "NNInference/NNLayer.h"

// Reads the payload that follows a record's operation code (NNLayer::loadLayerFromStream has
// already stored the launch mode). A record cut short leaves the stream failed; a negative or
// overflowing count also marks the layer's payload corrupt (streamread::markCorrupt).
using PayloadReader = void (*)(NNLayer& layer, std::istream& stream, cl_context context);

// Appends the layer's OpenCL text under kernelName and sets its local caps, launch mode and
// in-place flag (see KernelText.h). Returns what NNLayer::loadKernel returns.
using KernelTextLoader = bool (*)(NNLayer& layer, const std::string& kernelName);

// Output shape of a layer that the model sizes itself (its class has no calculateOutputSize of
// its own, or that refused): called with outputWidth and outputHeight already set to the first
// input's size divided by the strides, and with that input's channel count. False when the code
// has no such rule; the sizing pass then reports the layer as unknown.
using ShapeRule = bool (*)(NNLayer& layer, int inputChannels, cl_context context);

// How a layer with one connected input is run, and what its standard kernel arguments add.
// Layers with two or three connected inputs always take the two- and three-input dispatch.
enum class LayerDispatch : uint8_t {
  input,                 // a model input: runs nothing, its image holds the uploaded samples
  standard,              // processImages: the class's own pass, or slot 0 with the standard list
  withPointwiseWeights,  // standard, with the pointwise weights after the weights ("sepa")
  withSplitStart,        // standard, with the first channel after the output width ("spli")
  groupNorm,             // the seven launches of processImagesGroupNorm ("grpn")
};

// The connected inputs a code's kernels read (its inbound slots from the first on). The dispatch
// itself goes by the inputs a record connects (see LayerDispatch); the tests hold every code's
// network to these bounds.
struct LayerInputs {
  int least;
  int most;
};

// One row of the layer table.
struct LayerKind {
  int32_t code;                      // the four-character operation code (fourCC)
  NNLayer* (*create)(int32_t code);  // a new layer of the class the code selects
  PayloadReader readPayload;         // the record's bytes after the code
  KernelTextLoader loadText;         // its OpenCL text and launch defaults
  ShapeRule shape;                   // its shape when the model sizes it
  int kernelCount;                   // kernels its text defines (N, or N_0 .. N_{count-1})
  LayerInputs inputs;                // connected inputs its kernels read
  LayerDispatch dispatch;            // how it runs
};

// Every row of every family, in family order; joined once, on first use, read-only after.
const std::vector<LayerKind>& allLayerKinds();

// The row of a code; null for a code the loader refuses.
const LayerKind* findLayerKind(int32_t code);

// The row of a code, or for a code outside the table the row of an unknown layer: it reads
// nothing, has no text ("kernel not found ") and no shape rule.
const LayerKind& layerKindOf(int32_t code);

// The family tables.
const std::vector<LayerKind>& nonLinearLayerKinds();
const std::vector<LayerKind>& arithmeticLayerKinds();
const std::vector<LayerKind>& convolutionLayerKinds();
const std::vector<LayerKind>& poolingLayerKinds();
const std::vector<LayerKind>& structuralLayerKinds();
const std::vector<LayerKind>& linAlgLayerKinds();
const std::vector<LayerKind>& blurLayerKinds();

// Building blocks of the rows.

// The factory column: a new layer of class Layer.
template <class Layer>
NNLayer* createLayer(int32_t code) {
  return new Layer(code);
}

// A payload of nothing.
void readNothing(NNLayer& layer, std::istream& stream, cl_context context);

// A payload of count float32 kernel arguments, appended to the layer's arguments as they are read.
template <int count>
void readFloatArguments(NNLayer& layer, std::istream& stream, cl_context) {
  for (int k = 0; k < count; ++k) {
    const float value = streamread::readFloat(stream);
    if (stream.fail()) return;
    layer.arguments.push_back(value);
  }
}

// Shape rules shared by the families.
bool sameShapeAsInput(NNLayer& layer, int inputChannels, cl_context context);  // input's channels
bool channelsFromPayload(NNLayer& layer, int inputChannels, cl_context context);  // its own count
bool sizedByClass(NNLayer& layer, int inputChannels, cl_context context);  // none: the class's

// For the shape rules of classes: the size of input 0 as the layer's source size, its channels as
// the input channels, and its shape as the output shape.
void takeFirstInputShape(NNLayer& layer, const NNLayer& input);
