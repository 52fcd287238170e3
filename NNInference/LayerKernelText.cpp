// Kernel text rules of the base-served codes outside KernelText.cpp (see KernelText.h): pooling,
// resampling, depthwise and separable convolution, split, tile, the scalar layers and the group
// normalisation.
#include "NNInference/KernelText.h"
#include "NNInference/kernels/DepthwiseKernels.h"
#include "NNInference/kernels/ElementwiseKernels.h"
#include "NNInference/kernels/PoolingKernels.h"
#include "NNInference/kernels/StructuralKernels.h"

namespace {

bool loadAveragePoolingText(NNLayer& layer, const std::string& kernelName) {
  const std::string* source = nullptr;
  if (layer.strides == 2)
    source = &kernel_average_pooling;
  else if (layer.strides == 1)
    source = layer.poolSize == 3 ? &kernel_average_pooling_3x3strides1
                                 : &kernel_average_pooling_strides1;
  if (!source) {
    layer.errorCallback("kernel not found " + layer.getOperationName() + "\n");
    return false;
  }
  return appendKernelText(layer, *source, kernelName, 0, 0, kernelDimensions2D, false);
}

// Codes with one source, the default local caps and an output apart from the input.
bool loadNeighbourhoodText(NNLayer& layer, const std::string& kernelName) {
  const std::string* source = &kernel_max_pooling;
  if (layer.operation == fourCC("ups2"))
    source = &kernel_upsampling2d;
  else if (layer.operation == fourCC("upsb"))
    source = &kernel_upsamplingbilinear2d;
  else if (layer.operation == fourCC("depw"))
    source = &kernel_depth_wise_conv;
  return appendKernelText(layer, *source, kernelName, 0, 0, kernelDimensions2D, false);
}

bool loadWideText(NNLayer& layer, const std::string& kernelName) {
  const std::string* source = &kernel_separableconv;
  if (layer.operation == fourCC("spli"))
    source = &kernel_split;
  else if (layer.operation == fourCC("Tile"))
    source = &kernel_tile;
  return appendKernelText(layer, *source, kernelName, 32, 1, kernelDimensions2D, false);
}

bool loadScalarText(NNLayer& layer, const std::string& kernelName) {
  const std::string& source =
      layer.operation == fourCC("Satu") ? kernel_saturation : kernel_linear_axplusb;
  return appendKernelText(layer, source, kernelName, 32, 1, kernelDimensions2D, true);
}

// Six kernels N_0 .. N_5: column sums, add, column sums of squares, multiply, group mean and
// group scale, each compiled with the define that selects its variant.
bool loadGroupNormText(NNLayer& layer, const std::string& kernelName) {
  struct Text {
    const char* define;
    const std::string* source;
    int localX, localY;
  };
  const Text texts[6] = {
      {"SUM", &kernel_groupnorm, 0, 0},           {"PLUS", &kernel_matrix_vector, 0, 0},
      {"SQUARE", &kernel_groupnorm, 8, 1},        {"MULTIPLY", &kernel_matrix_vector, 8, 1},
      {"AVERAGE", &kernel_groupnorm_step2, 0, 0}, {"DEVIATION", &kernel_groupnorm_step2, 0, 0}};
  for (int k = 0; k < 6; ++k) {
    const std::string define = texts[k].define;
    const std::string wrapped =
        "#define " + define + " 1\n" + *texts[k].source + "\n#undef " + define + "\n";
    appendKernelText(layer, wrapped, kernelName + "_" + std::to_string(k), texts[k].localX,
                     texts[k].localY, kernelDimensions2D, true);
  }
  layer.kernelCount = 6;
  return true;
}

}  // namespace

const std::vector<KernelTextRule>& layerKernelTextRules() {
  static const std::vector<KernelTextRule> rules = {
      {fourCC("avg2"), loadAveragePoolingText}, {fourCC("maxp"), loadNeighbourhoodText},
      {fourCC("ups2"), loadNeighbourhoodText},  {fourCC("upsb"), loadNeighbourhoodText},
      {fourCC("depw"), loadNeighbourhoodText},  {fourCC("sepa"), loadWideText},
      {fourCC("spli"), loadWideText},           {fourCC("Tile"), loadWideText},
      {fourCC("Satu"), loadScalarText},         {fourCC("AX+B"), loadScalarText},
      {fourCC("grpn"), loadGroupNormText},
  };
  return rules;
}
