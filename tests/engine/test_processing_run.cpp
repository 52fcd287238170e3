/*
 * Runs the photograph engine against two fake networks, one for the cleaning and one for the face
 * size, and checks its state after each way a run can end: finished, failed, stopped on request or
 * broken by an exception. The fixture builds the engine and hands it an image, which already runs
 * the face model. It then starts the processing thread, whose tiles go through the dirt backend. A
 * run leaves a cached network result, from which the working and display images are blended. Tests
 * that act in the middle of a run hold the thread inside the backend's hook, so hooks and networks
 * are set before the load or start that uses them.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/Notifications.h"
#include "engine/blend.h"
#include "engine/photo_creator.h"
#include "engine/photo_engine_loading.h"
#include "platform/Settings.h"
#include "support/HeadlessGui.h"
#include "support/TestFolders.h"
#include "test_processing_fake_backend.h"

namespace {

using zvtest::EngineFakeBackend;

// Stays within 0.1 and 0.9, so a network that hands its input through is not touched by clamping
// to [0, 1]. The value depends on column, row and channel, which lets swapped axes or channels
// show up as wrong numbers.
float sampleAt(int x, int y, int c) {
  return 0.5f + 0.4f * std::sin(0.3f * x + 0.7f * y + 1.1f * c);
}

// An engine whose two facades run fake backends; the image is handed over like a host does.
class ProcessingTest : public ::testing::Test {
 protected:
  // The notifications and the entry count belong to the whole process and not to an engine, so
  // they are reset on both sides of a test; a count left above zero would make the next model run
  // throw.
  void SetUp() override {
    ImGui::ClearAllNotifications();
    Varnetic::enterCount = 0;
  }
  void TearDown() override {
    // Devices are the tests' locals, gone by now: the engine must not release through them.
    if (engine != nullptr) engine->device = nullptr;
    // Tests that delete their engine themselves set the pointer to null, so this and the check
    // above then do nothing.
    delete engine;
    ImGui::ClearAllNotifications();
    Varnetic::enterCount = 0;
  }

  // Overwrites the three pointers without deleting what they held: a test that builds several
  // engines must delete the previous one first. The backends are reached through the raw pointers
  // to set hooks and read counters, and are of use only as long as their engine lives.
  void makeEngine(bool standalone) {
    engine = new ZoruzEvodove(standalone);
    dirt = new EngineFakeBackend;
    face = new EngineFakeBackend;
    // The order gives the roles: the first facade cleans the tiles, the second answers the face
    // size.
    engine->inferenceEngines = {new Varnetic(dirt), new Varnetic(face)};
  }

  // Loading also runs the face model, so a test that needs a special face backend sets it up
  // before this call. The assertion leaves only this helper when it fails, not the test that
  // called it.
  void loadImage(int w, int h) {
    auto* block = new float[static_cast<size_t>(w) * h * 3];
    // Samples are interleaved, row by row: in an image 40 wide, column 2, row 1, channel 1 lands
    // at (1 * 40 + 2) * 3 + 1 = 127.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          block[(static_cast<size_t>(y) * w + x) * 3 + c] = sampleAt(x, y, c);
    image_template<float> image(w, h, 3, block);
    ASSERT_TRUE(engine->LoadTexture(image));
  }

  // Starts the processing thread and waits for it.
  void runProcessing() {
    engine->StartNetProcessingInThread();
    // This waits but does not cancel: with the state still at "running", the tiles are all
    // processed before it returns.
    engine->StopNetProcessing();
  }

  // The network run blocks at its first tile until the engine state leaves "running".
  void blockFirstTileUntilStateChanges() {
    // The hook runs on the processing thread, so it has to be in place before the start. It is
    // called for each tile, but once the state has changed it returns at once. The deadline of 20
    // seconds turns a state that never changes into a failed expectation and not a hang.
    dirt->beforeRun = [this] {
      started = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (engine->engineState == kEngineRunning && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }

  // Makes sure that a tile is in flight before the test changes the state; without it the change
  // could come before the run has begun, and the test would check a different case.
  void waitUntilStarted() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!started && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(started);
  }

  ZoruzEvodove* engine = nullptr;
  EngineFakeBackend* dirt = nullptr;
  EngineFakeBackend* face = nullptr;
  // Written by the processing thread and polled by the test's thread, hence atomic. It outlives a
  // single engine, so a test that blocks more than one run sets it back to false.
  std::atomic<bool> started{false};
};

TEST_F(ProcessingTest, PreparesTheNetworksThatLoadingAndProcessingWillRun) {
  struct Case {
    bool singleUse;
    int scale;
    bool faceRuns;
  };
  // The face size is unwanted in just one of these combinations: an engine for a single use whose
  // scale is already chosen. Scale 0 leaves the choice open, and an engine that is used again
  // wants the size even with scale 2.
  for (const Case c :
       {Case{false, 0, true}, Case{false, 2, true}, Case{true, 0, true}, Case{true, 2, false}}) {
    makeEngine(false);
    engine->singleUse = c.singleUse;
    *engine->scale = c.scale;
    EXPECT_EQ(engine->FaceSizeWanted(), c.faceRuns);
    engine->PrepareNetworkRun();
    // The tiled run's model input: the 480-sample tile of three channels.
    EXPECT_EQ(dirt->preparedSize, (std::vector<int>{480, 480, 3}));
    if (c.faceRuns) {
      EXPECT_EQ(face->preparedSize, (std::vector<int>{256, 256, 3}));
      EXPECT_LT(face->preparedAt, dirt->preparedAt);  // needed first, so started first
    } else {
      // Zero means that no preparation was requested, which is why the order check above applies
      // only where both models are prepared.
      EXPECT_EQ(face->preparedAt, 0);
    }
    engine->singleUse = false;
    delete engine;
    engine = nullptr;
  }
}

TEST_F(ProcessingTest, LoadingAPhotographFilePreparesTheNetwork) {
  makeEngine(true);
  const std::string path = zvtest::testTempFolder() + "small.png";
  FIBITMAP* bitmap = FreeImage_Allocate(40, 30, 24);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
  FreeImage_Unload(bitmap);
  // Starts below zero so that the last check also fails if the network never ran and the hook
  // never wrote here.
  int preparedBeforeLoad = -1;
  // The network runs after loading; a preparation must already have started by then.
  dirt->beforeRun = [&] { preparedBeforeLoad = dirt->preparedAt; };
  ASSERT_TRUE(LoadFileIntoEngine(*engine, path));
  EXPECT_GT(dirt->preparedAt, 0);
  runProcessing();
  EXPECT_GT(preparedBeforeLoad, 0);
}

TEST_F(ProcessingTest, DirtSizeChoosesTheNetworkScale) {
  makeEngine(false);
  struct Case {
    int scale;
    int k;
  };
  // Scales 1, 2 and 3 give divisors 4, 2 and 1; values outside that range, such as -1, 0 and 7,
  // fall back to 1, the full scale.
  for (const Case c : {Case{1, 4}, Case{2, 2}, Case{3, 1}, Case{-1, 1}, Case{0, 1}, Case{7, 1}}) {
    *engine->scale = c.scale;
    EXPECT_EQ(engine->CalcNetDownscaleK(12345), c.k) << c.scale;
  }
}

TEST_F(ProcessingTest, RunTilesTheImageAtTheChosenScale) {
  // 800 columns: 3 tiles at full scale (step 384), 2 at half (768), 1 at a quarter (1536); 300
  // rows, as thinner photographs share their model runs (test_tiling_thin.cpp).
  struct Case {
    int scale;
    int tiles;
  };
  // The divisor of the scale stretches the tile step: scale 1 has divisor 4, so the step is 384 *
  // 4 = 1536 and one tile covers the 800 columns.
  for (const Case c : {Case{3, 3}, Case{2, 2}, Case{1, 1}}) {
    makeEngine(false);
    loadImage(800, 300);
    *engine->scale = c.scale;
    runProcessing();
    EXPECT_EQ(dirt->runs, c.tiles) << c.scale;
    EXPECT_TRUE(engine->resultCached);
    delete engine;
    engine = nullptr;
  }
}

TEST_F(ProcessingTest, SuccessfulRunClampsTheResultAndBlendsByStrength) {
  makeEngine(false);
  // The network triples the distance from 0.5: many samples leave [0, 1].
  dirt->network = [](const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
    out.resize(static_cast<size_t>(w) * h * c);
    // A sample of 0.9 becomes 0.5 + 3 * 0.4 = 1.7 and one of 0.1 becomes -0.7, so both ends of the
    // clamp are reached.
    for (size_t i = 0; i < out.size(); ++i) out[i] = 0.5f + 3.0f * (in[i] - 0.5f);
    oc = c;
  };
  loadImage(30, 20);
  *engine->strength = 0.5f;
  runProcessing();

  EXPECT_TRUE(engine->resultCached);
  EXPECT_FALSE(engine->processing);
  EXPECT_EQ(engine->busy, 0);
  EXPECT_FALSE(engine->messagePending);
  EXPECT_FLOAT_EQ(engine->progress, 1.0f);
  const image_template<float>& net = engine->networkResult;
  ASSERT_NE(net.data, nullptr);
  ASSERT_EQ(net.width, 30);
  ASSERT_EQ(net.channels, 3);
  // Guards the test itself: the range checks would also pass if no sample had ever needed
  // clamping.
  bool sawClampedHigh = false;
  for (size_t i = 0; i < net.sampleCount(); ++i) {
    ASSERT_GE(net.data[i], 0.0f);
    ASSERT_LE(net.data[i], 1.0f);
    sawClampedHigh |= net.data[i] == 1.0f;
  }
  EXPECT_TRUE(sawClampedHigh);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * 30 + x) * 3 + c;
        float expectedNet = 0.5f + 3.0f * (sampleAt(x, y, c) - 0.5f);
        // The clamp comes before the blend, and the order shows in the numbers: 0.9 goes to 1.7,
        // is cut to 1 and blends at half strength to 0.95, while blending first would give 1.3.
        expectedNet = std::min(1.0f, std::max(0.0f, expectedNet));
        ASSERT_NEAR(engine->workingImage.data[i], 0.5f * expectedNet + 0.5f * sampleAt(x, y, c),
                    1e-5f);
      }
  // The display image is the box average of the blend (same size here) with alpha 1.
  EXPECT_NEAR(engine->displayImage.data[4 * 7 + 1], engine->workingImage.data[3 * 7 + 1], 1e-6f);
  EXPECT_EQ(engine->displayImage.data[4 * 7 + 3], 1.0f);
}

TEST_F(ProcessingTest, ReblendUsesTheCachedResultWithoutRunningTheNetworkAgain) {
  makeEngine(false);
  dirt->network = [](const float*, int w, int h, int c, std::vector<float>& out, int& oc) {
    out.assign(static_cast<size_t>(w) * h * c, 0.9f);
    oc = c;
  };
  loadImage(16, 16);
  runProcessing();
  const int runs = dirt->runs;
  *engine->strength = 0.0f;
  // With these arguments the call only blends again from the cached result, on the calling thread.
  // At strength 0 the loaded image must come back in full.
  engine->UpdateImage(true, nullptr, false);
  EXPECT_EQ(dirt->runs, runs);
  for (size_t i = 0; i < engine->workingImage.sampleCount(); ++i)
    ASSERT_FLOAT_EQ(engine->workingImage.data[i], engine->imageHandler.loadedImage.data[i]);

  // The mask holds one entry per pixel, not per sample, and 255 lets the network's result through
  // entirely; with strength 1 the blend is then the network's 0.9 everywhere.
  std::fill(engine->mask, engine->mask + 16 * 16, 255);
  *engine->strength = 1.0f;
  engine->UpdateImage(true, nullptr, false);
  for (size_t i = 0; i < engine->workingImage.sampleCount(); ++i)
    ASSERT_FLOAT_EQ(engine->workingImage.data[i], 0.9f);
}

TEST_F(ProcessingTest, ReblendIsSkippedWhileAProcessingThreadIsBusy) {
  makeEngine(false);
  loadImage(8, 8);
  runProcessing();
  const float before = engine->workingImage.data[0];
  *engine->strength = 0.0f;
  // Stands in for a running thread. No thread exists to count it down again, so the test sets it
  // back itself.
  engine->busy = 1;
  engine->UpdateImage(true, nullptr, false);
  EXPECT_EQ(engine->workingImage.data[0], before);
  engine->busy = 0;
}

TEST_F(ProcessingTest, NothingHappensWithoutAnImage) {
  makeEngine(false);
  // The last argument asks for a network run, and even that must do nothing while no image is
  // loaded.
  engine->UpdateImage(true, nullptr, true);
  EXPECT_EQ(dirt->runs, 0);
  EXPECT_FALSE(engine->resultCached);
  EXPECT_FALSE(engine->messagePending);
}

TEST_F(ProcessingTest, FailedRunLeavesTheFacadeTextPending) {
  makeEngine(false);
  dirt->failRun = true;
  dirt->failText = "CL_OUT_OF_RESOURCES";
  loadImage(10, 10);
  // Emptied so that the text checked below can only come from this run and not from the load.
  engine->messageText.clear();
  runProcessing();
  EXPECT_FALSE(engine->resultCached);
  EXPECT_FALSE(engine->processing);
  EXPECT_TRUE(engine->messagePending);
  // Searching backwards from position 0 can match only there, so this tests for a prefix.
  EXPECT_EQ(engine->messageText.rfind("Failed to process image: ", 0), 0u) << engine->messageText;
  EXPECT_NE(engine->messageText.find("CL_OUT_OF_RESOURCES"), std::string::npos);
  EXPECT_EQ(engine->networkResult.data, nullptr);
  // A failure that the backend reports leaves the engine usable, unlike an exception, which ends
  // in the fatal state.
  EXPECT_EQ(engine->engineState, kEngineRunning);

  // The next run tries again.
  dirt->failRun = false;
  // Lowered by hand so that the check after the second run tells whether that run raised it again.
  engine->messagePending = false;
  runProcessing();
  EXPECT_TRUE(engine->resultCached);
  EXPECT_FALSE(engine->messagePending);
}

TEST_F(ProcessingTest, ExceptionEscapingTheModelRunIsFatal) {
  makeEngine(false);
  loadImage(10, 10);
  // Set only after the image is loaded, because the face model's run during loading enters a
  // facade too and would already throw.
  Varnetic::enterCount = 1;  // the facade refuses a second entry by throwing
  runProcessing();
  Varnetic::enterCount = 0;
  EXPECT_EQ(engine->engineState, kEngineFatalError);
  EXPECT_FALSE(engine->resultCached);
  EXPECT_EQ(engine->busy, 0);
  zvtest::HeadlessGui gui(100, 100);
  bool open = true;
  // In the fatal state the window's frame answers false, which is how its caller learns that it
  // has to close.
  gui.Frame([&] { open = engine->LoadWindow(100, 100); });
  EXPECT_FALSE(open);
}

TEST_F(ProcessingTest, CancelInTheApplicationStopsAtTheNextTileWithoutMessage) {
  makeEngine(true);
  loadImage(800, 300);  // three tiles at full scale
  *engine->scale = 3;
  blockFirstTileUntilStateChanges();
  engine->StartNetProcessingInThread();
  waitUntilStarted();
  ::testing::internal::CaptureStdout();
  // Changes the state, which frees the blocked tile, and returns only when the thread is done;
  // that is why the counters can be read without a separate wait.
  engine->CancelProcessing();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cancel\n");
  EXPECT_EQ(dirt->runs, 1);
  EXPECT_FALSE(engine->messagePending);
  EXPECT_FALSE(engine->resultCached);
  EXPECT_EQ(engine->engineState, kEngineRunning);
  EXPECT_EQ(engine->busy, 0);
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);  // back to the no-image screen
}

TEST_F(ProcessingTest, ARunStoppedOnRequestReportsNoFailure) {
  // Cancel, a model reload, an apply while busy, a closing window: the run was asked to stop, so
  // nothing failed and no message waits (not a bare "Failed to process image: ").
  struct Case {
    int state;
    bool pending;
  };
  for (const Case c : {Case{kEngineCancelRequested, false}, Case{kEngineModelReload, false},
                       Case{kEngineApplyPending, false}, Case{kEngineClosed, false}}) {
    makeEngine(false);
    loadImage(800, 300);
    *engine->scale = 3;
    // Still true from the previous case, which would let the wait below return before this
    // engine's run has begun.
    started = false;
    blockFirstTileUntilStateChanges();
    engine->StartNetProcessingInThread();
    waitUntilStarted();
    engine->engineState = c.state;
    engine->StopNetProcessing();
    EXPECT_EQ(dirt->runs, 1) << c.state;
    EXPECT_EQ(engine->messagePending, c.pending) << c.state;
    EXPECT_EQ(engine->messageText.find("Failed to process image"), std::string::npos) << c.state;
    EXPECT_FALSE(engine->resultCached) << c.state;
    delete engine;
    engine = nullptr;
  }
}

TEST_F(ProcessingTest, ClearedProcessingFlagStopsTheRun) {
  makeEngine(false);
  loadImage(800, 300);
  *engine->scale = 3;
  // Cleared from inside the first tile: that tile still completes, and the run stops before the
  // second of its three.
  dirt->beforeRun = [this] { engine->processing = false; };
  runProcessing();
  EXPECT_EQ(dirt->runs, 1);
  EXPECT_FALSE(engine->resultCached);
  // A batch run stopped by a dirt-size change, say: a stop, not a failure.
  EXPECT_FALSE(engine->messagePending);
  EXPECT_EQ(engine->messageText.find("Failed to process image"), std::string::npos);
}

TEST_F(ProcessingTest, AFailureWithoutTextStillSaysWhatFailed) {
  makeEngine(false);
  dirt->failRun = true;
  // The backend still fails, but with nothing to say, so the engine has to find the rest of the
  // message elsewhere.
  dirt->failText = "";
  loadImage(10, 10);
  engine->messageText.clear();
  runProcessing();
  EXPECT_TRUE(engine->messagePending);
  // Never the bare prefix: the facade's own reason (or, without one, that there was no result).
  EXPECT_NE(engine->messageText, "Failed to process image: ");
  EXPECT_EQ(engine->messageText.rfind("Failed to process image: ", 0), 0u);
}

TEST_F(ProcessingTest, HostFetchAfterAnApplyWhileBusyComputesTheResult) {
  makeEngine(false);
  loadImage(800, 300);
  *engine->scale = 3;
  started = false;
  blockFirstTileUntilStateChanges();
  engine->StartNetProcessingInThread();
  waitUntilStarted();
  engine->engineState = kEngineApplyPending;  // " Apply " while the run is busy
  engine->StopNetProcessing();
  ASSERT_FALSE(engine->resultCached);
  engine->engineState = kEngineApply;  // the window closes with "apply"
  dirt->beforeRun = nullptr;

  struct Seen {
    std::vector<float> values;
    void* context = nullptr;
  };
  // The callback gets the engine as its context and captures nothing, so it has no other way to
  // reach the test's data than a static. The assignment below clears what an earlier repetition of
  // the test left in it.
  static Seen seen;
  seen = Seen();
  engine->UpdateImage(
      false,
      [](void* context, float value) {
        seen.context = context;
        seen.values.push_back(value);
      },
      false);
  EXPECT_TRUE(engine->resultCached);
  EXPECT_EQ(seen.context, engine);
  ASSERT_FALSE(seen.values.empty());
  EXPECT_EQ(seen.values.front(), 0.0f);
  EXPECT_EQ(seen.values.back(), 100.0f);
  // One tile from the stopped run and three from the fetch: the fetch starts over and does not
  // reuse the tile that was already done.
  EXPECT_EQ(dirt->runs, 1 + 3);
}

TEST_F(ProcessingTest, ActiveBrushShowsThePreviewInsteadOfTheBlend) {
  makeEngine(false);
  dirt->network = [](const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
    out.assign(in, in + static_cast<size_t>(w) * h * c);
    oc = c;
  };
  loadImage(12, 10);
  // Chosen before the run, since the run itself makes the display image at its end.
  engine->tool = Tool::kBrush;
  runProcessing();
  ASSERT_TRUE(engine->resultCached);
  // Nothing changed and the mask is full: only red shows.
  for (int p = 0; p < 12 * 10; ++p) {
    ASSERT_NEAR(engine->displayImage.data[p * 4 + 0], engine->imageHandler.loadedImage.data[p * 3],
                1e-6f);
    ASSERT_NEAR(engine->displayImage.data[p * 4 + 1], 0.0f, 1e-6f);
    ASSERT_NEAR(engine->displayImage.data[p * 4 + 2], 0.0f, 1e-6f);
  }
}

class FakeDevice : public GuiTextureDevice {
 public:
  void CreateTextureFromBytes(void** handle, const float*, int width, int height,
                              PictureColours) override {
    // Filled by the engine's calls and read only after the run has been waited for, so it needs no
    // lock. The handle merely has to be non-null, and nothing is allocated that a release would
    // have to free.
    sizes.push_back({width, height});
    *handle = &sizes;
  }
  void ReleaseTexture(void*) override {}
  std::vector<std::pair<int, int>> sizes;
};

TEST_F(ProcessingTest, ResultTextureIsMadeFromTheDisplayImageAtPreviewSize) {
  makeEngine(false);
  FakeDevice device;
  engine->device = &device;
  loadImage(9, 7);
  runProcessing();
  ASSERT_FALSE(device.sizes.empty());
  EXPECT_EQ(device.sizes.back(), std::make_pair(9, 7));
  EXPECT_NE(engine->resultTexture, nullptr);
  // The device is a local of this test and is gone before TearDown, so the textures are given up
  // while it still exists and the engine then forgets it.
  engine->ClearImageData();
  engine->device = nullptr;
}

TEST_F(ProcessingTest, FaceSizeIsTheFirstOutputOfTheFaceModelOncePerImage) {
  makeEngine(false);
  face->network = [](const float*, int, int, int, std::vector<float>& out, int& oc) {
    out.assign(256 * 256, 0.3f);
    oc = 1;
  };
  loadImage(40, 30);
  EXPECT_FLOAT_EQ(engine->faceSize, 0.3f);
  EXPECT_TRUE(engine->faceSizeDone);
  EXPECT_EQ(face->runs, 1);
  // Here -1 means that there was nothing to do, and the stored size keeps its 0.3; the run count
  // shows that the model was not asked again.
  EXPECT_FLOAT_EQ(engine->FaceSizePredict(), -1.0f);  // already done for this image
  EXPECT_EQ(face->runs, 1);
}

TEST_F(ProcessingTest, FaceSizeSettingOffStillRunsTheModel) {
  setToReg("Zorvelline Qosh", "faceSize", "0");
  makeEngine(false);
  face->network = [](const float*, int, int, int, std::vector<float>& out, int& oc) {
    out.assign(4, 0.3f);
    oc = 1;
  };
  loadImage(20, 20);
  EXPECT_EQ(face->runs, 1);
  // The model answers 0.3, but with the setting off the answer is dropped and the size is 0.
  EXPECT_EQ(engine->faceSize, 0.0f);
  EXPECT_EQ(engine->FaceSizePredict(), 0.0f);
}

TEST_F(ProcessingTest, FaceSizeFailureIsShownAndProcessingGoesOn) {
  makeEngine(false);
  face->failRun = true;
  face->failText = "no face model";
  loadImage(20, 20);
  // -1 marks a failed prediction, as distinct from the 0 of a size that is switched off or has no
  // model.
  EXPECT_EQ(engine->faceSize, -1.0f);
  EXPECT_TRUE(engine->messagePending);
  EXPECT_EQ(engine->messageText.rfind("Failed to process image for face size\nno face model", 0),
            0u)
      << engine->messageText;
  EXPECT_EQ(engine->messageText.back(), '\n');
  runProcessing();
  EXPECT_TRUE(engine->resultCached);
}

TEST_F(ProcessingTest, FaceSizeWithoutSecondModelNameIsZero) {
  makeEngine(false);
  // The second facade is still there; the missing name alone keeps the face model from running.
  engine->modelNames = {"Qosh"};
  loadImage(20, 20);
  EXPECT_EQ(engine->faceSize, 0.0f);
  EXPECT_EQ(face->runs, 0);
}

TEST_F(ProcessingTest, SmallImageFillsTheWholeFaceInput) {
  makeEngine(false);
  std::vector<float> seen;
  face->network = [&seen](const float* in, int w, int h, int c, std::vector<float>& out, int& oc) {
    seen.assign(in, in + static_cast<size_t>(w) * h * c);
    out.assign(1, 0.5f);
    oc = 1;
  };
  loadImage(3, 2);
  ASSERT_EQ(seen.size(), 256u * 256u * 3u);
  // Corners take the image's corner pixels.
  EXPECT_FLOAT_EQ(seen[0], sampleAt(0, 0, 0));
  // The index is (255 * 256 + 255) * 3 + 2 = 196607, the last sample of the input, and it must
  // match the last pixel of the 3 x 2 image.
  EXPECT_FLOAT_EQ(seen[(255 * 256 + 255) * 3 + 2], sampleAt(2, 1, 2));
}

TEST_F(ProcessingTest, ExceptionInTheFaceSizeRunIsFatal) {
  makeEngine(false);
  face->throwText = "face model crashed";
  loadImage(20, 20);
  // A throwing model gives the same -1 as one that reports a failure, but the engine becomes fatal
  // and the size is not marked as done.
  EXPECT_EQ(engine->faceSize, -1.0f);
  EXPECT_EQ(engine->engineState, kEngineFatalError);
  EXPECT_FALSE(engine->faceSizeDone);
}

TEST_F(ProcessingTest, ClosingWhileARunIsBusyWaitsForItAndCloses) {
  makeEngine(true);
  loadImage(800, 300);
  *engine->scale = 3;
  // Slows each tile so that the close arrives during the run, without depending on a state change
  // to go on.
  dirt->beforeRun = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  engine->StartNetProcessingInThread();
  engine->Close();
  EXPECT_EQ(engine->busy, 0);
  EXPECT_TRUE(engine->resultCached);  // the run was not cancelled: it finished
  EXPECT_EQ(dirt->runs, 3);
  EXPECT_EQ(engine->engineState, kEngineClosed);
  EXPECT_EQ(engine->Show(false, false), kEngineClosed);
}

TEST_F(ProcessingTest, SecondStartWhileBusyIsRefused) {
  makeEngine(false);
  loadImage(800, 300);
  *engine->scale = 3;
  started = false;
  blockFirstTileUntilStateChanges();
  engine->StartNetProcessingInThread();
  waitUntilStarted();
  engine->reblendRequest = true;
  engine->StartNetProcessingInThread();  // refused: the flag stays, no second thread
  EXPECT_TRUE(engine->reblendRequest);
  EXPECT_EQ(engine->busy, 1);
  engine->engineState = kEngineCancelRequested;
  engine->StopNetProcessing();
  EXPECT_EQ(engine->busy, 0);
  EXPECT_EQ(dirt->runs, 1);
}

TEST_F(ProcessingTest, ReblendAfterAFailedRunDoesNotRunTheNetworkOnTheCallersThread) {
  makeEngine(false);
  dirt->failRun = true;
  loadImage(10, 10);
  runProcessing();
  ASSERT_FALSE(engine->resultCached);
  const int runs = dirt->runs;
  // The backend would now succeed, so a run started by mistake would show both in the count and in
  // a cached result.
  dirt->failRun = false;
  engine->UpdateImage(true, nullptr, false);  // a slider move
  EXPECT_EQ(dirt->runs, runs);
  EXPECT_FALSE(engine->resultCached);
}

}  // namespace

namespace {

// Thread-safe handles for textures made on the processing thread.
class CountingDevice : public GuiTextureDevice {
 public:
  // Gives distinct non-null handles, 0x101 for the first and 0x102 for the second, which serve as
  // marks and point at nothing.
  void CreateTextureFromBytes(void** handle, const float*, int, int, PictureColours) override {
    *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(0x100 + ++made));
  }
  void ReleaseTexture(void*) override {}
  std::atomic<int> made{0};
};

}  // namespace

// The window's frames read the engine while the processing thread runs: progress, flags, the
// busy counter and the result's texture. Enter applies; the window waits for the run to stop,
// then closes.
TEST_F(ProcessingTest, FramesRunBesideTheProcessingThreadAndApplyWaitsForIt) {
  makeEngine(false);
  CountingDevice device;
  engine->device = &device;
  loadImage(64, 48);
  std::atomic<bool> release{false};
  // The fixture's own blocking hook would not do here: Enter changes the engine state and would
  // free the tile, while the test needs the run to stay busy until it sets the release flag.
  dirt->beforeRun = [&] {
    started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!release && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  zvtest::HeadlessGui gui(900, 720);
  auto frame = [&] {
    bool open = false;
    gui.Frame([&] { open = engine->LoadWindow(900, 720); });
    return open;
  };
  engine->PrepareImage();
  waitUntilStarted();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(frame());
  gui.Key(257, true);  // Enter while the run is busy
  EXPECT_TRUE(frame());
  gui.Key(257, false);
  EXPECT_EQ(engine->engineState, kEngineApplyPending);
  release = true;
  bool open = true;
  // Frames go on until the window closes by itself; the limit of 2000 ends the test if it never
  // does.
  for (int i = 0; i < 2000 && open; ++i) {
    open = frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(open);
  EXPECT_EQ(engine->engineState, kEngineApply);
  EXPECT_EQ(engine->busy, 0);
  // The two previews only: the apply stopped the run, and the host computes the output itself.
  EXPECT_EQ(device.made, 2);
}

// One file cleaned and forgotten (CleanImageFile) allocates no window images and composes its
// output in the network's result block, which the engine takes over from the facade: the output
// must be the window's to the bit, masked or not, with the network's alpha or without, at any
// strength (0.01738 is one whose strength x 255 / 255 is not the strength itself).
TEST_F(ProcessingTest, OneFileOutputIsTheWindowsComposedInTheResultBlock) {
  struct Case {
    int networkChannels;
    bool masked;
    float strength;
  };
  const Case cases[] = {{4, false, 1.0f}, {4, true, 1.0f},      {4, false, 0.01738f},
                        {4, true, 0.5f},  {3, false, 0.01738f}, {3, true, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.networkChannels << " channels, masked " << c.masked
                                    << ", strength " << c.strength);
    // RGB pulled towards 0.2 where the red is above 0.6 (a few changed spots), alpha by position.
    const int channels = c.networkChannels;
    // A red of 0.8 marks a spot and becomes 0.28, while 0.5 only grows to 0.51. The alpha lies
    // between 0.25 and 0.75, so the network itself never delivers an alpha of 1.
    const auto network = [channels](const float* in, int w, int h, int ch, std::vector<float>& out,
                                    int& oc) {
      out.resize(static_cast<size_t>(w) * h * channels);
      for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
        const bool spot = in[p * ch] > 0.6f;
        for (int k = 0; k < 3; ++k)
          out[p * channels + k] = spot ? 0.2f + 0.1f * in[p * ch + k] : in[p * ch + k] * 1.02f;
        if (channels == 4) out[p * channels + 3] = 0.25f + 0.5f * static_cast<float>(p % 7) / 6.0f;
      }
      oc = channels;
    };
    std::vector<float> outputs[2];
    for (const bool oneFile : {false, true}) {
      makeEngine(false);
      dirt->network = network;
      // Has to be set before the image is loaded, because loading decides whether the window's
      // images and the mask are allocated.
      engine->singleUse = oneFile;
      *engine->scale = 3;
      *engine->strength = c.strength;
      engine->ownLayerFlag = c.masked;
      loadImage(37, 23);
      EXPECT_EQ(engine->workingImage.data == nullptr, oneFile);
      EXPECT_EQ(engine->mask == nullptr, oneFile);
      EXPECT_EQ(engine->displayImage.data == nullptr, oneFile);
      engine->engineState = kEngineApply;
      image_template<float> out;
      // No run was started before, so the fetch itself runs the network. The block it returns
      // belongs to the caller, who frees it below.
      ASSERT_TRUE(engine->GetOutputImage(out, nullptr, true));
      ASSERT_EQ(out.width, 37);
      ASSERT_EQ(out.height, 23);
      ASSERT_EQ(out.channels, 4);
      // The flag serves as the index: 0 holds the window's output, 1 that of the single file.
      outputs[oneFile].assign(out.data, out.data + out.sampleCount());
      delete[] out.data;
      if (oneFile) {
        // Nothing full-size stays behind; a later fetch would run the network again.
        EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
        EXPECT_EQ(engine->networkResult.data, nullptr);
        EXPECT_FALSE(engine->resultCached);
      }
      delete engine;
      engine = nullptr;
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    size_t differing = 0, changed = 0;
    for (size_t i = 0; i < outputs[0].size(); ++i) {
      // Compares the bytes and not the values, so that even 0.0 against -0.0 would count as a
      // difference.
      differing += std::memcmp(&outputs[0][i], &outputs[1][i], sizeof(float)) != 0;
      // Looks at each fourth sample, the alpha, and counts the pixels where it is exactly 1; a
      // masked output without such a pixel would leave the comparison with little to prove.
      changed += i % 4 == 3 && outputs[0][i] == 1.0f;
    }
    EXPECT_EQ(differing, 0u);
    if (c.masked) {
      EXPECT_GT(changed, 0u) << "the fixture changes some pixels";
    }
  }
}
