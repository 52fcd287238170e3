// Closing the window while work runs: the work is told to stop and not waited for, the frames go
// on with "Stopping..." over the view, and the window closes once the work has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "fixtures/EngineFixtures.h"
#include "fixtures/ScreenEngine.h"
#include "support/TestFolders.h"

namespace {

class WindowClosing : public zvfix::ScreenTest {
 protected:
  void TearDown() override {
    release = true;
    engine->StopNetProcessing();
    zvfix::ScreenTest::TearDown();
  }
  // A photograph of three tiles at "Fine dirt" whose first tile waits until the test lets it go
  // (300 rows: a thinner one's tiles would share one model run).
  void startHeldRun() {
    auto* block = new float[800 * 300 * 3];
    for (int i = 0; i < 800 * 300 * 3; ++i) block[i] = 0.5f + 0.3f * std::sin(0.1f * i);
    image_template<float> image(800, 300, 3, block);
    ASSERT_TRUE(engine->LoadTexture(image));
    *engine->scale = 3;
    dirt->beforeRun = [this] {
      tileBegun = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    engine->StartNetProcessingInThread();
    for (int i = 0; i < 20000 && !tileBegun; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(tileBegun);
  }
  bool frame() {
    bool open = false;
    gui.Frame([&] { open = engine->LoadWindow(900, 720); });
    engine->PostWindowRender();
    return open;
  }
  std::atomic<bool> tileBegun{false};
  std::atomic<bool> release{false};
};

TEST_F(WindowClosing, TheRunStopsAtItsNextTileWhileTheWindowDrawsStopping) {
  startHeldRun();
  const int runs = dirt->runs;
  engine->StopWorkForClosing();
  // Not waited for: the tile is still held.
  EXPECT_FALSE(release);
  EXPECT_TRUE(engine->WorkUnderWay());
  // Nothing new starts meanwhile: a photograph asked for is not opened.
  engine->OpenAfterFrame(zvtest::testFolder() + "/other.png");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame()) << "the window draws on";
  EXPECT_TRUE(gui.IsPopupOpen("Stopping...###stopping"));
  EXPECT_FALSE(gui.IsPopupOpen("Progress###progress"));
  EXPECT_FALSE(engine->OpeningInProgress());
  EXPECT_EQ(engine->postFrameAction, kActionNone);
  // Let go, the run ends at the end of its tile: no second tile, no failure, no result.
  release = true;
  for (int i = 0; i < 20000 && engine->WorkUnderWay(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frame();
  }
  EXPECT_FALSE(engine->WorkUnderWay());
  EXPECT_EQ(dirt->runs, runs);
  EXPECT_FALSE(engine->messagePending) << engine->messageText;
  EXPECT_FALSE(engine->resultCached);
  EXPECT_EQ(engine->FrameWait(), 0.0);  // the window keeps drawing until it has closed
  engine->Close();
  EXPECT_EQ(engine->engineState, kEngineClosed);
}

TEST_F(WindowClosing, ASaveUnderWayStopsWithNothingWritten) {
  loadProcessedImage(30, 20);
  const std::string output = zvtest::testFolder() + "/out.png";
  engine->ArmSave(
      output, false, [](void*, float) {}, EntryIdentity());
  engine->UpdateSave(false);  // stage 0: the output composed
  ASSERT_TRUE(engine->saving);
  engine->StopWorkForClosing();
  EXPECT_FALSE(engine->saving);
  EXPECT_EQ(engine->saveStage, kSaveIdle);
  EXPECT_FALSE(engine->WorkUnderWay());
  for (int i = 0; i < 70; ++i) frame();  // past a multiple of 60: no stage runs
  EXPECT_FALSE(zvtest::fileExists(output));
  // No partial file either (".zv<process>-<n>.zvpart").
  for (const auto& entry : std::filesystem::directory_iterator(zvtest::testFolder()))
    EXPECT_EQ(entry.path().filename().string().rfind(".zv", 0), std::string::npos) << entry.path();
}

TEST_F(WindowClosing, TheBatchListGoesWithoutWaitingForTheThumbnailBeingMade) {
  const std::string a = zvtest::testFolder() + "/a.png", b = zvtest::testFolder() + "/b.png";
  ASSERT_TRUE(zvfix::writePicture(a, zvfix::smoothPicture(40, 30)));
  ASSERT_TRUE(zvfix::writePicture(b, zvfix::smoothPicture(40, 30)));
  engine->LoadMainImage({a, b});
  engine->StopWorkForClosing();
  EXPECT_EQ(engine->batchState, kBatchNone);
  for (int i = 0; i < 20000 && engine->WorkUnderWay(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frame();
  }
  EXPECT_FALSE(engine->WorkUnderWay());
  engine->Close();
  std::lock_guard<std::mutex> lock(engine->batchMutex);
  EXPECT_TRUE(engine->batchList.empty());
}

}  // namespace
