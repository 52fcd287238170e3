#pragma once
#include "NNInference/NNLayer.h"

// "IIRB", "SBlu": recursive blur, and the switchable family of edge-preserving filters. The rows,
// payload (two float arguments) and text are in NNLayer_Blur.cpp.
class NNLayer_SwitchableBlur : public NNLayer {
 public:
  using NNLayer::NNLayer;
  // Runs the filter that nonLinearMode (the switch) selects: 1 bilateral, 2 median per channel,
  // 3 median of the luma, 4 range-weighted box average, anything else the recursive blur.
  bool processImages(NNImage& input, NNImage& output, cl_command_queue queue) override;

  // Converts the input buffer to YUV in place (kernel slot 4).
  bool rgbToYuv(NNImage& input, NNImage& output, cl_command_queue queue);
  // Converts the output buffer, then the input buffer, back to RGB in place (kernel slot 6).
  bool yuvToRgb(NNImage& input, NNImage& output, cl_command_queue queue);

 private:
  // Launches one kernel slot; false without launching when the slot holds no kernel.
  bool launch(NNImage& image, cl_command_queue queue, int slot, kernelDimensionsEnum mode);
};
