#pragma once
// A loaded network (NNModel): the loader of the model stream (NNModel.cpp), the program build and
// the compiled-program cache (ProgramCache.cpp), shapes and buffer sharing (ModelSizing.cpp) and
// the graph runs with their layer caches (GraphExecution.cpp). Owned by one engine context
// (NNInference) and used by one thread at a time.
#include <CL/cl.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "NNInference/NNImage.h"
#include "NNInference/NNLayer.h"
#include "NNInference/ProgramCompileProgress.h"

class ProgramBuildJob;

// The folder of programs compiled at installation in the bundle holding this code
// (<bundle>/Contents/Resources/programs/), or empty when the bundle has none.
std::string installedProgramFolderOfBundle();

// One loaded network: its layers in execution order, their output images, the OpenCL program
// and the state of sizing, buffer sharing and the layer caches.
class NNModel {
 public:
  explicit NNModel(std::function<void(std::string)> errorCallback);
  ~NNModel();
  NNModel(const NNModel&) = delete;
  NNModel& operator=(const NNModel&) = delete;

  // Loading (model stream).
  bool loadModelFromStream(cl_context context, cl_device_id device, std::istream& stream);
  void unload();

  // Program build and compiled-program cache.
  bool compileKernels(cl_context context, cl_device_id device, bool strideOffset);
  bool createProgram(std::string source, cl_context context, cl_device_id device);
  bool loadPrecompiledKernelFromFile(std::string path, cl_context context, cl_device_id device);
  bool buildProgram(cl_device_id device);
  // Starts building the program for these input sizes on a thread of its own (a plan-only sizing
  // pass gives the text); the compilation that sizes the model for them takes the program instead
  // of building it again, waiting for it if need be. False when no build could be started.
  bool startProgramBuild(cl_context context, cl_device_id device, std::vector<image_sizes> sizes,
                         int defaultChannels);
  // Waits for a started build and drops its program.
  void dropProgramBuild();
  // Whether a started build waits to be taken.
  bool hasProgramBuild() const { return pendingBuild != nullptr; }

  // Sizes and buffer sharing.
  void setInputsSizes(std::vector<image_sizes> sizes);
  bool calculateImageSizes(cl_context context, cl_device_id device, int defaultChannels);
  void manageColocations();

  // Execution.
  bool processImage(cl_command_queue queue, const float* input, bool trace);
  bool process2Inputs(cl_command_queue queue, const float* input1, const float* input2, bool trace);
  bool process3Inputs(cl_command_queue queue, const float* input1, const float* input2,
                      const float* input3, bool trace);
  bool processLayers(cl_command_queue queue, bool trace);
  void checkNeedsCalculation(int index);
  void invalidateLayer(int index);
  void setLayerArgumentsFloat(int layerIndex, int argumentIndex, float value);

  std::vector<NNLayer*> layers;
  std::vector<NNImage*> images;
  int32_t layerCount = 0;
  int32_t modelTimestamp = 0;
  int32_t inputCount = 0;
  int32_t strideOffsetMode = 0;
  cl_program program = nullptr;
  std::string name = "Varnetic";
  std::string logFileName;
  bool useProgramCache = true;
  // Programs compiled for this machine into the bundle by the build (zvprograms), read-only and
  // tried after the user's own cache: the bundle's Resources/programs/ folder; empty when there is
  // none.
  std::string installedProgramFolder = installedProgramFolderOfBundle();
  // Where compiles from source are counted while they run (the process's record; null: nowhere).
  ProgramCompileProgress* compileProgress = &programCompileProgress();
  std::vector<int32_t> outputLayers;
  std::function<void(std::string)> errorCallback;

  std::vector<image_sizes> inputsSizes;
  bool buffersAllocated = false;
  int32_t currentWidth = 0;
  int32_t currentHeight = 0;

 private:
  void log(const std::string& text) const;
  void destroyImages();
  int rootOf(int index) const;
  void traceLayer(cl_command_queue queue, int index);
  // Reports a failed build with its log; returns false.
  bool reportBuildLog(cl_device_id device);
  // The program text: kernel_activations and every layer's substituted text; false (reported)
  // when a layer is missing or cannot give its text.
  bool programText(bool strideOffset, std::string& text);
  // Releases the current program and takes `built` (may be null) in its place.
  void adoptProgram(cl_program built);

  // A program being built on another thread (startProgramBuild); only the model's thread
  // touches this pointer.
  std::unique_ptr<ProgramBuildJob> pendingBuild;
};

// The cache file of a program text for a device: <temporary folder>varnetic_<device>_<hash>.tmp,
// every byte of the device name other than an ASCII letter or digit replaced by '_'.
std::string programCacheFileName(const std::string& deviceName, const std::string& programText);
// The same file's name alone (varnetic_<device>_<hash>.tmp), as it appears in any cache folder.
std::string programCacheBaseName(const std::string& deviceName, const std::string& programText);

// 64-bit hash of a program text (names the cache files).
uint64_t programTextHash(const std::string& text);
