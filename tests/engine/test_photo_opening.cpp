// Opening a photograph while the window goes on: the file is read on a thread of its own after the
// frame, the progress window names it, and the first frame after it has been read takes it over;
// the application's start-up loads the models after its first frame, then opens the photograph.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/imageio/output_formats.h"
#include "engine/screens/gui_keys.h"
#include "fixtures/EngineFixtures.h"
#include "fixtures/ScreenEngine.h"
#include "support/TestFolders.h"

namespace {

class PhotoOpeningTest : public zvfix::ScreenTest {
 protected:
  // A 40 x 30 photograph file in the test's folder.
  std::string photoFile(const std::string& name = "dusty.png") {
    const std::string path = zvtest::testFolder() + "/" + name;
    EXPECT_TRUE(zvfix::writePicture(path, zvfix::smoothPicture(40, 30)));
    return path;
  }
  // Frames go on until the photograph has been read and taken over.
  void untilOpened() {
    for (int i = 0; i < 5000 && engine->OpeningInProgress(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      engine->FinishOpening();
    }
    ASSERT_FALSE(engine->OpeningInProgress());
  }
};

TEST_F(PhotoOpeningTest, ReadAfterTheFrameOnAThreadAndTakenOverByALaterFrame) {
  const std::string path = photoFile();
  engine->OpenAfterFrame(path);
  // Until the frame has ended nothing is read; the progress window names the photograph.
  EXPECT_FALSE(engine->OpeningInProgress());
  EXPECT_TRUE(engine->processing);
  EXPECT_EQ(engine->statusText, "Opening dusty.png");
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
  const int faceRuns = face->runs;
  engine->PostWindowRender();
  EXPECT_EQ(engine->postFrameAction, kActionNone);
  untilOpened();
  EXPECT_EQ(engine->currentImagePath, path);
  ASSERT_NE(engine->imageHandler.loadedImage.data, nullptr);
  EXPECT_EQ(engine->imageHandler.loadedImage.width, 40);
  EXPECT_TRUE(engine->statusText.empty());
  // The face-size network ran once on the reading thread (its program built there) and once for
  // the photograph; then the dirt network processes it.
  EXPECT_EQ(face->runs, faceRuns + 2);
  engine->StopNetProcessing();
  EXPECT_TRUE(engine->resultCached);
  EXPECT_FALSE(engine->messagePending) << engine->messageText;
}

TEST_F(PhotoOpeningTest, AFileThatCannotBeReadKeepsThePhotographOpenAndSaysWhy) {
  struct Case {
    const char* name;
    const char* bytes;  // null: no such file
    const char* reason;
  };
  for (const Case c :
       {Case{"missing.png", nullptr, "No such file or directory"},
        Case{"broken.jpg", "this is no photograph", "the file is damaged or not a complete image"},
        Case{"notes.xyz", "neither a photograph", "it is not an image file this program reads"}}) {
    SCOPED_TRACE(c.name);
    engine->messageText.clear();
    engine->messagePending = false;
    const std::string open = photoFile();
    engine->OpenPhoto(open);
    untilOpened();
    engine->StopNetProcessing();
    engine->mask[7] = 0;  // brush work on the photograph open
    const float* pixels = engine->imageHandler.loadedImage.data;
    const std::string path = zvtest::testFolder() + "/" + c.name;
    if (c.bytes != nullptr) zvtest::writeFile(path, c.bytes);
    engine->OpenPhoto(path);
    untilOpened();
    // The photograph open before stays as it was, with its brush work and its result.
    EXPECT_EQ(engine->imageHandler.loadedImage.data, pixels);
    EXPECT_EQ(engine->currentImagePath, open);
    EXPECT_EQ(engine->mask[7], 0);
    EXPECT_EQ(engine->mask[8], 255);
    EXPECT_TRUE(engine->resultCached);
    EXPECT_NE(engine->resultTexture, nullptr);
    EXPECT_FALSE(engine->processing);
    EXPECT_TRUE(engine->statusText.empty());
    // The next frame shows the reason as a toast.
    EXPECT_TRUE(engine->messagePending);
    EXPECT_EQ(engine->messageText.rfind(c.reason, 0), 0u) << engine->messageText;
  }
}

TEST_F(PhotoOpeningTest, AFileThatCannotBeReadLetsTheRunItStoppedFinish) {
  // A photograph dropped while the one open is still being processed stops that run; when the
  // dropped file cannot be read, the photograph open is processed to the end after all.
  const std::string open = photoFile();
  engine->OpenPhoto(open);
  untilOpened();
  engine->StopNetProcessing();
  engine->resultCached = false;  // as a run stopped half-way leaves it
  const std::string broken = zvtest::testFolder() + "/broken.jpg";
  zvtest::writeFile(broken, "this is no photograph");
  const int runs = dirt->runs;
  engine->OpenPhoto(broken);
  untilOpened();
  engine->StopNetProcessing();
  EXPECT_EQ(engine->currentImagePath, open);
  EXPECT_EQ(dirt->runs, runs + 1);
  EXPECT_TRUE(engine->resultCached);
  EXPECT_FALSE(engine->processing);
}

TEST_F(PhotoOpeningTest, MessagesAboutAnEarlierPhotographGoWhenTheNextOneOpens) {
  // The failures stay for hours; a message about the program itself stays over the next
  // photograph, until it expires or is clicked.
  const auto frame = [&] { engine->LoadWindow(900, 720); };
  engine->SetToast(10000, "Selected OpenCL device number higher than number of available devices.",
                   "");
  const std::string broken = zvtest::testFolder() + "/broken.jpg";
  zvtest::writeFile(broken, "this is no photograph");
  const std::string missing = zvtest::testFolder() + "/missing.png";
  const auto contents = [] {
    std::vector<std::string> texts;
    for (const ImGuiToast& toast : ImGui::notifications) texts.push_back(toast.content);
    return texts;
  };
  struct Way {
    const char* name;
    std::function<void(const std::string&)> open;
  };
  const Way ways[] = {{"opened on the opening thread",
                       [&](const std::string& path) {
                         engine->OpenPhoto(path);
                         untilOpened();
                       }},
                      {"chosen in the open dialog",
                       [&](const std::string& path) {
                         engine->LoadMainImage({path});
                         engine->PostWindowRender();
                         untilOpened();
                       }},
                      {"handed over at the start",
                       [&](const std::string& path) { engine->LoadMainTextureFromFile(path); }}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.open(broken);
    gui.Frame(frame);  // the reason becomes a toast
    way.open(missing);
    gui.Frame(frame);
    ASSERT_GE(ImGui::notifications.size(), 3u);  // the device's, and one or two per failure
    way.open(photoFile());
    engine->StopNetProcessing();
    gui.Frame(frame);
    EXPECT_EQ(contents(), std::vector<std::string>{std::string(ImGui::notifications[0].content)});
    EXPECT_EQ(std::string(ImGui::notifications[0].content).rfind("Selected OpenCL device", 0), 0u);
  }
  // A save's messages are about the photograph saved.
  engine->PhotographToast(36000000, "Image not saved - the disk is full", "");
  engine->LoadMainTextureFromFile(photoFile("next.png"));
  engine->StopNetProcessing();
  EXPECT_EQ(ImGui::notifications.size(), 1u);
}

TEST_F(PhotoOpeningTest, EveryMessageAboutAFileNamesIt) {
  const auto frame = [&] { gui.Frame([&] { engine->LoadWindow(900, 720); }); };
  const auto contents = [] {
    std::vector<std::string> texts;
    for (const ImGuiToast& toast : ImGui::notifications) texts.push_back(toast.content);
    return texts;
  };
  // Two files that cannot be opened: a JPEG cut short and a text file named as a picture.
  const std::string whole = zvtest::testFolder() + "/whole.jpg";
  zvfix::Picture picture = zvfix::smoothPicture(600, 400);
  zvfix::addDarkSpecks(picture);
  ASSERT_TRUE(zvfix::writePicture(whole, picture));
  const std::string jpeg = zvtest::readFile(whole);
  const std::string cut = zvtest::testFolder() + "/cut.jpg";
  ASSERT_TRUE(zvtest::writeFile(cut, jpeg.substr(0, jpeg.size() / 3)));
  const std::string notes = zvtest::testFolder() + "/notes.png";
  ASSERT_TRUE(zvtest::writeFile(notes, "neither a photograph"));
  const std::string cutSays = "cut.jpg: the file is damaged (Premature end of JPEG file)";
  const std::string notesSays = "notes.png: the file is damaged or not a complete image";
  struct Way {
    const char* name;
    std::function<void(const std::string&)> open;
  };
  const Way ways[] = {{"opened on the opening thread",
                       [&](const std::string& path) {
                         engine->OpenPhoto(path);
                         untilOpened();
                       }},
                      {"handed over at the start",
                       [&](const std::string& path) { engine->LoadMainTextureFromFile(path); }}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ImGui::ClearAllNotifications();
    for (const bool photographOpen : {false, true}) {
      // Named by the file that failed, also while another photograph stays open.
      if (photographOpen) {
        engine->OpenPhoto(photoFile("open.png"));
        untilOpened();
        engine->StopNetProcessing();
        frame();
      }
      way.open(cut);
      frame();
      way.open(notes);
      frame();
      const std::vector<std::string> said = contents();
      ASSERT_EQ(said.size(), 2u);
      EXPECT_EQ(said[0], cutSays);
      EXPECT_EQ(said[1].rfind(notesSays, 0), 0u) << said[1];
      ImGui::ClearAllNotifications();
    }
  }

  // A failed run is about the photograph open.
  dirt->failRun = true;
  engine->OpenPhoto(photoFile("dusty.png"));
  untilOpened();
  engine->StopNetProcessing();
  frame();
  ASSERT_EQ(contents().size(), 1u);
  EXPECT_EQ(contents()[0].rfind("dusty.png: Failed to process image: fake device lost", 0), 0u)
      << contents()[0];
  dirt->failRun = false;
}

TEST_F(PhotoOpeningTest, AnotherPhotographReplacesUnsavedBrushWorkOnlyWhenTheUserSaysSo) {
  const std::string first = photoFile("a-first.png"), second = photoFile("b-second.png");
  const auto frame = [&] { engine->LoadWindow(900, 720); };
  const auto openFirst = [&] {
    engine->OpenPhoto(first);
    untilOpened();
    engine->StopNetProcessing();
    gui.Frame(frame);
  };
  // A stroke step of the eraser at (x, 15), the retouch taken back there; each step starts where
  // no step ended (a step where the last one of its direction ended paints nothing).
  int x = 5;
  const auto brush = [&] {
    engine->tool = Tool::kEraser;
    ++x;
    gui.Frame([&] { engine->UpdateBrush(x, 15, false); });
    ASSERT_EQ(maskAt(x, 15), 0);
  };
  struct Way {
    const char* name;
    std::function<void()> ask;
  };
  const Way ways[] = {
      {"dropped", [&] { engine->DropFiles({second}); }},
      {"chosen in the open dialog", [&] { engine->LoadMainImage({second}); }},
      {"the next photograph of the folder", [&] { engine->StepInFolder(1); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    openFirst();
    brush();
    // Asked over brush work: nothing is opened, the question shows at the next frame.
    way.ask();
    engine->PostWindowRender();
    EXPECT_FALSE(engine->OpeningInProgress());
    EXPECT_FALSE(engine->processing);
    gui.Frame(frame);
    gui.Frame(frame);
    ASSERT_TRUE(gui.IsPopupOpen("Brush Work Not Saved"));
    // " Keep Editing ": the photograph and its brush work stay.
    gui.Click("Brush Work Not Saved", {" Keep Editing "}, frame, true);
    engine->PostWindowRender();
    gui.Frame(frame);
    EXPECT_FALSE(gui.IsPopupOpen("Brush Work Not Saved"));
    EXPECT_FALSE(engine->OpeningInProgress());
    EXPECT_EQ(engine->currentImagePath, first);
    EXPECT_EQ(maskAt(x, 15), 0);
    // Asked again, " Open the Other Photo " opens it.
    way.ask();
    engine->PostWindowRender();
    gui.Frame(frame);
    gui.Frame(frame);
    gui.Click("Brush Work Not Saved", {" Open the Other Photo "}, frame, true);
    engine->PostWindowRender();
    untilOpened();
    engine->StopNetProcessing();
    EXPECT_EQ(engine->currentImagePath, second);
  }

  // Without brush work, or once it has been saved, the other photograph opens at once.
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "brush work saved" : "no brush work");
    openFirst();
    if (saved) {
      brush();
      engine->SaveImage("", false, false, nullptr);
      for (int i = 0; i < 400 && engine->saving; ++i) gui.Frame(frame);
      ASSERT_FALSE(engine->saving);
      ASSERT_TRUE(zvtest::fileExists(DefaultRetouchedPath(first)));
    }
    engine->DropFiles({second});
    engine->PostWindowRender();
    EXPECT_TRUE(engine->OpeningInProgress());
    untilOpened();
    engine->StopNetProcessing();
    EXPECT_EQ(engine->currentImagePath, second);
  }
}

TEST_F(PhotoOpeningTest, TheWindowClosesOverUnsavedBrushWorkOnlyWhenTheUserSaysSo) {
  const auto frame = [&] { engine->LoadWindow(900, 720); };
  engine->OpenPhoto(photoFile());
  untilOpened();
  engine->StopNetProcessing();
  EXPECT_TRUE(engine->MayCloseWindow());  // nothing to lose yet
  gui.Frame(frame);
  gui.Frame(frame);
  EXPECT_FALSE(gui.IsPopupOpen("Brush Work Not Saved"));

  engine->tool = Tool::kEraser;  // the eraser takes the retouch back under its step
  gui.Frame([&] { engine->UpdateBrush(3, 4, false); });
  ASSERT_EQ(maskAt(3, 4), 0);
  EXPECT_FALSE(engine->MayCloseWindow());
  gui.Frame(frame);
  gui.Frame(frame);
  ASSERT_TRUE(gui.IsPopupOpen("Brush Work Not Saved"));
  gui.Click("Brush Work Not Saved", {" Keep Editing "}, frame, true);
  EXPECT_FALSE(engine->closeConfirmed);
  EXPECT_FALSE(engine->MayCloseWindow());  // asked again
  gui.Frame(frame);
  gui.Frame(frame);
  gui.Click("Brush Work Not Saved", {" Close Without Saving "}, frame, true);
  EXPECT_TRUE(engine->closeConfirmed);
  EXPECT_TRUE(engine->MayCloseWindow());
  EXPECT_FALSE(engine->OpeningInProgress());  // nothing opened

  // Asked while the progress window shows a run (the photograph processed again at another
  // size): the question stays up, the progress window does not take its place.
  engine->closeConfirmed = false;
  engine->processing = true;  // stands in for the run
  gui.Frame(frame);
  gui.Frame(frame);
  ASSERT_TRUE(gui.IsPopupOpen("Progress###progress"));
  EXPECT_FALSE(engine->MayCloseWindow());
  for (int i = 0; i < 3; ++i) gui.Frame(frame);
  EXPECT_TRUE(gui.IsPopupOpen("Brush Work Not Saved"));
  EXPECT_FALSE(gui.IsPopupOpen("Progress###progress"));
  engine->processing = false;
}

TEST_F(PhotoOpeningTest, CancelReturnsToTheStartScreenOverUnsavedBrushWorkOnlyWhenTheUserSaysSo) {
  const std::string path = photoFile();
  const auto frame = [&] { engine->LoadWindow(900, 720); };
  const auto progressFrames = [&] {
    gui.Frame(frame);
    gui.Frame(frame);
    ASSERT_TRUE(gui.IsPopupOpen("Progress###progress"));
  };
  struct Way {
    const char* name;
    bool inProgressWindow;  // a run is shown (the photograph processed again at another size)
    std::function<void()> cancel;
  };
  const Way ways[] = {
      {"the bottom bar's Cancel", false,
       [&] { gui.Click("##MainWindow", {" Cancel "}, frame, true); }},
      {"the progress window's Cancel", true,
       [&] { gui.Click("Progress###progress", {" Cancel "}, frame, true); }},
      {"Escape in the progress window", true,
       [&] {
         gui.Key(GuiKey::kEscape, true);
         gui.Frame(frame);
         gui.Key(GuiKey::kEscape, false);
       }},
  };
  int x = 5;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    engine->OpenPhoto(path);
    untilOpened();
    engine->StopNetProcessing();
    gui.Frame(frame);
    engine->tool = Tool::kEraser;  // an eraser step takes the retouch back under it
    ++x;
    gui.Frame([&] { engine->UpdateBrush(x, 15, false); });
    ASSERT_EQ(maskAt(x, 15), 0);
    gui.Frame(frame);
    if (way.inProgressWindow) {
      engine->processing = true;  // stands in for the run
      progressFrames();
    }
    // Asked first: the photograph and its brush work stay until the answer.
    way.cancel();
    gui.Frame(frame);
    gui.Frame(frame);
    ASSERT_TRUE(gui.IsPopupOpen("Brush Work Not Saved"));
    EXPECT_FALSE(gui.IsPopupOpen("Progress###progress"));
    EXPECT_NE(engine->imageHandler.loadedImage.data, nullptr);
    // " Keep Editing ": nothing lost; a run shown before is shown again.
    gui.Click("Brush Work Not Saved", {" Keep Editing "}, frame, true);
    gui.Frame(frame);
    gui.Frame(frame);
    EXPECT_FALSE(gui.IsPopupOpen("Brush Work Not Saved"));
    EXPECT_EQ(gui.IsPopupOpen("Progress###progress"), way.inProgressWindow);
    EXPECT_EQ(engine->currentImagePath, path);
    EXPECT_EQ(maskAt(x, 15), 0);
    // Asked again, " Close Without Saving " returns to the start screen.
    way.cancel();
    gui.Frame(frame);
    gui.Frame(frame);
    ASSERT_TRUE(gui.IsPopupOpen("Brush Work Not Saved"));
    gui.Click("Brush Work Not Saved", {" Close Without Saving "}, frame, true);
    EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
    EXPECT_EQ(engine->engineState, kEngineRunning);
    EXPECT_FALSE(engine->closeConfirmed);  // the window stays
    engine->processing = false;
    gui.Frame(frame);
  }

  // Without brush work " Cancel " asks nothing.
  engine->OpenPhoto(path);
  untilOpened();
  engine->StopNetProcessing();
  gui.Frame(frame);
  gui.Click("##MainWindow", {" Cancel "}, frame, true);
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
  gui.Frame(frame);
  EXPECT_FALSE(gui.IsPopupOpen("Brush Work Not Saved"));
}

TEST_F(PhotoOpeningTest, CancelWhileThePhotographIsReadDropsIt) {
  const std::string path = photoFile();
  const int dirtRuns = dirt->runs;
  engine->OpenPhoto(path);
  engine->CancelProcessing();
  untilOpened();
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
  EXPECT_TRUE(engine->currentImagePath.empty());
  EXPECT_FALSE(engine->processing);
  EXPECT_FALSE(engine->messagePending);
  EXPECT_EQ(engine->engineState, kEngineRunning);
  engine->StopNetProcessing();
  EXPECT_EQ(dirt->runs, dirtRuns);
}

TEST_F(PhotoOpeningTest, APhotographOpenedMeanwhileIsNotReplacedByTheOneBeingRead) {
  // A drop while another photograph is read: the dropped one stays.
  const std::string read = photoFile("read.png"), dropped = photoFile("dropped.png");
  engine->OpenPhoto(read);
  engine->LoadImageFromFile(dropped);
  EXPECT_FALSE(engine->OpeningInProgress());
  EXPECT_TRUE(engine->statusText.empty());
  engine->FinishOpening();
  engine->StopNetProcessing();
  EXPECT_EQ(engine->currentImagePath, dropped);
  EXPECT_TRUE(engine->resultCached);
}

TEST_F(PhotoOpeningTest, AReloadForANewDirtSizeWaitsForThePhotographBeingRead) {
  const std::string path = photoFile();
  engine->OpenPhoto(path);
  engine->RequestAfterFrame(kActionReloadModel);
  engine->PostWindowRender();
  // Either still reading (the reload waits) or read and not yet taken over: not reloaded yet.
  EXPECT_TRUE(engine->modelReloadPending);
  untilOpened();
  engine->StopNetProcessing();
  const int runs = dirt->runs;
  engine->PostWindowRender();
  EXPECT_FALSE(engine->modelReloadPending);
  engine->StopNetProcessing();
  EXPECT_EQ(dirt->runs, runs + 1);  // the photograph processed again at the new size
}

// Records the order of the start-up calls and hands out fake networks.
class StartUpEngine : public ZoruzEvodove {
 public:
  StartUpEngine() : ZoruzEvodove(true) {}
  void InitVarnetic(ModelSystem) override {
    calls.push_back("InitVarnetic");
    inferenceEngines = {new Varnetic(new zvtest::EngineFakeBackend),
                        new Varnetic(new zvtest::EngineFakeBackend)};
  }
  bool LoadModelSystem(ModelSystem) override {
    calls.push_back("LoadModelSystem");
    return true;
  }
  bool LoadModel(ModelSystem, bool) override {
    calls.push_back("LoadModel");
    return true;
  }
  std::vector<std::string> calls;
};

TEST_F(PhotoOpeningTest, StartUpLoadsTheModelsAfterTheFirstFrameThenOpensThePhotograph) {
  const std::string path = photoFile("launch.png");
  for (const std::string& photo : {std::string(), path}) {
    SCOPED_TRACE(photo);
    StartUpEngine started;
    started.device = &device;
    started.StartUpAfterFrame(photo);
    gui.Frame([&] { started.LoadWindow(900, 720); });  // the first frame: the start screen
    EXPECT_TRUE(started.calls.empty());
    EXPECT_EQ(started.processing.load(),
              !photo.empty());  // the progress window names the photograph
    // Without a photograph the models load after the first frame; with one, only once the
    // progress window naming it is on the screen (it opens in the frame after it was asked for
    // and fades in).
    int frames = 1;
    started.PostWindowRender();
    while (started.calls.empty() && frames < 100) {
      gui.Frame([&] { started.LoadWindow(900, 720); });
      ++frames;
      started.PostWindowRender();
    }
    if (photo.empty())
      EXPECT_EQ(frames, 1);
    else
      EXPECT_GT(frames, 2);
    EXPECT_EQ(started.calls,
              (std::vector<std::string>{"InitVarnetic", "LoadModelSystem", "LoadModel"}));
    EXPECT_EQ(started.OpeningInProgress(), !photo.empty());
    for (int i = 0; i < 5000 && started.OpeningInProgress(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      started.FinishOpening();
    }
    EXPECT_EQ(started.currentImagePath, photo);
    EXPECT_EQ(started.imageHandler.loadedImage.data != nullptr, !photo.empty());
    started.StopNetProcessing();
    EXPECT_EQ(started.resultCached.load(), !photo.empty());
    started.PostWindowRender();
    EXPECT_EQ(started.calls.size(), 3u);  // once
  }
}

// Every read of a photograph waits until the test lets it go: frames can be drawn meanwhile.
class HeldReadEngine : public ZoruzEvodove {
 public:
  HeldReadEngine() : ZoruzEvodove(true) {}
  bool ReadPhotograph(ImageHandler& decoded, const std::string& path, bool& errorFlag,
                      std::string& errorText) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return ZoruzEvodove::ReadPhotograph(decoded, path, errorFlag, errorText);
  }
  // Whether n reads have begun within a few seconds.
  bool ReadsBegun(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The reads from now on wait again.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
};

class HeldReadTest : public PhotoOpeningTest {
 protected:
  void SetUp() override {
    PhotoOpeningTest::SetUp();
    auto held = std::make_unique<HeldReadEngine>();
    held->inferenceEngines = engine->inferenceEngines;  // the fixture's fake networks
    engine->inferenceEngines.clear();
    held->device = engine->device;
    held->iconTextures = engine->iconTextures;
    reader = held.get();
    engine = std::move(held);
  }
  void TearDown() override {
    reader->Release();
    engine->ClearBatching();
    engine->AbandonOpening();
    PhotoOpeningTest::TearDown();
  }
  void frame() {
    gui.Frame([&] { engine->LoadWindow(900, 720); });
    engine->PostWindowRender();
  }
  void waitForLoader() {
    for (int i = 0; i < 10000; ++i) {
      {
        std::lock_guard<std::mutex> lock(engine->batchMutex);
        if (engine->batchLoaderEnded && !engine->batchLoadMore) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the thumbnails were not loaded";
  }
  int statusOf(size_t index) {
    std::lock_guard<std::mutex> lock(engine->batchMutex);
    return engine->batchList.at(index).status;
  }
  HeldReadEngine* reader = nullptr;
};

TEST_F(HeldReadTest, TheBatchRunReadsEachPhotographWhileTheWindowGoesOn) {
  const std::string a = photoFile("a.png"), b = photoFile("b.png");
  engine->LoadMainImage({a, b});
  waitForLoader();
  engine->StartBatching();
  frame();
  // The first photograph is being read; the frames go on and the progress window names it.
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
  ASSERT_TRUE(reader->ReadsBegun(1)) << "the photograph was not read on the opening thread";
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
  EXPECT_TRUE(engine->processing);
  EXPECT_EQ(engine->statusText, "Photo 1 of 2: a.png");
  EXPECT_EQ(statusOf(0), kBatchPending);

  reader->Release();
  for (int i = 0; i < 20000 && engine->batchState == kBatchRunning; ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(engine->batchState, kBatchFinished);
  EXPECT_EQ(statusOf(0), kBatchCompleted);
  EXPECT_EQ(statusOf(1), kBatchCompleted);
  EXPECT_TRUE(zvtest::fileExists(DefaultRetouchedPath(a)));
  EXPECT_TRUE(zvtest::fileExists(DefaultRetouchedPath(b)));
  EXPECT_FALSE(engine->processing);
  EXPECT_FALSE(engine->OpeningInProgress());
  EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(HeldReadTest, AStopOrClearedListWhileTheBatchReadsAPhotographDropsItOnceRead) {
  const std::string a = photoFile("a.png"), b = photoFile("b.png");
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "the list cleared" : "Cancel");
    engine->LoadMainImage({a, b});
    waitForLoader();
    engine->StartBatching();
    frame();
    ASSERT_TRUE(reader->ReadsBegun(clear ? 2 : 1));
    if (clear)
      engine->ClearBatching();  // " Clear List ", or the window closed
    else
      engine->CancelProcessing();  // Cancel in the progress window
    frame();
    EXPECT_EQ(engine->batchState, clear ? kBatchNone : kBatchStopped);
    if (!clear) {
      EXPECT_EQ(statusOf(0), kBatchPending);
    }
    reader->Release();
    for (int i = 0; i < 5000 && engine->OpeningInProgress(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      frame();
    }
    EXPECT_FALSE(engine->OpeningInProgress());
    EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);  // the photograph read is dropped
    EXPECT_TRUE(engine->currentImagePath.empty());
    EXPECT_FALSE(zvtest::fileExists(DefaultRetouchedPath(a)));
    EXPECT_FALSE(engine->processing);
    engine->ClearBatching();
    reader->Hold();
  }
}

TEST_F(HeldReadTest, ClosingWhileAPhotographIsReadDropsItWithoutWaitingForIt) {
  // A photograph opened by itself, and one the batch run reads: the window draws on while the
  // file is read, and closes once it has been, without taking it over or processing it.
  const std::string single = photoFile("single.png"), a = photoFile("a.png"),
                    b = photoFile("b.png");
  int reads = 0;
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "the batch run's photograph" : "a photograph opened");
    reader->Hold();
    if (batch) {
      engine->LoadMainImage({a, b});
      waitForLoader();
      engine->StartBatching();
      frame();
    } else {
      engine->OpenPhoto(single);
    }
    ASSERT_TRUE(reader->ReadsBegun(++reads));
    const int runs = dirt->runs;
    engine->StopWorkForClosing();
    EXPECT_TRUE(engine->WorkUnderWay());
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(gui.IsPopupOpen("Stopping...###stopping"));
    reader->Release();
    for (int i = 0; i < 5000 && engine->WorkUnderWay(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      frame();
    }
    EXPECT_FALSE(engine->WorkUnderWay());
    EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
    EXPECT_TRUE(engine->currentImagePath.empty());
    EXPECT_EQ(dirt->runs, runs);
    EXPECT_FALSE(zvtest::fileExists(DefaultRetouchedPath(a)));
    engine->Close();
    // The next window's engine starts afresh.
    engine->closing = false;
    engine->engineState = kEngineRunning;
  }
}

TEST_F(HeldReadTest, ADroppedOrChosenPhotographIsReadAfterTheFrameWhileTheWindowGoesOn) {
  // A file dropped on the window, and the one file chosen with " Add Images " (the open dialog
  // hands it over after the frame).
  const std::string path = photoFile("dropped.png");
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "chosen");
    reader->Hold();
    engine->ClearImageData();
    if (dropped)
      engine->DropFiles({path});
    else
      engine->LoadMainImage({path});
    EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
    EXPECT_EQ(engine->statusText, "Opening dropped.png");
    frame();
    ASSERT_TRUE(reader->ReadsBegun(dropped ? 2 : 1));
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
    EXPECT_TRUE(engine->processing);
    reader->Release();
    untilOpened();
    EXPECT_EQ(engine->currentImagePath, path);
    engine->StopNetProcessing();
    EXPECT_TRUE(engine->resultCached);
  }

  // Two files, or one while a list is open, join the batch list.
  const std::string second = photoFile("second.png");
  engine->DropFiles({path, second});
  waitForLoader();
  EXPECT_EQ(engine->batchList.size(), 2u);
  engine->DropFiles({photoFile("third.png")});
  waitForLoader();
  EXPECT_EQ(engine->batchList.size(), 3u);
  EXPECT_EQ(engine->currentImagePath, path);
}

}  // namespace
