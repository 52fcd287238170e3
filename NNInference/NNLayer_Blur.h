#pragma once
#include "NNInference/NNLayer.h"

// "IIRB", "SBlu": recursive blur, and the switchable family of edge-preserving filters.
class NNLayer_SwitchableBlur : public NNLayer {
 public:
  using NNLayer::NNLayer;
  void loadLayerFromStream(std::istream& stream, std::string kernelName, cl_context context,
                           cl_device_id device, kernelDimensionsEnum dimensions) override;
};
