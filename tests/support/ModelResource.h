#pragma once
// Model resources as a bundle holds them: <name>.cnn with its digest file <name>.cnn.sha256
// beside it, in the format the build writes ("<digest>  <name>.cnn"). Header-only, so the fuzz
// targets use it without the test support library.
#include <fstream>
#include <string>

#include "platform/Digest.h"

namespace zvtest {

// The digest file's text for bytes, as the build writes it for the file name.
inline std::string digestFileText(const std::string& bytes, const std::string& fileName) {
  return Sha256Hex(bytes.data(), bytes.size()) + "  " + fileName + "\n";
}

// Writes folder/<file> and folder/<file>.sha256 with the digest of bytes; false on failure.
inline bool writeModelResource(const std::string& folder, const std::string& file,
                               const std::string& bytes) {
  const auto put = [](const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
  };
  return put(folder + "/" + file, bytes) &&
         put(folder + "/" + file + ".sha256", digestFileText(bytes, file));
}

}  // namespace zvtest
