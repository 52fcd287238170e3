// zvprograms: compiles the networks' OpenCL programs for the device a run picks by default into a
// bundle's programs folder, so that the first photograph reads them instead of waiting for the
// compiler. The build runs it on the build tree's bundles (scripts/bundle_programs.cmake), which
// installation copies.
//
//   zvprograms RESOURCES_FOLDER
//
// RESOURCES_FOLDER is a bundle's Contents/Resources folder: the models are read from it and the
// programs written to its programs/ folder (made when missing). Each network runs once on a
// blank input of the size a photograph's run gives it (the dirt network's tile, the face-size
// network's input), through the engine's own code, so the program text is the one a run builds.
// The runs keep everything they write (log, settings, the cache files, the OpenCL runtime's
// kernel cache) in a scratch folder of their own; only our cache files are copied to programs/.
// Exit status 0 when every network's program is there.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "NNInference/VarneticClass.h"
#include "engine/dirt_run.h"
#include "engine/face_size.h"
#include "engine/photo_creator.h"

namespace {

namespace fs = std::filesystem;

std::vector<char> readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the model once at size x size, which builds its program into the scratch cache folder.
bool buildProgramOf(const fs::path& model, const std::string& section, int size) {
  const std::vector<char> bytes = readWholeFile(model);
  if (bytes.empty()) {
    std::cerr << "zvprograms: cannot read " << model << "\n";
    return false;
  }
  Varnetic network(0, model.stem().string(), MODEL_SYSTEM_OPENCL);
  char buildId[16] = {};
  network.initializeVarnetic(section.c_str(), buildId);
  if (!network.loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", "")) {
    std::cerr << "zvprograms: cannot load " << model << ": " << network.getErrorText(2048) << "\n";
    return false;
  }
  const std::vector<float> blank(static_cast<size_t>(size) * size * 3, 0.0f);
  const unsigned side = static_cast<unsigned>(size);
  if (network.predictFloat(blank.data(), side, side, 3, false, true) == nullptr) {
    std::cerr << "zvprograms: " << model << " did not run: " << network.getErrorText(2048) << "\n";
    return false;
  }
  return true;
}

// Copies every compiled-program file of the scratch folder into programs; the number copied.
int copyCacheFiles(const fs::path& scratch, const fs::path& programs) {
  int copied = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("varnetic_", 0) != 0 || entry.path().extension() != ".tmp") continue;
    std::error_code failed;
    fs::copy_file(entry.path(), programs / name, fs::copy_options::overwrite_existing, failed);
    if (failed) {
      std::cerr << "zvprograms: cannot write " << programs / name << ": " << failed.message()
                << "\n";
      continue;
    }
    fs::permissions(programs / name, fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
    ++copied;
  }
  return copied;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zvprograms RESOURCES_FOLDER\n";
    return 2;
  }
  const fs::path resources = argv[1];
  std::string scratchName = (fs::temp_directory_path() / "zvprograms-XXXXXX").string();
  if (::mkdtemp(scratchName.data()) == nullptr) {
    std::cerr << "zvprograms: cannot make a scratch folder\n";
    return 1;
  }
  const fs::path scratch = scratchName;
  // The runs read default settings and write nowhere but the scratch folder (the OpenCL
  // runtime's own kernel cache included: an installation leaves nothing in the user's folders).
  ::setenv("ZORVELLINE_TMP_DIR", scratch.c_str(), 1);
  ::setenv("ZORVELLINE_SETTINGS_FILE", (scratch / "settings.plist").c_str(), 1);
  ::setenv("POCL_CACHE_DIR", (scratch / "pocl").c_str(), 1);

  int status = 0;
  int expected = 0;
  {
    const ZoruzEvodove product(false);
    // The size each network's program is built for in a photograph's run.
    const int sizes[] = {kDirtTileSize, kFaceSizeInput};
    for (size_t k = 0; k < product.modelNames.size() && k < std::size(sizes); ++k) {
      if (product.modelNames[k].empty()) continue;
      ++expected;
      if (!buildProgramOf(resources / (product.modelNames[k] + ".cnn"), product.settingsSection,
                          sizes[k]))
        status = 1;
    }
  }
  std::error_code failed;
  const fs::path programs = resources / "programs";
  fs::create_directories(programs, failed);
  const int copied = failed ? 0 : copyCacheFiles(scratch, programs);
  fs::remove_all(scratch, failed);
  if (copied < expected) status = 1;
  std::cout << "zvprograms: " << copied << " program(s) in " << programs.string() << "\n";
  return status;
}
