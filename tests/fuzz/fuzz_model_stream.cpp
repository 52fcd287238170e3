// Fuzzes the model-stream loader through the engine context on a real OpenCL device (PoCL):
// a damaged model either loads or fails with a message; when it loads, the sizing plan for a
// small input is made as well (without building the program).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "NNInference/NNInference.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

NNInference* startContext() {
  zvfuzz::privateFolder();
  auto* context = new NNInference();
  if (!context->initialize(0, false, "fuzz", 0)) {
    std::fprintf(stderr, "fuzz_model_stream: no OpenCL device: %s\n", context->errorText.c_str());
    std::abort();
  }
  context->model.useProgramCache = false;
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NNInference* context = startContext();
  NNModel& model = context->model;
  model.unload();
  context->errorText.clear();
  bool loaded = false;
  try {
    loaded = context->loadModelFromMemory(data, size);
  } catch (const std::exception&) {
    // The loader throws for a code it has no layer class for; the facade reports it.
    loaded = false;
  }
  if (loaded) {
    for (const NNLayer* layer : model.layers)
      for (int k = 0; k < 10; ++k)
        if (layer->inbound[k] < -1) std::abort();
    std::vector<image_sizes> sizes(
        model.inputCount > 0 && model.inputCount < 4 ? static_cast<size_t>(model.inputCount) : 1,
        image_sizes{16, 12, 3});
    model.setInputsSizes(sizes);
    try {
      model.calculateImageSizes(nullptr, nullptr, 3);
    } catch (const std::exception&) {
    }
  }
  model.unload();
  return 0;
}
