// Dirt processing: the processing thread, the tiled network run, the blend and the face-size run.
#include <memory>
#include <new>

#include "engine/RuntimeLock.h"
#include "engine/blend.h"
#include "engine/dirt_run.h"
#include "engine/face_size.h"
#include "engine/photo_creator.h"
#include "platform/LargeBlocks.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace {

// Progress of the tiled run; returns true to stop it between two tiles.
bool tileProgress(void* context, float percent) {
  if (context == nullptr) return false;
  auto* engine = static_cast<PhotoEngine*>(context);
  engine->progress = percent / 100.0f;
  if (engine->hostProgress != nullptr) engine->hostProgress(engine, percent);
  const int state = engine->engineState;
  // An apply (4) is the state in which a host fetches the output on its own thread; every other
  // state but running asks the run to stop, and so does a cleared processing flag (a batch run
  // stopped, a new dirt size). Such a stop is no failure.
  const bool stop = (state != kEngineRunning && state != kEngineApply) || !engine->processing;
  if (stop) engine->runStopped = true;
  return stop;
}

// The one-file run of ComposeOutputInSource: the tiled run composing each part of the network's
// result into the photograph as the tiles finish. True when every pixel was composed; false when
// the run failed or stopped, and with engine.composeDeclined set when the result has no alpha
// channel (found on its first part, before anything is written).
bool RunComposedIntoSource(PhotoEngine& engine, Varnetic& network, int k) {
  image_template<float>& loaded = engine.imageHandler.loadedImage;
  ResultComposition composition;
  composition.mask = engine.mask;
  composition.strength = *engine.strength;
  composition.colourAboveOne = engine.imageHandler.sourceAboveOne;
  composition.gray = engine.imageHandler.grayImage;
  delete[] engine.changedCodes;
  engine.changedCodes = nullptr;
  if (*engine.layerFlag && engine.maskedOutputAllowed) {
    engine.changedCodes = NewByteBlock(loaded.width, loaded.height);
    if (engine.changedCodes == nullptr) {
      engine.messageText = "Not enough RAM during AI inference";
      return false;
    }
    composition.changed = engine.changedCodes;
  }
  const TileRegionSink compose = [&](const TileRegion& region) {
    if (region.channels != 4) {
      engine.composeDeclined = true;
      return false;
    }
    return ComposeIntoSource(composition, region.samples, region.stride, region.channels, region.x,
                             region.y, region.width, region.height, loaded);
  };
  return network.predictByTilesComposed(loaded, kDirtTileSize, kDirtTileStep, DirtRunFactor(k),
                                        tileProgress, &engine, compose);
}

}  // namespace

PhotoEngine::SourceComposition PhotoEngine::ComposeOutputInSource(EngineProgressCallback progress) {
  image_template<float>& loaded = imageHandler.loadedImage;
  if (!singleUse || workingImage.data != nullptr || loaded.data == nullptr || resultCached)
    return SourceComposition::NotComposable;
  composeIntoSource = true;
  composeDeclined = false;
  sourceComposed = false;
  UpdateImage(false, progress, false);
  composeIntoSource = false;
  if (progress) progress(this, 99.0f);
  const bool composed = sourceComposed;
  sourceComposed = false;
  if (!composed) {
    delete[] changedCodes;
    changedCodes = nullptr;
    return composeDeclined ? SourceComposition::NotComposable : SourceComposition::Failed;
  }
  AddChangeHaloCodes(changedCodes, loaded.width, loaded.height);
  imageHandler.ReleaseOutputImage();
  imageHandler.outputImage = loaded;
  imageHandler.outputAlphaCodes = changedCodes;
  changedCodes = nullptr;
  loaded = image_template<float>();
  delete[] mask;
  mask = nullptr;
  return SourceComposition::Composed;
}

void PhotoEngine::StartNetProcessingInThread() {
  if (busy > 0) return;
  // The run makes the live view's basis anew at its end: the view stops using the old one.
  ReleasePreviewBasis();
  reblendRequest = false;
  StopNetProcessing();
  processing = true;
  resultCached = false;
  ++busy;
  processingThread = std::thread([this] {
    try {
      UpdateImage(true, nullptr, true);
    } catch (...) {
      // Nothing may escape a thread; a failure here is as fatal as one in the model run.
      engineState = kEngineFatalError;
    }
    --busy;
    processing = false;
  });
}

void PhotoEngine::StopNetProcessing() {
  if (processingThread.joinable() && processingThread.get_id() != std::this_thread::get_id())
    processingThread.join();
}

void PhotoEngine::UpdateImage(bool, void (*)(void*, float), bool) {}

void ZoruzEvodove::UpdateImage(bool updateDisplay, void (*progressCallback)(void*, float),
                               bool force) {
  if (busy > 0 && !force) return;
  image_template<float>& loaded = imageHandler.loadedImage;
  // An engine cleaning one file has only the source (AllocateArrays).
  if (loaded.data == nullptr || (!singleUse && (workingImage.data == nullptr || mask == nullptr ||
                                                displayImage.data == nullptr)))
    return;

  if (!resultCached) {
    brushPreviewValid = false;  // a new network result
    try {
      const int k = CalcNetDownscaleK(downscaleArgument);
      hostProgress = progressCallback;
      // A host fetching the output (GetOutputImage: no display update, not forced) wants this
      // run on its own thread, also after an earlier run was stopped and cleared the flag.
      if (!force && !updateDisplay) processing = true;
      runStopped = false;
      image_template<float> result;
      bool composed = false;
      // The network waits for any other engine's run (other instances on other threads).
      const auto runtime = LockSharedRuntime();
      if (!inferenceEngines.empty() && inferenceEngines[0] != nullptr) {
        if (composeIntoSource)
          composed = RunComposedIntoSource(*this, *inferenceEngines[0], k);
        else
          result = inferenceEngines[0]->predictByTilesImageFloat(
              loaded, kDirtTileSize, kDirtTileStep, DirtRunFactor(k), tileProgress, this);
      }
      const int state = engineState;
      if (state == kEngineRunning || state == kEngineApply) {
        if (composed) {
          // The photograph's block holds the output: there is no result to keep.
          sourceComposed = true;
          processing = false;
          return;
        }
        if (result.data != nullptr && result.width > 0 && result.height > 0 &&
            result.channels > 0) {
          networkResult = result;
          ClampToUnit(networkResult, imageHandler.sourceAboveOne);
          if (imageHandler.grayImage) MakeGray(networkResult);
        } else {
          result = image_template<float>();
        }
      } else {
        result = image_template<float>();
      }
      if (result.data == nullptr) {
        // The facade released its result block: drop the record that pointed into it.
        networkResult = image_template<float>();
        if (composeDeclined) {
          processing = false;  // nothing failed: the whole-image road runs instead
          return;
        }
        std::string facadeText;
        if (!inferenceEngines.empty() && inferenceEngines[0] != nullptr)
          facadeText = inferenceEngines[0]->getErrorText(1024);
        // A run that was asked to stop has nothing to report; a failure says why.
        if (!runStopped) {
          while (!facadeText.empty() && facadeText.back() == '\n') facadeText.pop_back();
          if (facadeText.empty()) facadeText = "the network gave no result";
          messageText = "Failed to process image: " + facadeText;
          messagePending = state != kEngineCancelRequested && state != kEngineModelReload;
        }
        processing = false;
        return;
      }
    } catch (const std::exception& e) {
      messageText = std::string("Failed to process image: ") + e.what();
      engineState = kEngineFatalError;
      return;
    } catch (...) {
      messageText = "Failed to process image: unknown exception";
      engineState = kEngineFatalError;
      return;
    }
  }

  // An engine cleaning one file has no working image and no window: GetOutputImage blends the
  // output straight into the network's result.
  if (workingImage.data != nullptr) {
    // A brush step's display pixels go into the texture the screen shows as it is; any other
    // update makes the texture anew.
    bool textureUpdated = false;
    if (tool != Tool::kPanZoom && updateDisplay) {
      const uint64_t edits = maskEdits;
      if (brushStep.pending && brushPreviewValid && brushPreviewDisplay == displayImage.data &&
          brushPreviewNetwork == networkResult.data && brushPreviewStrength == *strength &&
          brushPreviewMaskEdits + 1 == edits) {
        const PixelRectangle area =
            BrushPreviewRectangleRun(networkResult, loaded, mask, *strength, displayImage,
                                     brushStep.x0, brushStep.y0, brushStep.x1, brushStep.y1);
        textureUpdated = device != nullptr && resultTexture != nullptr &&
                         device->UpdateTextureArea(resultTexture, displayImage.data, previewWidth,
                                                   previewHeight, area);
      } else {
        ElementThreadBrushBlendResizeRun(networkResult, loaded, mask, *strength, displayImage);
      }
      brushPreviewValid = true;
      brushPreviewDisplay = displayImage.data;
      brushPreviewNetwork = networkResult.data;
      brushPreviewStrength = *strength;
      brushPreviewMaskEdits = edits;
    } else {
      brushPreviewValid = false;
      ElementThreadLinearBlendRun(networkResult, loaded, workingImage, mask, *strength);
      if (updateDisplay) ResizeImageForDisplay34(workingImage, displayImage);
    }
    if (!textureUpdated)
      LoadTextureFromBytesLocal(displayImage.data, &resultTexture, previewWidth, previewHeight);
  }
  if (!resultCached) {
    resultCached = true;
    // The strength slider's live view starts from this result at once (not for a batch run,
    // whose photographs are written and forgotten).
    if (force && workingImage.data != nullptr && batchState == kBatchNone) UpdatePreviewBasis();
    processing = false;
  }
}

void PhotoEngine::ReleaseNetworkResult() {
  resultCached = false;
  networkResult = image_template<float>();
  const auto runtime = LockSharedRuntime();
  if (!inferenceEngines.empty() && inferenceEngines[0] != nullptr)
    inferenceEngines[0]->deallocateImage();
}

bool PhotoEngine::FaceSizeWanted() const {
  return scaleSelectorEnabled && !(singleUse && *scale != 0);
}

void PhotoEngine::PrepareNetworkRun() {
  const auto runtime = LockSharedRuntime();
  if (FaceSizeWanted() && inferenceEngines.size() >= 2 && inferenceEngines[1] != nullptr)
    inferenceEngines[1]->prepareModel(kFaceSizeInput, kFaceSizeInput, 3);
  if (!inferenceEngines.empty() && inferenceEngines[0] != nullptr)
    inferenceEngines[0]->prepareModel(kDirtTileSize, kDirtTileSize, 3);
}

float PhotoEngine::FaceSizePredict() {
  if (modelNames.size() < 2 || modelNames[1].empty()) return 0.0f;
  const std::string setting = getFromReg(settingsSection, SettingKey::kFaceSize, "1");
  const bool settingOn = setting.empty() || setting[0] == '1';
  if (faceSizeDone) return settingOn ? -1.0f : 0.0f;
  const image_template<float>& loaded = imageHandler.loadedImage;
  if (loaded.data == nullptr || inferenceEngines.size() < 2 || inferenceEngines[1] == nullptr)
    return -1.0f;

  try {
    const size_t samples = static_cast<size_t>(kFaceSizeInput) * kFaceSizeInput * 3 + 3;
    std::unique_ptr<float[]> buffer(new (std::nothrow) float[samples]);
    if (buffer == nullptr) return -1.0f;
    image_template<float> input(kFaceSizeInput, kFaceSizeInput, 3, buffer.get());
    BoxAverage33(loaded, input);
    const auto runtime = LockSharedRuntime();
    Varnetic* faceEngine = inferenceEngines[1];
    const float* out =
        faceEngine->predictFloat(buffer.get(), kFaceSizeInput, kFaceSizeInput, 3, false, true);
    buffer.reset();
    messageText = faceEngine->getErrorText(2048);
    if (out != nullptr && messageText.empty()) {
      const float value = out[0];
      faceSizeDone = true;
      return settingOn ? value : 0.0f;
    }
    messageText = "Failed to process image for face size\n" + messageText + "\n";
    const int state = engineState;
    messagePending = state != kEngineCancelRequested && state != kEngineModelReload;
    return -1.0f;
  } catch (...) {
    engineState = kEngineFatalError;
    return -1.0f;
  }
}
