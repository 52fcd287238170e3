#pragma once
// Model resources as a bundle holds them: <name>.cnn with its digest file <name>.cnn.sha256
// beside it, in the format the build writes ("<digest>  <name>.cnn").
#include <string>

#include "platform/Digest.h"
#include "support/TestFolders.h"

namespace zvtest {

// The digest file's text for bytes, as the build writes it for the file name.
inline std::string digestFileText(const std::string& bytes, const std::string& fileName) {
  return Sha256Hex(bytes.data(), bytes.size()) + "  " + fileName + "\n";
}

// Writes folder/<file> and folder/<file>.sha256 with the digest of bytes; false on failure.
inline bool writeModelResource(const std::string& folder, const std::string& file,
                               const std::string& bytes) {
  return writeFile(folder + "/" + file, bytes) &&
         writeFile(folder + "/" + file + ".sha256", digestFileText(bytes, file));
}

}  // namespace zvtest
