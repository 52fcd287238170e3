// Interactive filter runs: the plug-in's code runs inside this process, and the engine's window is
// a starter of the test's own that plays the user (choices in the window, then apply or close).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Notifications.h"
#include "engine/photo_creator.h"
#include "platform/Settings.h"
#include "plugin/Kestrobin.h"
#include "plugin/PluginGlobals.h"
#include "tests/plugin/FilterRunSupport.h"

namespace {

using zvfilter::dustyDocument;
using zvhost::Document;
using zvhost::FilterHost;
using zvhost::RunOutcome;

// What the user does in the window, and what the window saw.
struct WindowScript {
  int endState = kEngineApply;
  float strength = -1.0f;  // below 0: left as it is
  int size = 0;            // 0: left as it is
  int makeMask = -1;       // below 0: left as it is

  int shown = 0;
  bool modal = false;
  int imageWidth = 0;
  int imageHeight = 0;
  std::vector<unsigned char> profile;
};
WindowScript script;

void testWindow(TGUIWindow** base, bool modal) {
  auto* engine = static_cast<PhotoEngine*>(*base);
  ++script.shown;
  script.modal = modal;
  script.imageWidth = engine->imageHandler.loadedImage.width;
  script.imageHeight = engine->imageHandler.loadedImage.height;
  const ImageHandler& h = engine->imageHandler;
  if (h.profileBytes) script.profile.assign(h.profileBytes, h.profileBytes + h.profileLength);
  if (script.strength >= 0.0f) *engine->strength = script.strength;
  if (script.size) *engine->scale = script.size;
  if (script.makeMask >= 0) *engine->layerFlag = script.makeMask != 0;
  engine->engineState = script.endState;
}

class InteractiveRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string models = zvtest::testFolder() + "/models";
    std::filesystem::create_directories(models);
    ASSERT_TRUE(zvfix::writeModels(models));
    PhotoEngine::resourceFolderOverride() = models;
    PhotoEngine::startWindow = testWindow;
    script = WindowScript();
  }
  void TearDown() override {
    PhotoEngine::startWindow = nullptr;
    PhotoEngine::resourceFolderOverride().clear();
    ImGui::ClearAllNotifications();
  }

  // What the C interface makes of the work rectangle's pixels with these settings.
  static std::vector<float> reference(const Document& d, const VRect& r, const char* settings) {
    void* instance = createInstance();
    EXPECT_NE(instance, nullptr);
    std::vector<float> rgba = zvfilter::workPixels(d, r);
    EXPECT_EQ(setSettingsFromJson(instance, settings), 0);
    EXPECT_EQ(
        processImageFromMemory(instance, rgba.data(), r.right - r.left, r.bottom - r.top, nullptr),
        0);
    clearInstance(instance);
    return rgba;
  }
};

TEST_F(InteractiveRuns, AppliedWindowWritesTheUsersChoicesAndTheNextRunIsQuiet) {
  Document doc = dustyDocument(kModeRGB16);
  doc.icc = zvfix::iccProfile("ZV document profile");
  const VRect work{4, 6, 36, 42};
  zvhost::selectRectangle(doc, work);
  const Document before = doc;
  script.strength = 0.5f;
  script.size = 1;

  FilterHost host(PluginMain, doc);
  zvhost::RunOptions dialog;
  dialog.askParameters = true;
  const RunOutcome out = host.run(dialog);
  ASSERT_EQ(out.result, 0);
  EXPECT_TRUE(host.protocolErrors.empty()) << host.protocolErrors.front();
  EXPECT_EQ(script.shown, 1);
  EXPECT_TRUE(script.modal);
  EXPECT_EQ(script.imageWidth, 36) << "the selection's bounds";
  EXPECT_EQ(script.imageHeight, 32);
  EXPECT_EQ(script.profile, doc.icc) << "the window's view is tagged with the document's profile";
  ASSERT_TRUE(out.recorded);
  EXPECT_EQ(zvhost::describe(*out.recorded), "IsMB=0 IsHB=1 SenF=50");
  EXPECT_EQ(out.progress.front(), 0);
  EXPECT_EQ(out.progress.back(), 100);
  const std::vector<float> expected =
      reference(before, work, R"({"Alpha1":0.5,"Scale":1,"Layer":0})");
  EXPECT_GT(zvfilter::expectRetouchedLike(before, doc, work, expected), 0);
  EXPECT_EQ(host.parameterBytes()[18], 0) << "the window was shown: the flag is cleared";

  // Without the parameters selector the next run does not show the window.
  const RunOutcome again = host.run();
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(script.shown, 1);
}

TEST_F(InteractiveRuns, EveryWayTheWindowEndsHasItsResultCode) {
  struct Case {
    int endState;
    int16_t result;
  };
  const Case cases[] = {{kEngineClosed, kResultCancelled},
                        {kEngineCancelRequested, kResultCancelled},
                        {kEngineFatalError, kResultNoOutput},
                        {kEngineModelReload, kResultNoOutput},
                        {kEngineApply, kResultOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endState);
    Document doc = dustyDocument(kModeRGB8, 24, 20);
    const std::vector<unsigned char> original = zvfilter::layerBytes(doc);
    script = WindowScript();
    script.endState = c.endState;
    FilterHost host(PluginMain, doc);
    zvhost::RunOptions dialog;
    dialog.askParameters = true;
    const RunOutcome out = host.run(dialog);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(script.shown, 1);
    EXPECT_EQ(zvfilter::layerBytes(doc) != original, c.result == kResultOk);
    EXPECT_EQ(out.progress.back(), 100) << "the host's progress ends in every case";
    // A run ended without apply shows no computation: 0 is reported only when it was made.
    EXPECT_EQ(out.progress.front() == 0, c.endState == kEngineApply);
  }
}

TEST_F(InteractiveRuns, PlaybackThatAsksForTheDialogShowsTheWindowAndStrengthZeroRecordsHundred) {
  Document doc = dustyDocument(kModeRGB8, 24, 20);
  const std::vector<unsigned char> original = zvfilter::layerBytes(doc);
  script.strength = 0.0f;
  script.makeMask = 1;
  FilterHost host(PluginMain, doc);
  zvhost::RunOptions options = zvfilter::quietRun(2, false, 70);
  options.playInfo = kPlayDialogDisplay;
  const RunOutcome out = host.run(options);
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(script.shown, 1);
  ASSERT_TRUE(out.recorded);
  EXPECT_EQ(zvhost::describe(*out.recorded), "IsMB=1 IsHB=2 SenF=100");
  EXPECT_EQ(zvfilter::layerBytes(doc), original)
      << "strength 0 changes nothing, and the layer without transparency is not whitened";
}

// Toasts raised by a run or an instance that nobody will see are removed; those of other engines
// and windows in the host's process stay.
TEST_F(InteractiveRuns, RunsAndInstancesRemoveOnlyTheirOwnToasts) {
  ImGui::notifications.clear();
  ImGuiToast other(5000);
  other.set_content("another window's toast");
  ImGui::notifications.push_back(other);

  // A face-size network that does not parse makes the start-up raise toasts (and fail there).
  const std::string faceSize = PhotoEngine::resourceFolderOverride() + "/regression_facesize.cnn";
  const std::string goodFaceSize = zvtest::readFile(faceSize);
  ASSERT_TRUE(zvtest::writeFile(faceSize, std::string(1500, '\x7f')));
  {
    ZoruzEvodove probe(false);
    probe.InitVarnetic(MODEL_SYSTEM_OPENCL);
    EXPECT_FALSE(probe.LoadModelSystem(MODEL_SYSTEM_OPENCL));
    ASSERT_GT(ImGui::notifications.size(), 1u) << "the start-up raised its toasts";
    ImGui::RemoveNotificationsFrom(1);
  }
  Document doc = dustyDocument(kModeRGB8, 16, 12);
  FilterHost host(PluginMain, doc);
  EXPECT_EQ(host.run(zvfilter::quietRun()).result, kResultNoOutput);
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content, "another window's toast");

  EXPECT_EQ(createInstance(), nullptr);
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content, "another window's toast");

  // Runs and instances that start raise no toast and remove none.
  ASSERT_TRUE(zvtest::writeFile(faceSize, goodFaceSize));
  ASSERT_EQ(host.run(zvfilter::quietRun()).result, 0);
  void* instance = createInstance();
  ASSERT_NE(instance, nullptr);
  clearInstance(instance);
  ASSERT_EQ(ImGui::notifications.size(), 1u);
}

}  // namespace
