#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "NNInference/NNLayer.h"

// How a layer code served by the base NNLayer::loadKernel gets its OpenCL text: a rule appends
// the code's source(s) through NNLayer::loadKernelFromString (which also sets the local caps) and
// sets the layer's kernelDimensions and inPlace. Returns what loadKernel returns.
using KernelTextLoader = bool (*)(NNLayer& layer, const std::string& kernelName);

struct KernelTextRule {
  int32_t code;
  KernelTextLoader load;
};

// Rules of the codes in KernelText.cpp (activations, "mult", "co2d").
const std::vector<KernelTextRule>& coreKernelTextRules();

// Rules of the other base-served codes ("avg2", "maxp", "ups2", "upsb", "depw", "sepa", "spli",
// "Tile", "Satu", "AX+B", "grpn"), in LayerKernelText.cpp.
const std::vector<KernelTextRule>& layerKernelTextRules();

// The rule of a code from either table; null when none.
KernelTextLoader findKernelTextLoader(int32_t code);

// Appends one source under kernelName with local caps (localX, localY; 0 keeps the current cap),
// then sets the work-size mode and the in-place flag. Returns true.
bool appendKernelText(NNLayer& layer, const std::string& source, const std::string& kernelName,
                      int localX, int localY, kernelDimensionsEnum dimensions, bool inPlace);
