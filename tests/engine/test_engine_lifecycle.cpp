/*
 * Runs the engine through its window life without a real window or graphics device: construction,
 * Show, the frames of LoadWindow, the action after a frame, Close and Cancel. One test double
 * records save and add calls instead of running them, the other hands out numbered texture
 * handles, so the tests read results from public fields and recorded calls. The fixture clears the
 * global notification list around each test and resets the static window hook, since both outlive
 * an engine. An engine built with true behaves as the application, one built with false as
 * embedded, and several tests compare the two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Notifications.h"
#include "engine/photo_creator.h"
#include "platform/Settings.h"
#include "support/HeadlessGui.h"

namespace {

// Must name the section the engine itself uses, because the tests write settings here for Show to
// read and look here for what Close stored.
const char* kSection = "Zorvelline Qosh";

// Records the calls the frame entry points make instead of running them.
class RecordingEngine : public ZoruzEvodove {
 public:
  using ZoruzEvodove::ZoruzEvodove;
  // Does not call the base method, so no save stage advances and `saving` stays as the test set
  // it; the count is then the number of frames that ran a stage.
  void UpdateSave(bool) override { ++updateSaveCalls; }
  // Packs the arguments into one string to compare: an empty path, saveAs false and no callback
  // give "|plain|null".
  void SaveImage(std::string path, bool saveAs, bool, void (*progressCb)(void*, float)) override {
    saves.push_back(path + (saveAs ? "|as" : "|plain") + (progressCb ? "|cb" : "|null"));
  }
  void AddImages() override { ++addImagesCalls; }
  int updateSaveCalls = 0;
  int addImagesCalls = 0;
  std::vector<std::string> saves;
};

class FakeDevice : public GuiTextureDevice {
 public:
  void CreateTextureFromBytes(void** handle, const float* rgba, int width, int height,
                              PictureColours) override {
    // Recorded before the handle is computed, so the first handle is 0x1001 and the second 0x1002:
    // not null and different from each other, as the texture test needs. They are only compared,
    // never dereferenced.
    made.push_back({rgba, width, height});
    *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + made.size()));
  }
  void ReleaseTexture(void*) override {}
  struct Made {
    // The caller's pointer, not a copy of the pixels, so a test can check which buffer reached the
    // device.
    const float* rgba;
    int width, height;
  };
  std::vector<Made> made;
};

class EngineLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::ClearAllNotifications(); }
  void TearDown() override {
    ImGui::ClearAllNotifications();
    // A hook left set would run in a later test's Show, which may expect that no window opens.
    PhotoEngine::startWindow = nullptr;
  }
};

TEST_F(EngineLifecycle, ProductEngineHasItsIdentityAndDefaults) {
  ZoruzEvodove engine(true);
  EXPECT_EQ(engine.initialized, 1);
  EXPECT_EQ(engine.title, "Zorvelline Qosh");
  EXPECT_EQ(engine.productName, "Zorvelline Qosh");
  EXPECT_EQ(engine.settingsSection, "Zorvelline Qosh");
  EXPECT_EQ(engine.version, " v.1.019");
  EXPECT_EQ(engine.modelNames, (std::vector<std::string>{"Qosh", "regression_facesize"}));
  EXPECT_EQ(engine.maskLabel, "Make Mask");
  EXPECT_EQ(engine.sliderLabel, "Blend");
  EXPECT_EQ(engine.progressTitle, "Progress");
  EXPECT_EQ(engine.notHappyLabel, " Not happy? ");
  EXPECT_TRUE(engine.autoMaskLabel.empty());
  EXPECT_TRUE(engine.iconSet);
  EXPECT_TRUE(engine.liveIcons);
  EXPECT_FALSE(engine.thirdIconFlag);
  EXPECT_EQ(engine.downscaleArgument, 200);
  EXPECT_TRUE(engine.standalone);
  EXPECT_EQ(engine.engineState, kEngineRunning);
  EXPECT_EQ(engine.saveStage, -1);
  EXPECT_EQ(*engine.strength, 1.0f);
  EXPECT_EQ(*engine.secondStrength, 1.0f);
  EXPECT_EQ(*engine.skinType, 2);
  EXPECT_EQ(*engine.scale, -1);
  EXPECT_FALSE(*engine.layerFlag);
  // The value is reached through a pointer to the engine's own field, so a write to ownStrength
  // shows in *strength at once.
  EXPECT_EQ(engine.strength, &engine.ownStrength);
  EXPECT_EQ(engine.modelReload, 1);
  EXPECT_EQ(engine.modelRevision, -1);
  EXPECT_EQ(engine.faceSize, -1.0f);
  EXPECT_EQ(engine.device, nullptr);
  EXPECT_EQ(engine.windowWidth, 900);
  EXPECT_EQ(engine.windowHeight, 720);
  EXPECT_FALSE(ZoruzEvodove(false).standalone);
}

TEST_F(EngineLifecycle, TitleEndsWithABlankWhileNoImageIsOpen) {
  ZoruzEvodove engine(true);
  // The version brings its own leading blank; the blank after it stays even when the path is
  // empty.
  EXPECT_EQ(engine.GetTitle(), "Zorvelline Qosh v.1.019 ");
  engine.currentImagePath = "/photos/a b.jpg";
  EXPECT_EQ(engine.GetTitle(), "Zorvelline Qosh v.1.019 /photos/a b.jpg");
}

TEST_F(EngineLifecycle, ShowWithoutWindowEndsClosedAndClearsToasts) {
  // With no window hook set, Show comes straight back as closed, and the two toasts queued before
  // it are gone.
  ZoruzEvodove engine(false);
  engine.SetToast(1000, "a", "");
  engine.SetToast(1000, "b", "");
  EXPECT_EQ(engine.Show(false, true), kEngineClosed);
  EXPECT_TRUE(engine.modal);
  EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(EngineLifecycle, ShowReadsWindowAndDirtSizeSettings) {
  setToReg(kSection, "WIN_MAX", "1");
  setToReg(kSection, "resolution", "2");
  ZoruzEvodove standaloneEngine(true);
  standaloneEngine.Show(false, false);
  EXPECT_TRUE(standaloneEngine.windowMaximised);
  EXPECT_FALSE(standaloneEngine.modal);
  EXPECT_EQ(*standaloneEngine.scale, 2);

  // The stored resolution is still 2 here, so -1 shows that the embedded engine did not take it.
  ZoruzEvodove embedded(false);
  embedded.Show(false, true);
  EXPECT_EQ(*embedded.scale, -1);  // only the application keeps the dirt size in the settings

  setToReg(kSection, "resolution", "");
  // Scale is set to 3 first, so the -1 below must come from Show reading an empty setting and not
  // from the default.
  ZoruzEvodove emptyResolution(true);
  *emptyResolution.scale = 3;
  emptyResolution.Show(false, false);
  EXPECT_EQ(*emptyResolution.scale, -1);
}

TEST_F(EngineLifecycle, ShowReturnsTheStateTheWindowLeft) {
  // Static, so that the lambda can use it without a capture.
  static PhotoEngine* seen = nullptr;
  PhotoEngine::startWindow = [](TGUIWindow** base, bool modal) {
    seen = static_cast<PhotoEngine*>(*base);
    EXPECT_TRUE(modal);
    seen->SetToast(1000, "inside", "");
    // Show hands this state back unchanged, and also clears the toast added while the window was
    // open.
    seen->engineState = kEngineApply;
  };
  ZoruzEvodove engine(false);
  EXPECT_EQ(engine.Show(false, true), kEngineApply);
  EXPECT_EQ(seen, &engine);
  EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(EngineLifecycle, LoadWindowKeepsTheWindowOnlyWhileRunningOrApplyPending) {
  struct Case {
    int state;
    bool open;
  };
  // Only 0 and 6 keep the window. In the other states LoadWindow returns false and drops
  // `processing`, but leaves the state itself alone.
  for (const Case c : {Case{0, true}, Case{6, true}, Case{1, false}, Case{2, false}, Case{3, false},
                       Case{4, false}, Case{5, false}}) {
    ZoruzEvodove engine(true);
    engine.engineState = c.state;
    engine.processing = true;
    zvtest::HeadlessGui gui(640, 480);
    bool open = false;
    gui.Frame([&] { open = engine.LoadWindow(640, 480); });
    EXPECT_EQ(open, c.open) << c.state;
    EXPECT_EQ(engine.processing, c.open) << c.state;
    EXPECT_EQ(engine.engineState, c.state);
    // Taken from the arguments in every state, replacing the default of 900.
    EXPECT_EQ(engine.windowWidth, 640);
  }
}

TEST_F(EngineLifecycle, SaveStagesStartOnAMultipleOfSixtyThenRunEveryFrame) {
  RecordingEngine engine(true);
  zvtest::HeadlessGui gui(100, 100);
  auto frame = [&] { gui.Frame([&] { engine.LoadWindow(100, 100); }); };
  for (int i = 0; i < 300; ++i) frame();
  EXPECT_EQ(engine.updateSaveCalls, 0);

  engine.saving = true;
  int frames = 0;
  // The limit of 300 makes a save that never starts fail the test instead of hanging it.
  while (engine.updateSaveCalls == 0 && frames < 300) {
    frame();
    ++frames;
  }
  EXPECT_EQ(engine.updateSaveCalls, 1);
  // Wherever the counter stands after the idle frames, the next multiple of 60 is at most 60
  // frames away.
  EXPECT_LE(frames, 60);
  // Once started, the stages no longer wait: 1 call and 5 more frames make 6.
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(engine.updateSaveCalls, 6);

  engine.saving = false;
  frame();  // the counter moves past the multiple of 60 again
  engine.saving = true;
  // The new save has to wait for a multiple of 60 again, so this frame adds no call.
  frame();
  EXPECT_EQ(engine.updateSaveCalls, 6);
}

TEST_F(EngineLifecycle, PostWindowRenderRunsTheRequestedActionOnce) {
  RecordingEngine engine(true);
  engine.postFrameAction = kActionSave;
  engine.PostWindowRender();
  engine.postFrameAction = kActionSaveAs;
  engine.PostWindowRender();
  // The action was cleared by the call before, so this third call saves nothing and two entries
  // remain.
  engine.PostWindowRender();
  EXPECT_EQ(engine.saves, (std::vector<std::string>{"|plain|null", "|as|null"}));
  engine.postFrameAction = kActionAddImages;
  engine.PostWindowRender();
  EXPECT_EQ(engine.addImagesCalls, 1);
  EXPECT_EQ(engine.postFrameAction, kActionNone);
  // Both are cleared without saving or adding images, as the counts at the end confirm.
  for (int action : {4, 5}) {
    engine.postFrameAction = action;
    engine.PostWindowRender();
    EXPECT_EQ(engine.postFrameAction, kActionNone);
  }
  // A number outside the handled actions is left in place, not reset.
  engine.postFrameAction = 7;
  engine.PostWindowRender();
  EXPECT_EQ(engine.postFrameAction, 7);
  EXPECT_EQ(engine.saves.size(), 2u);
  EXPECT_EQ(engine.addImagesCalls, 1);
}

TEST_F(EngineLifecycle, CloseStoresTheDirtSizeAndClosesOnlyARunningEngine) {
  ZoruzEvodove engine(true);
  *engine.scale = 3;
  engine.SetToast(1000, "x", "");
  engine.Close();
  EXPECT_EQ(getFromReg(kSection, "resolution", "none"), "3");
  EXPECT_EQ(engine.engineState, kEngineClosed);
  EXPECT_TRUE(ImGui::notifications.empty());

  // The apply state must survive Close, and the stored "3" from the first engine would read "1" if
  // this one had written its scale.
  ZoruzEvodove applied(false);
  applied.engineState = kEngineApply;
  *applied.scale = 1;
  applied.Close();
  EXPECT_EQ(applied.engineState, kEngineApply);
  EXPECT_EQ(getFromReg(kSection, "resolution", "none"), "3");  // not standalone: not stored
}

TEST_F(EngineLifecycle, CancelInPluginOrInterfaceClosesTheWindow) {
  ZoruzEvodove engine(false);
  engine.saving = true;
  engine.SetToast(1000, "x", "");
  engine.SetToast(1000, "y", "");
  ::testing::internal::CaptureStdout();
  engine.CancelProcessing();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cancel\n");
  EXPECT_EQ(engine.engineState, kEngineClosed);
  EXPECT_FALSE(engine.saving);
  EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(EngineLifecycle, CancelInTheApplicationReturnsToRunningWithoutImage) {
  // Unlike the embedded engine, the application stays open after Cancel and only loses its image.
  ZoruzEvodove engine(true);
  engine.currentImagePath = "/somewhere/photo.jpg";
  engine.ownStrength = 250.0f;  // written past the setter: Cancel re-applies the limit
  ::testing::internal::CaptureStdout();
  engine.CancelProcessing();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(engine.engineState, kEngineRunning);
  EXPECT_TRUE(engine.currentImagePath.empty());
  EXPECT_EQ(*engine.strength, kStrengthHighest);
}

TEST_F(EngineLifecycle, IccChangeIsReportedOnlyWithoutBatchList) {
  ZoruzEvodove engine(true);
  engine.imageHandler.profileChanged = true;
  EXPECT_TRUE(engine.IsICCChanged());
  // The profile flag is still true, so it is the batch state alone that hides the change.
  engine.batchState = 2;
  EXPECT_FALSE(engine.IsICCChanged());
  engine.batchState = 0;
  engine.imageHandler.profileChanged = false;
  EXPECT_FALSE(engine.IsICCChanged());
  EXPECT_TRUE(engine.IsDragDropEnabled());
}

TEST_F(EngineLifecycle, TextureReleaseListIgnoresNullAndKeepsOrder) {
  TextureManager manager;
  // Only the addresses matter; they serve as two distinct handles.
  int a = 0, b = 0;
  manager.AddTextureToRelease(nullptr);
  EXPECT_TRUE(manager.Pending().empty());
  manager.AddTextureToRelease(&a);
  manager.AddTextureToRelease(&b);
  std::vector<void*> released;
  // Hands over the handles in the order they were added and leaves the list empty.
  manager.ReleaseQueued([&](void* h) { released.push_back(h); });
  EXPECT_EQ(released, (std::vector<void*>{&a, &b}));
  EXPECT_TRUE(manager.Pending().empty());
}

TEST_F(EngineLifecycle, ReplacedGuiTextureIsQueuedForTheNextFrame) {
  ZoruzEvodove engine(false);
  // Two pixels in one row, four floats each.
  float pixels[8] = {};
  void* handle = nullptr;
  engine.LoadTextureFromBytesLocal(pixels, &handle, 2, 1);  // no window: nothing is made
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(engine.textureManager.Pending().empty());

  FakeDevice device;
  engine.device = &device;
  engine.LoadTextureFromBytesLocal(pixels, &handle, 2, 1);
  void* first = handle;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(engine.textureManager.Pending().empty());  // null previous handle is not queued
  // The variable still holds the first handle, so that one is queued for release while the
  // variable receives the new one.
  engine.LoadTextureFromBytesLocal(pixels, &handle, 2, 1);
  EXPECT_NE(handle, first);
  EXPECT_EQ(engine.textureManager.Pending(), std::vector<void*>{first});
  ASSERT_EQ(device.made.size(), 2u);
  EXPECT_EQ(device.made[1].rgba, pixels);
  EXPECT_EQ(device.made[1].width, 2);
  // The device is declared after the engine and so is destroyed first; without this the engine's
  // destructor would run with a dangling pointer.
  engine.device = nullptr;
}

}  // namespace
