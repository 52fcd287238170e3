#pragma once
#include <string>

#include "NNInference/NNLayer.h"

// Helpers of the text rules in the layer table (LayerKinds.h).

// Appends one source under kernelName with local caps (localX, localY; 0 keeps the current cap),
// then sets the launch mode and the in-place flag. Returns true.
bool appendKernelText(NNLayer& layer, const std::string& source, const std::string& kernelName,
                      int localX, int localY, kernelDimensionsEnum dimensions, bool inPlace);

// The text rule of a code with one kernel source: the source under the layer's kernel name, with
// the local cap localX (0 keeps the default 16, 16 x 1), launched over `mode`, in place or not.
template <const std::string& source, int localX, kernelDimensionsEnum mode, bool inPlace>
bool oneKernelText(NNLayer& layer, const std::string& kernelName) {
  return appendKernelText(layer, source, kernelName, localX, localX > 0 ? 1 : 0, mode, inPlace);
}
