// The batch list: thumbnails, the loader thread, the screens and the batch run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engine/imageio/output_formats.h"
#include "engine/screens/gui_keys.h"
#include "fixtures/EngineFixtures.h"
#include "fixtures/ScreenEngine.h"
#include "platform/Paths.h"
#include "support/TestFolders.h"

namespace {

using Clock = std::chrono::steady_clock;

// A photograph on disk: top half red, bottom half blue.
std::string writePhoto(const std::string& name, int w, int h) {
  // smoothPicture supplies the channels that are not set below; only red (s[0]) and blue (s[2])
  // are overwritten, so the two halves can be told apart by either one.
  zvfix::Picture picture = zvfix::smoothPicture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* s = picture.at(x, y);
      // The integer halves decide the edge: with h = 309, h / 2 is 154, so rows 0 to 153 are red
      // and rows 154 to 308 are blue. A picture read upside down would show blue in its first row.
      s[0] = y < h / 2 ? 0.9f : 0.1f;
      s[2] = y < h / 2 ? 0.1f : 0.9f;
    }
  const std::string path = zvtest::testFolder() + "/" + name;
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
  // function that returns a string. The path is returned even if the write failed.
  EXPECT_TRUE(zvfix::writePicture(path, picture));
  return path;
}

// The file exists and can be opened, so a load that fails on it fails for its content and not for
// a missing path.
std::string writeUnreadable(const std::string& name) {
  const std::string path = zvtest::testFolder() + "/" + name;
  zvtest::writeFile(path, "this is no photograph");
  return path;
}

// The height is bounded by 200 and the width follows. 3000 x 2000 is scaled by 200 / 2000 = 0.1 to
// 300 x 200; 120 x 80 is already low enough and keeps its size; 1000 x 309 is scaled by about
// 0.647 to 647 x 199. The last case pins the rounding: one row below the bound is accepted, and a
// change in how sizes are rounded shows up here.
TEST(BatchThumbnail, ScaledToAtMostTwoHundredRowsTopRowFirst) {
  struct Case {
    int w, h, tw, th;
  };
  for (const Case c :
       {Case{3000, 2000, 300, 200}, Case{120, 80, 120, 80}, Case{1000, 309, 647, 199}}) {
    // The width is part of the name, so each case writes and reads a file of its own, such as
    // t3000.bmp.
    const std::string path = writePhoto("t" + std::to_string(c.w) + ".bmp", c.w, c.h);
    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    ASSERT_TRUE(handler.loadBatchImage(path, 200.0f, nullptr, errorFlag, errorText));
    const image_template<float>& image = handler.loadedImage;
    EXPECT_EQ(image.width, c.tw) << c.w;
    EXPECT_EQ(image.height, c.th) << c.w;
    EXPECT_EQ(image.channels, 4);
    EXPECT_FALSE(errorFlag);
    EXPECT_NEAR(image.data[0], 0.9f, 0.02f);  // red on top
    // Start of the last row, counted in floats with four per pixel: for 300 x 200 this is 199 *
    // 300 * 4 = 238800. The cast makes the product size_t, so it is not computed in int.
    const float* bottom = image.data + (static_cast<size_t>(image.height) - 1) * image.width * 4;
    EXPECT_NEAR(bottom[2], 0.9f, 0.02f);
    EXPECT_EQ(bottom[3], 1.0f);
    // The pixels and the profile bytes stay in the handler after a successful load, and this test
    // releases both itself. image refers to handler.loadedImage, so neither may be used after
    // this.
    delete[] image.data;
    delete[] handler.profileBytes;
  }
  ImageHandler handler;
  bool errorFlag = false;
  std::string errorText;
  EXPECT_FALSE(
      handler.loadBatchImage(writeUnreadable("x.jpg"), 200.0f, nullptr, errorFlag, errorText));
  // A load that fails leaves no pixel buffer behind, which is why nothing is deleted on this path.
  EXPECT_EQ(handler.loadedImage.data, nullptr);
}

// A pipe named like a photograph in the list (a folder's entries are listed by name) is passed
// by without waiting for a writer: opening it for reading would hold the thumbnail thread, and
// the window's end that joins it, for ever.
TEST(BatchThumbnail, APipeNamedLikeAPhotographIsPassedByWithoutWaiting) {
  const std::string path = zvtest::testFolder() + "/pipe.jpg";
  // No writer ever opens the pipe before the load, so a plain blocking open for reading would not
  // return.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The async policy is needed: a deferred task would run only inside get(), wait_for would never
  // report ready, and a load that hangs would hang the test itself.
  auto load = std::async(std::launch::async, [&] {
    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    return handler.loadBatchImage(path, 200.0f, nullptr, errorFlag, errorText);
  });
  // The verdict is taken once, before the rescue loop below. A loader let go by that loop still
  // counts as one that waited.
  const bool returned = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Let a waiting reader go (a writer that closes at once, for every open), so the test ends.
  for (int i = 0; !returned && i < 100; ++i) {
    // With O_NONBLOCK, opening a pipe for writing fails at once when nobody is reading, so the
    // loop cannot block. When a reader is waiting in its open, this open succeeds and releases it,
    // and the close then gives it an end of file.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    if (load.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
  }
  EXPECT_TRUE(returned) << "the loader waited for a writer of the pipe";
  // Reached without hanging only if the task has ended; the destructor of a future made by
  // std::async would wait for it as well, which is why the loop above matters even after a failed
  // expectation.
  EXPECT_FALSE(load.get());
}

// Drives the engine by hand from the test's thread: frames, post-frame actions and waits happen
// only when a test asks for them. The list is shared with the loader thread, so the helpers read
// it under batchMutex. A typical test fills the list, calls waitForLoader, starts a run, calls
// runBatch and then looks at a fresh copy from entries().
class BatchScreens : public zvfix::ScreenTest {
 protected:
  void TearDown() override {
    // The list is cleared while the engine is still there, before the base class takes down what
    // the screens stand on.
    engine->ClearBatching();
    zvfix::ScreenTest::TearDown();
  }

  // Both flags are needed: an ended loader with batchLoadMore still set has another pass to come.
  // The ASSERT on the deadline ends only this helper, so after a timeout the calling test is
  // marked failed but goes on.
  void waitForLoader() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        // The lock has a block of its own, so the mutex is free while this thread sleeps and the
        // loader can take it.
        std::lock_guard<std::mutex> lock(engine->batchMutex);
        if (engine->batchLoaderEnded && !engine->batchLoadMore) return;
      }
      ASSERT_LT(Clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Returns a copy made under the lock, so a test can look at it while the loader works. The copy
  // does not follow later changes, so call it again after each step. Its thumbnail pointers are
  // the list's own: after ClearBatching they serve for comparison only.
  std::vector<BatchImage> entries() {
    std::lock_guard<std::mutex> lock(engine->batchMutex);
    return engine->batchList;
  }
  // Frames of the engine (as the window runs them) until the batch run has finished.
  void runBatch() {
    // Nothing advances the run but the frames drawn here. The loop ends at any state other than
    // kBatchRunning, a stop included, so tests that need a complete run check kBatchFinished or
    // the entries afterwards.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (engine->batchState == kBatchRunning) {
      gui.Frame([&] { engine->LoadWindow(900, 720); });
      ASSERT_LT(Clock::now(), deadline);
    }
  }
  // Frames until the first photograph has been written: the next is not yet begun.
  void runUntilFirstWritten() {
    // The list must hold at least one entry, as the first is read without a check. Status is
    // looked at after each single frame, so the loop stops before another frame can begin the
    // second photograph.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (entries()[0].status != kBatchCompleted) {
      gui.Frame([&] { engine->LoadWindow(900, 720); });
      ASSERT_LT(Clock::now(), deadline);
    }
  }
  // The post-frame action runs and frames go on until the photograph has been read and taken
  // over.
  void openAfterFrame() {
    // LoadMainImage only posts the action; this call carries it out and starts the reading.
    // FinishOpening is then polled, as a frame would do, for up to 5000 rounds of at least a
    // millisecond, about five seconds or more.
    engine->PostWindowRender();
    for (int i = 0; i < 5000 && engine->OpeningInProgress(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      engine->FinishOpening();
    }
    ASSERT_FALSE(engine->OpeningInProgress());
  }
  // Draws the thumbnail strip alone. Unlike a LoadWindow frame it does not carry a batch run
  // forward, so tests can set batchState by hand and draw without a photograph being started.
  void stripFrame() {
    gui.WindowFrame([&] { engine->ShowBatchImages(900, 720, 238); });
  }
};

// The route depends on the number of files and on whether a list exists. One file with no list is
// opened as the main image; several files make a list; once a list exists, a single file joins it
// too. A path already listed is not added again, and an empty choice changes no entry.
TEST_F(BatchScreens, OneChosenFileOpensSeveralFillTheList) {
  const std::string a = writePhoto("a.png", 40, 30), b = writePhoto("b.png", 50, 20);
  // One file is read on the opening thread after the frame.
  engine->LoadMainImage({a});
  EXPECT_EQ(engine->postFrameAction, kActionOpenPhoto);
  openAfterFrame();
  EXPECT_EQ(engine->currentImagePath, a);
  EXPECT_EQ(engine->batchState, kBatchNone);
  engine->StopNetProcessing();

  // A file that cannot be read is named in a toast, and the reason is pending for the next.
  const std::string missing = zvtest::testFolder() + "/missing.png";
  // There is still no list, so the missing file takes the opening route. The failure leaves the
  // list empty and processing off; the toast names the file while messageText holds the system's
  // reason.
  engine->LoadMainImage({missing});
  openAfterFrame();
  ASSERT_FALSE(ImGui::notifications.empty());
  EXPECT_EQ(std::string(ImGui::notifications.back().content), "Failed to load image " + missing);
  EXPECT_STREQ(ImGui::notifications.back().title, "Zorvelline Qosh Error");
  EXPECT_TRUE(engine->messagePending);
  EXPECT_EQ(engine->messageText, "No such file or directory");
  EXPECT_TRUE(entries().empty());
  EXPECT_FALSE(engine->processing);

  // Three paths, two entries: the second a is dropped and the order of first appearance is kept.
  engine->LoadMainImage({a, b, a});
  waitForLoader();
  auto listed = entries();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].path, a);
  EXPECT_EQ(listed[0].name, "a.png");
  EXPECT_EQ(listed[1].name, "b.png");
  EXPECT_NE(listed[0].thumbnail, nullptr);
  EXPECT_EQ(listed[1].width, 50);
  EXPECT_EQ(listed[1].height, 20);
  EXPECT_EQ(engine->batchState, kBatchReady);

  // With a list, even one file is added to it (once).
  engine->LoadMainImage({b});
  waitForLoader();
  EXPECT_EQ(entries().size(), 2u);
  engine->LoadMainImage({});  // a cancelled dialog: another pass, nothing more
  waitForLoader();
  EXPECT_EQ(entries().size(), 2u);
}

// Five additions give four entries: only the exact repeat of /photos/c.jpg is dropped, since paths
// are compared with their case. The name shown is what follows the last slash or backslash, so
// C:\photos\b.jpg becomes b.jpg on this platform as well.
TEST_F(BatchScreens, NamesOfSlashAndBackslashPaths) {
  engine->AddImageToListFiles("plain.jpg");
  engine->AddImageToListFiles("C:\\photos\\b.jpg");
  engine->AddImageToListFiles("/photos/c.jpg");
  engine->AddImageToListFiles("/photos/c.jpg");
  engine->AddImageToListFiles("/photos/C.jpg");
  const auto listed = entries();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].name, "plain.jpg");
  EXPECT_EQ(listed[1].name, "b.jpg");
  EXPECT_EQ(listed[2].name, "c.jpg");
  EXPECT_EQ(listed[3].name, "C.jpg");
  EXPECT_EQ(listed[0].status, kBatchPending);
}

TEST_F(BatchScreens, UnreadableEntryStaysWithoutThumbnailAndShowsLoading) {
  engine->LoadMainImage({writePhoto("a.png", 30, 30), writeUnreadable("bad.jpg")});
  waitForLoader();
  const auto listed = entries();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[0].thumbnail, nullptr);
  EXPECT_EQ(listed[1].thumbnail, nullptr);
  // Both values go through the two calls. Drawing the entry with a thumbnail leaves loading false;
  // drawing the one without sets it. x must end beyond 30, the width of the first thumbnail alone,
  // so the entry without a picture still takes up room.
  bool loading = false;
  unsigned x = 0;
  gui.WindowFrame([&] {
    engine->DrawBatchImage(0, 238, loading, x);
    EXPECT_FALSE(loading);
    engine->DrawBatchImage(1, 238, loading, x);
  });
  EXPECT_TRUE(loading);
  EXPECT_GT(x, 30u);
}

// The message is planted under the mutex in the place where the loader leaves it, after the loader
// has ended so that nothing competes. Only the next strip frame moves it to messageText, and it
// empties the loader's copy, so one failure is reported once.
TEST_F(BatchScreens, LoaderFailureReachesThePendingMessageOnTheMainThread) {
  engine->LoadMainImage({writePhoto("a.png", 10, 10), writePhoto("b.png", 10, 10)});
  waitForLoader();
  {
    std::lock_guard<std::mutex> lock(engine->batchMutex);
    engine->batchLoaderMessage = "Not enough memory RAM!";
  }
  EXPECT_FALSE(engine->messagePending);
  stripFrame();
  EXPECT_TRUE(engine->messagePending);
  EXPECT_EQ(engine->messageText, "Not enough memory RAM!");
  EXPECT_TRUE(engine->batchLoaderMessage.empty());
}

TEST_F(BatchScreens, ClearingReleasesEveryThumbnailLastFirst) {
  engine->LoadMainImage({writePhoto("a.png", 20, 20), writePhoto("b.png", 20, 20)});
  waitForLoader();
  // The thumbnail addresses must be copied before clearing, because the list is empty afterwards.
  // They are then compared in two ways: with the lines printed and with the order in which the
  // device saw the releases, index 1 before index 0.
  const auto listed = entries();
  testing::internal::CaptureStdout();
  engine->ClearBatching();
  const std::string printed = testing::internal::GetCapturedStdout();
  char expected[128];
  std::snprintf(expected, sizeof expected, "Releasing 1 %p\nReleasing 0 %p\n", listed[1].thumbnail,
                listed[0].thumbnail);
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(device.Released(), (std::vector<void*>{listed[1].thumbnail, listed[0].thumbnail}));
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(engine->batchState, kBatchNone);
}

TEST_F(BatchScreens, ThumbnailClickOpensAndDeleteRemovesAlsoTheOpenImage) {
  const std::string a = writePhoto("a.png", 24, 24), b = writePhoto("b.png", 26, 26);
  engine->LoadMainImage({a, b});
  waitForLoader();
  stripFrame();
  // The full name of an ImGui child window ends in an id that is computed at run time, so windows
  // are looked up by the start of their name and the full name is then used for clicks.
  const std::string strip = "##MainWindow/##showbatchimages_";
  ImGuiWindow* stripWindow = gui.FindWindow(strip);
  ASSERT_NE(stripWindow, nullptr);
  const std::string childName = std::string(stripWindow->Name) + "/##child1_";
  // Looked up anew for each click and not kept as a pointer, since frames are drawn in between.
  const auto child1 = [&] { return gui.FindWindow(childName); };
  ASSERT_NE(child1(), nullptr);

  gui.Click(child1()->Name, {"thumbnail", zvtest::IdPart(entries()[1].thumbnail), "#image"},
            [&] { engine->ShowBatchImages(900, 720, 238); });
  // The photograph is read after the frame, on a thread of its own; a later frame takes it.
  engine->PostWindowRender();
  // Waits only until the thread has finished reading. The photograph becomes the open one in
  // FinishOpening, on this thread, so currentImagePath may be checked only after that call.
  while (engine->opening.thread.joinable() && !engine->opening.done)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  engine->FinishOpening();
  EXPECT_EQ(engine->currentImagePath, b);
  engine->StopNetProcessing();

  gui.Click(child1()->Name, {"##null1", "delete", zvtest::IdPart(icon("delete")), "#image"},
            [&] { engine->ShowBatchImages(900, 720, 238); });
  waitForLoader();
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].path, a);
  // The removed entry was also the open photograph, so its pixels and its path must go with it;
  // otherwise the screen would go on showing a file that has left the list.
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
  EXPECT_TRUE(engine->currentImagePath.empty());
}

TEST_F(BatchScreens, DuringARunThumbnailsNeitherOpenNorDelete) {
  engine->LoadMainImage({writePhoto("a.png", 24, 24), writePhoto("b.png", 26, 26)});
  waitForLoader();
  stripFrame();
  // No run is under way: only the state is set, which is enough for the strip to refuse the
  // clicks. It goes back to kBatchReady at the end, so that teardown does not meet a run that
  // never began.
  engine->batchState = kBatchRunning;
  stripFrame();
  ImGuiWindow* stripWindow = gui.FindWindow("##MainWindow/##showbatchimages_");
  const std::string child = std::string(stripWindow->Name) + "/##child0_";
  gui.Click(gui.FindWindow(child)->Name,
            {"thumbnail", zvtest::IdPart(entries()[0].thumbnail), "#image"},
            [&] { engine->ShowBatchImages(900, 720, 238); });
  EXPECT_TRUE(engine->currentImagePath.empty());
  EXPECT_EQ(entries().size(), 2u);
  engine->batchState = kBatchReady;
}

// Buttons do not act inside the frame that is being drawn. They post an action and
// PostWindowRender carries it out, so a click on Start leaves the state at kBatchReady until then.
TEST_F(BatchScreens, ButtonGroupAndControlRow) {
  gui.WindowFrame([&] { engine->ShowBatchInterface(); });
  gui.Click("##MainWindow", {" Save "}, [&] { engine->ShowBatchInterface(); });
  EXPECT_EQ(engine->postFrameAction, kActionSave);
  gui.Click("##MainWindow", {" Save As "}, [&] { engine->ShowBatchInterface(); });
  EXPECT_EQ(engine->postFrameAction, kActionSaveAs);

  engine->LoadMainImage({writePhoto("a.png", 24, 24), writePhoto("b.png", 26, 26)});
  waitForLoader();
  engine->tool = Tool::kEraser;
  gui.WindowFrame([&] { engine->ShowBatchInterface(); });
  EXPECT_EQ(engine->tool, Tool::kPanZoom);  // only pan and zoom while a list exists
  gui.Click("##MainWindow", {" Start "}, [&] { engine->ShowBatchInterface(); });
  EXPECT_EQ(engine->batchState, kBatchReady);  // the run starts after the frame
  engine->PostWindowRender();
  EXPECT_EQ(engine->batchState, kBatchRunning);
  // Ends the run by state alone, before any frame could take up a photograph, so the control row
  // below is drawn for a stopped list.
  engine->batchState = kBatchStopped;

  gui.WindowFrame([&] { engine->ShowBatchMenu(238); });
  gui.Click("##MainWindow", {" Add Images "}, [&] { engine->ShowBatchMenu(238); });
  EXPECT_EQ(engine->postFrameAction, kActionAddImages);
  gui.Click("##MainWindow", {" Clear List "}, [&] { engine->ShowBatchMenu(238); });
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(engine->batchState, kBatchNone);
}

// One list goes through four runs to pin who owns an output. The first writes a and c and fails
// bad.jpg; the second replaces a's output but keeps a foreign file at c's; the third, after a new
// loader pass, does the same; the fourth uses a new list and may replace nothing.
TEST_F(BatchScreens, RunWritesEachPhotographBesideItsSourceAndGoesOnAfterAFailure) {
  const std::string a = writePhoto("a.png", 40, 30), bad = writeUnreadable("bad.jpg"),
                    c = writePhoto("c.tif", 36, 24);
  engine->LoadMainImage({a, bad, c});
  waitForLoader();
  engine->StartBatching();
  EXPECT_EQ(engine->batchState, kBatchRunning);
  EXPECT_TRUE(engine->processing);  // the progress modal opens
  runBatch();
  EXPECT_EQ(engine->batchState, kBatchFinished);
  const auto listed = entries();
  EXPECT_EQ(listed[0].status, kBatchCompleted);
  EXPECT_EQ(listed[1].status, kBatchFailed);
  EXPECT_EQ(listed[2].status, kBatchCompleted);
  for (const std::string& source : {a, c}) {
    const zvfix::Decoded written = zvfix::decode(DefaultRetouchedPath(source));
    EXPECT_EQ(written.width, source == a ? 40 : 36) << source;
    ASSERT_GT(written.width, 0);
    EXPECT_NEAR(written.at(0, 0)[0], 0.9f, 0.02f);
  }
  EXPECT_EQ(zvfix::decode(DefaultRetouchedPath(c)).type, FIT_RGB16);  // TIFF as 16 bits
  EXPECT_FALSE(zvtest::fileExists(DefaultRetouchedPath(bad)));
  ASSERT_FALSE(ImGui::notifications.empty());
  // rfind with position 0 matches only at the very start, so a result of 0 means that the toast
  // begins with this text.
  EXPECT_EQ(std::string(ImGui::notifications.back().content).rfind("Not processed:\nbad.jpg: ", 0),
            0u);
  EXPECT_FALSE(engine->processing);
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);

  // " Start " runs a finished list again: the outputs this list wrote are written anew; a file
  // that someone else put in an output's place since is left as it is ("Already exists").
  const std::string foreign = "written by someone else";
  ASSERT_TRUE(zvtest::writeFile(DefaultRetouchedPath(c), foreign));
  // The inode number tells a replaced file from one rewritten in place: writing into the existing
  // file would keep the number, whereas putting a new file under the name changes it.
  struct stat first;
  ASSERT_EQ(stat(DefaultRetouchedPath(a).c_str(), &first), 0);
  engine->StartBatching();
  EXPECT_EQ(engine->batchState, kBatchRunning);
  runBatch();
  EXPECT_EQ(engine->batchState, kBatchFinished);
  EXPECT_EQ(entries()[0].status, kBatchCompleted);
  EXPECT_EQ(entries()[1].status, kBatchFailed);
  EXPECT_EQ(entries()[2].status, kBatchAlreadyExists);
  struct stat info;
  ASSERT_EQ(stat(DefaultRetouchedPath(a).c_str(), &info), 0);
  EXPECT_NE(info.st_ino, first.st_ino);  // replaced by a new file
  EXPECT_EQ(zvtest::readFile(DefaultRetouchedPath(c)), foreign);

  // A new loader pass makes a finished list ready; its own outputs are still its own.
  engine->LoadBatching();
  waitForLoader();
  EXPECT_EQ(engine->batchState, kBatchReady);
  EXPECT_EQ(entries()[0].status, kBatchPending);
  engine->StartBatching();
  runBatch();
  EXPECT_EQ(entries()[0].status, kBatchCompleted);
  EXPECT_EQ(entries()[2].status, kBatchAlreadyExists);

  // A list made afresh of the same photographs wrote none of the outputs: all already exist.
  engine->ClearBatching();
  engine->LoadMainImage({a, bad, c});
  waitForLoader();
  engine->StartBatching();
  runBatch();
  EXPECT_EQ(entries()[0].status, kBatchAlreadyExists);
  EXPECT_EQ(entries()[2].status, kBatchAlreadyExists);
  EXPECT_EQ(entries()[1].status, kBatchFailed);
}

// A file put in an output's place while its photograph is read and cleaned, even an image of the
// output's format, is not this list's result: it stays, and the photograph is failed saying so.
TEST_F(BatchScreens, AFileThatAppearsAtAnOutputDuringTheRunIsLeftAsItIs) {
  const std::string a = writePhoto("a.png", 20, 20), b = writePhoto("b.png", 20, 20);
  engine->LoadMainImage({a, b});
  waitForLoader();
  engine->StartBatching();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // The frames stop as soon as the run has taken up a, before its result is written. That is the
  // moment at which the other file has to appear; placed before the run, it would be met as an
  // output that already exists.
  while (engine->batchRun.entryPath != a) {
    gui.Frame([&] { engine->LoadWindow(900, 720); });
    ASSERT_LT(Clock::now(), deadline);
  }
  const std::string output = DefaultRetouchedPath(a);
  // The run may not have made the output folder yet. The return value is not checked, because a
  // folder that is already there serves just as well.
  mkdir(FolderOfPath(output).c_str(), 0755);
  zvfix::Picture other = zvfix::smoothPicture(8, 8);
  ASSERT_TRUE(zvfix::writePicture(output, other));
  const std::string otherBytes = zvtest::readFile(output);
  runBatch();
  EXPECT_EQ(entries()[0].status, kBatchFailed);
  EXPECT_EQ(entries()[1].status, kBatchCompleted);
  // Compared with == inside EXPECT_TRUE, so a failure does not print the binary contents of both
  // files.
  EXPECT_TRUE(zvtest::readFile(output) == otherBytes);
  const std::string toast = ImGui::notifications.back().content;
  EXPECT_NE(toast.find("a.png: Image not saved - " + output +
                       " appeared while the photograph was cleaned"),
            std::string::npos)
      << toast;
}

TEST_F(BatchScreens, AWriteThatFailsMarksOnlyThatPhotograph) {
  // Each photograph has its own folder, because results go into a Retouched folder beside the
  // source. The plain file named Retouched blocks only the first one, and its content must survive
  // the failed attempt.
  mkdir((zvtest::testFolder() + "/one").c_str(), 0755);
  mkdir((zvtest::testFolder() + "/two").c_str(), 0755);
  const std::string a = writePhoto("one/a.png", 20, 20), b = writePhoto("two/b.png", 20, 20);
  zvtest::writeFile(zvtest::testFolder() + "/one/Retouched", "a file where the folder goes");
  engine->LoadMainImage({a, b});
  waitForLoader();
  engine->StartBatching();
  runBatch();
  EXPECT_EQ(entries()[0].status, kBatchFailed);
  EXPECT_EQ(entries()[1].status, kBatchCompleted);
  EXPECT_NE(
      std::string(ImGui::notifications.back().content).find("a.png: Cannot create the folder"),
      std::string::npos);
  EXPECT_EQ(zvtest::readFile(zvtest::testFolder() + "/one/Retouched"),
            "a file where the folder goes");
}

// The save stages themselves fail here (the result's name is longer than a file name may be):
// the photograph is marked failed with the stage's message and nothing is left in the folder.
TEST_F(BatchScreens, AResultTheFileSystemRefusesIsFailedWithItsReason) {
  // The source name has 245 + 4 = 249 characters and fits the usual limit of 255. The result adds
  // "_retouched", ten more, which makes 259 and is refused. The source must stay short enough to
  // be written, so the number of n's cannot grow freely.
  const std::string longName = std::string(245, 'n') + ".png";
  const std::string a = writePhoto(longName, 20, 20), b = writePhoto("b.png", 20, 20);
  engine->LoadMainImage({a, b});
  waitForLoader();
  engine->StartBatching();
  runBatch();
  EXPECT_EQ(entries()[0].status, kBatchFailed);
  EXPECT_EQ(entries()[1].status, kBatchCompleted);
  const std::string toast = ImGui::notifications.back().content;
  EXPECT_NE(toast.find(longName + ": Image not saved - "), std::string::npos) << toast;
  EXPECT_EQ(toast.find("b.png"), std::string::npos) << toast;
  // The whole folder listing is compared, so a partial file left by the refused result would fail
  // the test.
  EXPECT_EQ(zvtest::folderNames(zvtest::testFolder() + "/Retouched"),
            std::vector<std::string>{"b_retouched.png"});
}

TEST_F(BatchScreens, CancelStopsTheRunAndResumeFinishesIt) {
  const std::string a = writePhoto("a.png", 20, 20), b = writePhoto("b.png", 22, 22);
  engine->LoadMainImage({a, b});
  waitForLoader();
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  // The hook runs away from the test's thread, hence the atomics, and holds the first photograph
  // until it is released or the engine leaves kEngineRunning. The second condition lets a cancel
  // get through: without it the hook would wait on a release that comes only after the cancel.
  dirt->beforeRun = [&] {
    running = true;
    while (!release && engine->engineState == kEngineRunning)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  engine->StartBatching();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!running) {
    gui.Frame([&] { engine->LoadWindow(900, 720); });
    ASSERT_LT(Clock::now(), deadline);
  }
  EXPECT_EQ(engine->statusText, "Photo 1 of 2: a.png");
  engine->CancelProcessing();
  EXPECT_EQ(engine->batchState, kBatchStopped);
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
  EXPECT_EQ(entries()[0].status, kBatchPending);
  // The cancelled photograph is back to pending with no output on disk, so the resumed run takes
  // it up again from the start.
  EXPECT_FALSE(zvtest::fileExists(DefaultRetouchedPath(a)));
  gui.Frame([&] { engine->LoadWindow(900, 720); });
  EXPECT_EQ(engine->batchState, kBatchStopped);

  // Must come before the run starts again, or the hook would hold the photograph once more while
  // runBatch waits for it.
  release = true;
  engine->StartBatching();  // " Resume "
  runBatch();
  EXPECT_EQ(entries()[0].status, kBatchCompleted);
  EXPECT_EQ(entries()[1].status, kBatchCompleted);
  EXPECT_TRUE(zvtest::fileExists(DefaultRetouchedPath(b)));
}

TEST_F(BatchScreens, DirtSizeQuestionStartsOverResumesOrRevertsTheSizeAlsoByEscape) {
  const std::string a = writePhoto("a.png", 20, 20), b = writePhoto("b.png", 20, 20);
  engine->LoadMainImage({a, b});
  waitForLoader();
  const auto question = [&] {
    if (ImGui::BeginPopupModal("Resolution Was Changed", nullptr, 126))
      engine->ShowResolutionWasChangedQuestion();
  };
  // The popup is opened and drawn in the same window frame, since ImGui matches OpenPopup and
  // BeginPopupModal by an id that depends on the current window.
  const auto ask = [&] {
    engine->batchState = kBatchStopped;  // as the main window does after the change
    gui.WindowFrame([&] {
      ImGui::OpenPopup("Resolution Was Changed");
      question();
    });
  };
  {
    std::lock_guard<std::mutex> lock(engine->batchMutex);
    // The first entry is marked completed by hand, with no file written. This is what tells the
    // answers apart later: Resume leaves the mark, Start over again sets it back to pending.
    engine->batchList[0].status = kBatchCompleted;
  }
  *engine->scale = 1;
  // The size that Cancel the change goes back to. Here the change was from 3 to 1, so both
  // cancelling answers must bring *engine->scale back to 3.
  engine->scaleBeforeBatchChange = 3;
  ask();
  gui.Click("Resolution Was Changed", {" Cancel the change "}, question);
  EXPECT_EQ(*engine->scale, 3);
  EXPECT_EQ(engine->batchState, kBatchStopped);

  // Escape answers as " Cancel the change " does, and starts nothing.
  *engine->scale = 1;
  ask();
  gui.WindowFrame(question);
  ASSERT_TRUE(gui.IsPopupOpen("Resolution Was Changed"));
  // The key is held for one frame and released for the next, so that the press is seen as a change
  // between frames.
  gui.Key(GuiKey::kEscape, true);
  gui.WindowFrame(question);
  gui.Key(GuiKey::kEscape, false);
  gui.WindowFrame(question);
  EXPECT_FALSE(gui.IsPopupOpen("Resolution Was Changed"));
  EXPECT_EQ(*engine->scale, 3);
  // Would start a run if the answer had posted one; the state staying stopped shows that nothing
  // was waiting.
  engine->PostWindowRender();
  EXPECT_EQ(engine->batchState, kBatchStopped);

  ask();
  gui.Click("Resolution Was Changed", {" Resume "}, question);
  engine->PostWindowRender();
  EXPECT_EQ(engine->batchState, kBatchRunning);
  EXPECT_EQ(entries()[0].status, kBatchCompleted);

  ask();
  gui.Click("Resolution Was Changed", {" Start over again "}, question);
  engine->PostWindowRender();
  EXPECT_EQ(engine->batchState, kBatchRunning);
  EXPECT_EQ(entries()[0].status, kBatchPending);
  runBatch();
  EXPECT_EQ(entries()[0].status, kBatchCompleted);
}

TEST_F(BatchScreens, StartingOverAfterADirtSizeChangeRedoesEveryPhotographAtTheNewSize) {
  const std::string a = writePhoto("a.png", 20, 20), b = writePhoto("b.png", 20, 20);
  engine->LoadMainImage({a, b});
  waitForLoader();
  *engine->scale = 3;
  std::atomic<bool> holdSecond{true};
  std::atomic<int> started{0};
  // Counts each photograph's run. The first passes straight through, the second is held, and later
  // ones pass because the count equals 2 only once. Waiting also ends when processing is cleared,
  // so stopping the run does not depend on holdSecond.
  dirt->beforeRun = [&] {
    // The second photograph's run waits until the dirt size has changed (and stops then).
    if (++started == 2)
      while (holdSecond && engine->processing)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  engine->StartBatching();
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // Once the second photograph has started, the first has been written at size 3. That gives the
  // test an output at the old size, whose inode is kept for the comparison at the end.
  while (started < 2) {
    gui.Frame([&] { engine->LoadWindow(900, 720); });
    ASSERT_LT(Clock::now(), deadline);
  }
  EXPECT_EQ(entries()[0].status, kBatchCompleted);
  struct stat first;
  ASSERT_EQ(stat(DefaultRetouchedPath(a).c_str(), &first), 0);

  // "Coarse dirt" in the progress window during the run: the run stops and the question comes.
  const auto frame = [&] { engine->LoadWindow(900, 720); };
  gui.Frame(frame);
  ASSERT_TRUE(gui.IsPopupOpen("Progress###progress"));
  gui.Click("Progress###progress", {"scale1", zvtest::IdPart(icon("scale1")), "#image"}, frame,
            true);
  EXPECT_EQ(*engine->scale, 1);
  // Two frames are needed after the click: by the end of the first the run has stopped, and by the
  // end of the second the question is open.
  gui.Frame(frame);
  EXPECT_EQ(engine->batchState, kBatchStopped);
  gui.Frame(frame);
  EXPECT_TRUE(gui.IsPopupOpen("Resolution Was Changed"));
  holdSecond = false;
  // The stop is no failure: nothing is reported.
  EXPECT_FALSE(engine->messagePending) << engine->messageText;
  for (const ImGuiToast& toast : ImGui::notifications)
    EXPECT_EQ(std::string(toast.content).find("Failed"), std::string::npos) << toast.content;

  gui.Click("Resolution Was Changed", {" Start over again "}, frame, true);
  engine->PostWindowRender();
  EXPECT_EQ(engine->batchState, kBatchRunning);
  runBatch();
  // Every photograph again at the new size: the output written at the old one is replaced.
  EXPECT_EQ(entries()[0].status, kBatchCompleted);
  EXPECT_EQ(entries()[1].status, kBatchCompleted);
  struct stat again;
  ASSERT_EQ(stat(DefaultRetouchedPath(a).c_str(), &again), 0);
  EXPECT_NE(again.st_ino, first.st_ino);
  EXPECT_TRUE(zvtest::fileExists(DefaultRetouchedPath(b)));
  EXPECT_EQ(*engine->scale, 1);
}

TEST_F(BatchScreens, AResumedRunAfterADirtSizeChangeShowsEachPhotographsSize) {
  // Wide enough for the status under each thumbnail.
  const std::string a = writePhoto("a.png", 160, 120), b = writePhoto("b.png", 160, 120),
                    c = writePhoto("c.png", 160, 120);
  engine->LoadMainImage({a, b, c});
  waitForLoader();
  *engine->scale = 3;
  std::atomic<bool> holdSecond{true};
  // The same hold as in the test before: the first photograph is written at size 3 and the second
  // is caught under way when the size changes to 1. Resuming therefore leaves one result at the
  // old size and two at the new.
  std::atomic<int> started{0};
  dirt->beforeRun = [&] {
    if (++started == 2)
      while (holdSecond && engine->processing)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  engine->StartBatching();
  const auto frame = [&] { engine->LoadWindow(900, 720); };
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (started < 2) {
    gui.Frame(frame);
    ASSERT_LT(Clock::now(), deadline);
  }
  gui.Frame(frame);
  gui.Click("Progress###progress", {"scale1", zvtest::IdPart(icon("scale1")), "#image"}, frame,
            true);
  gui.Frame(frame);
  gui.Frame(frame);
  ASSERT_TRUE(gui.IsPopupOpen("Resolution Was Changed"));
  holdSecond = false;

  // The question says what each answer does to the photograph written at the old size.
  gui.Frame(frame);
  std::string asked = gui.TextDrawnIn("Resolution Was Changed");
  std::replace(asked.begin(), asked.end(), '\n', ' ');  // lines wrap at the question's width
  for (const char* line :
       {"Already written: 1 photograph at Fine dirt.",
        "Start over again: every photograph is written at Coarse dirt, those already written "
        "again.",
        "Resume: those already written stay as they are; the others are written at Coarse dirt.",
        "Cancel the change: the run goes on at Fine dirt."})
    EXPECT_NE(asked.find(line), std::string::npos) << line << "\n in:\n" << asked;

  gui.Click("Resolution Was Changed", {" Resume "}, frame, true);
  engine->PostWindowRender();
  runBatch();
  const auto listed = entries();
  ASSERT_EQ(listed.size(), 3u);
  for (const BatchImage& entry : listed) EXPECT_EQ(entry.status, kBatchCompleted) << entry.name;
  // The first entry keeps the size it was written at, although the current size is now 1.
  // writtenAt belongs to the entry and is not read from the engine's scale when the strip is
  // drawn.
  EXPECT_EQ(listed[0].writtenAt, 3);
  EXPECT_EQ(listed[1].writtenAt, 1);
  EXPECT_EQ(listed[2].writtenAt, 1);

  // The strip says so under each "Completed"; a question asked now counts both sizes.
  stripFrame();
  const std::string strip = gui.TextDrawnIn("##showbatchimages");
  // Text is drawn in list order, so the position of the first Fine dirt must come before the first
  // Coarse dirt. The search from coarse + 1 then finds the third photograph's label.
  const size_t fine = strip.find("Fine dirt"), coarse = strip.find("Coarse dirt");
  ASSERT_NE(fine, std::string::npos) << strip;
  ASSERT_NE(coarse, std::string::npos) << strip;
  EXPECT_LT(fine, coarse);  // the first photograph's
  EXPECT_NE(strip.find("Coarse dirt", coarse + 1), std::string::npos) << strip;
  EXPECT_EQ(engine->WrittenAtSummary(),
            "Already written: 3 photographs, 1 at Fine dirt and 2 at Coarse dirt.");
}

// PhotographToast marks a message as being about a photograph, and SetToast does not. Starting a
// run removes only the first kind, whatever display time is left, so one of the three messages
// stays.
TEST_F(BatchScreens, StartingARunTakesAwayTheMessagesAboutEarlierPhotographs) {
  engine->LoadMainImage({writePhoto("a.png", 20, 20), writePhoto("b.png", 20, 20)});
  waitForLoader();
  engine->SetToast(4000, "Please restart the program to implement changes", "");
  engine->PhotographToast(36000000, "Failed to load image /photos/gone.jpg",
                          "Zorvelline Qosh Error");
  engine->PhotographToast(30000, "Not processed:\nc.png: the file is damaged",
                          "Zorvelline Qosh Error");
  engine->StartBatching();
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content, "Please restart the program to implement changes");
  runBatch();
}

TEST_F(BatchScreens, AStopWhileAPhotographIsUnderWayLeavesItPending) {
  const std::string a = writePhoto("a.png", 20, 20);
  engine->LoadMainImage({a, writePhoto("b.png", 20, 20)});
  waitForLoader();
  std::atomic<bool> running{false};
  // Holds the photograph until processing is cleared. Nothing in the test clears it: the frame
  // drawn after the state changes has to, and a stop that waited for the thread without clearing
  // the flag would hang here.
  dirt->beforeRun = [&] {
    running = true;
    while (engine->processing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  engine->StartBatching();
  while (!running) gui.Frame([&] { engine->LoadWindow(900, 720); });
  engine->batchState = kBatchStopped;  // a dirt-size change during the run
  gui.Frame([&] { engine->LoadWindow(900, 720); });
  // One frame must finish the stop completely: no work counted as busy, the pixels released, the
  // entry pending again and no output written.
  EXPECT_EQ(engine->busy, 0);
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
  EXPECT_EQ(entries()[0].status, kBatchPending);
  EXPECT_FALSE(zvtest::fileExists(DefaultRetouchedPath(a)));
}

TEST_F(BatchScreens, AStopBetweenTwoPhotographsClosesTheProgressWindow) {
  const std::string a = writePhoto("a.png", 20, 20);
  engine->LoadMainImage({a, writePhoto("b.png", 20, 20)});
  waitForLoader();
  engine->StartBatching();
  // An ASSERT inside the helper returns only from the helper. This wrapper makes its timeout end
  // the test too, instead of going on with a first photograph that was never written.
  ASSERT_NO_FATAL_FAILURE(runUntilFirstWritten());
  ASSERT_TRUE(engine->processing);
  engine->batchState = kBatchStopped;  // a dirt-size change during the run
  // No photograph is under way at this point, so no ending thread can clear processing or the
  // status text. The frame that sees the stopped state has to do it.
  gui.Frame([&] { engine->LoadWindow(900, 720); });
  EXPECT_FALSE(engine->processing);
  EXPECT_TRUE(engine->statusText.empty());
  EXPECT_EQ(entries()[1].status, kBatchPending);
}

TEST_F(BatchScreens, TheProgressWindowStaysOpenBetweenTwoPhotographs) {
  engine->LoadMainImage({writePhoto("a.png", 20, 20), writePhoto("b.png", 20, 20)});
  waitForLoader();
  engine->StartBatching();
  ASSERT_NO_FATAL_FAILURE(runUntilFirstWritten());
  ASSERT_TRUE(gui.IsPopupOpen("Progress###progress"));
  // The processing thread clears the flag as it ends, which can fall between the frame's batch
  // step and its drawing: the window stays, so a click on it is not lost.
  engine->processing = false;
  // LoadMainWindow is called directly to draw with the flag cleared, as if it had changed after
  // the batch step. Two frames are drawn, so a window that closes one frame late would be noticed.
  gui.Frame([&] { engine->LoadMainWindow(900, 720); });
  gui.Frame([&] { engine->LoadMainWindow(900, 720); });
  EXPECT_TRUE(gui.IsPopupOpen("Progress###progress"));
  runBatch();
  EXPECT_EQ(entries()[1].status, kBatchCompleted);
  gui.Frame([&] { engine->LoadWindow(900, 720); });
  EXPECT_FALSE(gui.IsPopupOpen("Progress###progress"));  // closes once the run has ended
}

// Meant to make the loader meet a list that changes under it: entries are erased, passes are asked
// for and the strip is drawn with no wait in between. The outcome depends on timing, so the checks
// are few: no crash or hang, and an empty list after each clearing.
TEST_F(BatchScreens, LoaderRacesWithRemovalAndClearing) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i)
    paths.push_back(writePhoto("p" + std::to_string(i) + ".png", 64, 48));
  for (int round = 0; round < 3; ++round) {
    engine->LoadMainImage(paths);
    for (int i = 0; i < 6; ++i) {
      // Remove an entry while the loader walks the list, as the delete icon does.
      {
        // The erase takes the same mutex as the loader, and the empty check is made under it too,
        // so the first entry cannot vanish between the check and the erase.
        std::lock_guard<std::mutex> lock(engine->batchMutex);
        if (!engine->batchList.empty()) engine->batchList.erase(engine->batchList.begin());
      }
      engine->LoadBatching();
      stripFrame();
    }
    engine->AddImageToListFiles(paths[0]);
    engine->LoadBatching();
    // Only the middle round lets the loader finish, to check that each entry left has its
    // thumbnail in spite of the removals. Rounds 0 and 2 clear the list while a pass may still be
    // running.
    if (round == 1) {
      waitForLoader();
      for (const BatchImage& entry : entries()) EXPECT_NE(entry.thumbnail, nullptr);
    }
    engine->ClearBatching();
    EXPECT_TRUE(entries().empty());
  }
}

}  // namespace
