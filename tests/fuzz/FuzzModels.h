#pragma once
// Tiny models for the fuzz targets that run the engine: a 3 x 3 box blur as the dirt model and a
// blur with a global average as the face-size model, written into a folder the engine's model
// lookup is pointed at.
#include <string>

#include "support/ModelResource.h"
#include "support/TinyModels.h"

namespace zvfuzz {

inline std::string boxBlurModel(int size) { return zvtest::boxBlurModel(size); }

inline std::string faceSizeModel() { return zvtest::blurredAverageModel(3); }

inline bool writeModelFolder(const std::string& folder) {
  return zvtest::writeModelResource(folder, "Qosh.cnn", boxBlurModel(3)) &&
         zvtest::writeModelResource(folder, "regression_facesize.cnn", faceSizeModel());
}

}  // namespace zvfuzz
