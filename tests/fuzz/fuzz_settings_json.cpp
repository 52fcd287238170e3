// Fuzzes the engine's settings JSON: any text a host sends must give 0 or -1 and leave the
// bound settings inside their ranges.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/photo_creator.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::privateFolder();
  static ZoruzEvodove* engine = new ZoruzEvodove(false);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int result = engine->SetSettingsFromJson(text);
  if (result != 0 && result != -1) std::abort();
  if (*engine->scale < -1 || *engine->scale > 3) std::abort();
  // The settings must always come back as JSON the engine itself accepts.
  if (engine->SetSettingsFromJson(engine->GetSettingsInJson()) != 0) std::abort();
  return 0;
}
