#pragma once
// Tiny models for the fuzz targets that run the engine: a 3 x 3 box blur as the dirt model and a
// blur with a global average as the face-size model, written into a folder the engine's model
// lookup is pointed at.
#include <fstream>
#include <string>

#include "support/TinyModels.h"

namespace zvfuzz {

inline std::string boxBlurModel(int size) { return zvtest::boxBlurModel(size); }

inline std::string faceSizeModel() { return zvtest::blurredAverageModel(3); }

inline bool writeModelFolder(const std::string& folder) {
  const auto put = [](const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
  };
  return put(folder + "/Qosh.cnn", boxBlurModel(3)) &&
         put(folder + "/regression_facesize.cnn", faceSizeModel());
}

}  // namespace zvfuzz
