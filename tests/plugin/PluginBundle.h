#pragma once
// Loads the plug-in's shared object from a per-test bundle (Contents/MacOS with the models in
// Contents/Resources beside it) and resolves the C interface, as a host does.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "plugin/HostInterface.h"
#include "plugin/Kestrobin.h"
#include "support/TestFolders.h"
#include "tests/engine/fixtures/EngineFixtures.h"

// AddressSanitizer keeps the descriptions of a closed library's globals and reads them in every
// later report that describes an address: after an unload such a report faults inside itself
// ("nested bug in the same thread") before it says what it found. Under the sanitizer the plug-in
// therefore stays loaded until the process ends, as in a host that keeps its plug-ins, and its
// static objects end at exit.
#if defined(__SANITIZE_ADDRESS__)
#define ZV_KEEP_PLUGIN_LOADED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_KEEP_PLUGIN_LOADED 1
#endif
#endif

namespace zvplug {

struct CInterface {
  void* handle = nullptr;
  decltype(&createInstance) create = nullptr;
  decltype(&clearInstance) clear = nullptr;
  decltype(&getPluginVersion) version = nullptr;
  decltype(&setIccProfile) setIcc = nullptr;
  decltype(&setSettingsFromJson) setJson = nullptr;
  decltype(&getSettingsInJson) getJson = nullptr;
  decltype(&getTextError) textError = nullptr;
  decltype(&processImageFromMemory) fromMemory = nullptr;
  decltype(&processImageFromFile) fromFile = nullptr;
  PluginMainProc pluginMain = nullptr;  // the filter entry
  std::string error;

  bool ready() const {
    return handle && create && clear && version && setIcc && setJson && getJson && textError &&
           fromMemory && fromFile && pluginMain;
  }

  ~CInterface() {
#ifndef ZV_KEEP_PLUGIN_LOADED
    if (handle) dlclose(handle);
#endif
  }
};

// Valid: the tiny blur; Missing: none; Corrupt: a damaged stream; Unfit: a model that loads but
// whose output is no image (a global average), so every run fails; CorruptFaceSize: the dirt
// model is fine but the face-size model is damaged, so the engine's model start-up fails.
enum class Models { Valid, Missing, Corrupt, Unfit, CorruptFaceSize };

// A model stream damaged beyond parsing.
inline std::string corruptModel(std::string model) {
  for (size_t i = 40; i < model.size(); i += 7) model[i] = static_cast<char>(0xA5);
  model.resize(model.size() / 2);
  return model;
}

// Copies the built plug-in into <test folder>/T.plugin with the chosen model resources and loads
// it.
inline void loadPlugin(CInterface& api, Models models = Models::Valid) {
  namespace fs = std::filesystem;
  const fs::path bundle = fs::path(zvtest::testFolder()) / "T.plugin" / "Contents";
  fs::create_directories(bundle / "MacOS");
  fs::create_directories(bundle / "Resources");
  const fs::path binary = bundle / "MacOS" / "ZorvellineQoshPlugin";
  // A new file, never the old one rewritten: a copy loaded before may still be mapped.
  const fs::path fresh = binary.string() + ".new";
  fs::copy_file(ZV_PLUGIN_BINARY, fresh, fs::copy_options::overwrite_existing);
  fs::rename(fresh, binary);
  const std::string resources = (bundle / "Resources").string();
  if (models == Models::Valid) zvfix::writeModels(resources);
  if (models == Models::Unfit) zvfix::writeModels(resources, zvfix::faceSizeModel());
  // The damaged streams come with digests of their own: they reach the model loader.
  if (models == Models::Corrupt) {
    zvtest::writeModelResource(resources, "Qosh.cnn", corruptModel(zvfix::blurModel()));
    zvtest::writeModelResource(resources, "regression_facesize.cnn", zvfix::faceSizeModel());
  }
  if (models == Models::CorruptFaceSize) {
    zvtest::writeModelResource(resources, "Qosh.cnn", zvfix::blurModel());
    zvtest::writeModelResource(resources, "regression_facesize.cnn",
                               corruptModel(zvfix::faceSizeModel()));
  }
  api.handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!api.handle) {
    api.error = dlerror();
    return;
  }
  auto get = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(api.handle, name));
  };
  get(api.create, "createInstance");
  get(api.clear, "clearInstance");
  get(api.version, "getPluginVersion");
  get(api.setIcc, "setIccProfile");
  get(api.setJson, "setSettingsFromJson");
  get(api.getJson, "getSettingsInJson");
  get(api.textError, "getTextError");
  get(api.fromMemory, "processImageFromMemory");
  get(api.fromFile, "processImageFromFile");
  get(api.pluginMain, "PluginMain");
}

inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace zvplug
