// About, Settings, the progress modal and the scale selectors, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "NNInference/ProgramCompileProgress.h"
#include "engine/screens/gui_keys.h"
#include "fixtures/ScreenEngine.h"
#include "platform/Settings.h"
#include "support/ModelResource.h"
#include "support/TestFolders.h"

namespace {

const char* kSection = "Zorvelline Qosh";

class DialogScreens : public zvfix::ScreenTest {
 protected:
  // A dirt model the fake backend accepts, where the engine reads its models from.
  void provideModelResource() {
    zvtest::writeModelResource(zvtest::testFolder(), "Qosh.cnn", std::string(2000, 'm'));
    PhotoEngine::resourceFolderOverride() = zvtest::testFolder();
  }
  void TearDown() override {
    PhotoEngine::resourceFolderOverride().clear();
    zvfix::ScreenTest::TearDown();
  }

  void clickIn(const std::string& window, const std::vector<zvtest::IdPart>& parts,
               const std::function<void()>& body) {
    gui.Click(window, parts, body);
  }
  std::vector<zvtest::IdPart> sizeButton(const char* name) {
    return {name, zvtest::IdPart(icon(name)), "#image"};
  }
};

TEST_F(DialogScreens, AboutTextNamesTheEngineTheModelAndTheDeviceSettings) {
  setToReg(kSection, "DISABLE_GPU", "1");
  setToReg(kSection, "varneticFlags", "2");
  engine->modelBlobs = {std::vector<unsigned char>(1234)};
  const std::string text = engine->GetAboutMessage();
  EXPECT_EQ(text.rfind("Fake - Device\n\nModel memory: <1234> (Model version: ", 0), 0u) << text;
  EXPECT_NE(text.find(")\nGUI GPU disable <1>\nGPU device index <2>\n"), std::string::npos) << text;

  PhotoEngine bare;
  bare.settingsSection = kSection;
  EXPECT_EQ(bare.GetAboutMessage(),
            "No data\n\nModel memory: <0> (No data)\nGUI GPU disable <1>\nGPU device index <2>\n");
}

TEST_F(DialogScreens, AboutButtonReplacesEveryToastWithTheInformation) {
  engine->SetToast(5000, "one", "");
  engine->SetToast(5000, "two", "");
  bool result = true;
  gui.WindowFrame([&] { result = engine->ShowAboutButton(); });
  EXPECT_FALSE(result);
  EXPECT_EQ(ImGui::notifications.size(), 2u);  // not pressed
  clickIn("##MainWindow", {"  About  "}, [&] { result = engine->ShowAboutButton(); });
  EXPECT_FALSE(result);
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  const ImGuiToast& toast = ImGui::notifications[0];
  EXPECT_STREQ(toast.title, "About this software");
  EXPECT_EQ(toast.dismissTime, 60000);
  EXPECT_EQ(std::string(toast.content),
            "Zorvelline Qosh v.1.019\nDevice used:\n" + engine->GetAboutMessage());
}

TEST_F(DialogScreens, SettingsStoreTheDeviceFirstAndTheCheckboxOnlyAlone) {
  static const char* kDevices[] = {"Device A", "Device B"};
  engine->deviceNames = {kDevices[0], kDevices[1]};
  setToReg(kSection, "varneticFlags", "0");
  setToReg(kSection, "DISABLE_GPU", "0");
  engine->openCLInInterface = true;
  const auto settings = [&] {
    if (ImGui::BeginPopupModal("Settings", nullptr, 126)) engine->ShowSettings();
  };
  const auto open = [&] {
    gui.WindowFrame([&] {
      ImGui::OpenPopup("Settings");
      settings();
    });
    gui.WindowFrame(settings);
    ASSERT_TRUE(gui.IsPopupOpen("Settings"));
  };

  // CANCEL stores nothing, even with the checkbox changed.
  open();
  clickIn("Settings", {"Use OpenCL in GUI"}, settings);
  EXPECT_FALSE(engine->openCLInInterface);
  clickIn("Settings", {" CANCEL "}, settings);
  gui.WindowFrame(settings);
  EXPECT_FALSE(gui.IsPopupOpen("Settings"));
  EXPECT_EQ(getFromReg(kSection, "DISABLE_GPU", ""), "0");

  // Device and checkbox changed: only the device is stored, one restart toast.
  open();
  clickIn("Settings", {"##GPUcombo"}, settings);
  clickIn("##Combo_01", {"Device B"}, settings);
  EXPECT_EQ(engine->selectedDevice, 1);
  clickIn("Settings", {" OK "}, settings);
  engine->PostWindowRender();  // the settings file is written after the frame
  EXPECT_EQ(getFromReg(kSection, "varneticFlags", ""), "1");
  EXPECT_EQ(getFromReg(kSection, "DISABLE_GPU", ""), "0");
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content, "Please restart the program to implement changes");
  EXPECT_EQ(ImGui::notifications[0].dismissTime, 4000);
  gui.WindowFrame(settings);
  EXPECT_FALSE(gui.IsPopupOpen("Settings"));

  // The same device again: now the checkbox's value is stored.
  open();
  clickIn("Settings", {" OK "}, settings);
  engine->PostWindowRender();  // the settings file is written after the frame
  EXPECT_EQ(getFromReg(kSection, "DISABLE_GPU", ""), "1");
  EXPECT_EQ(ImGui::notifications.size(), 2u);

  // Nothing changed: no toast.
  open();
  clickIn("Settings", {" OK "}, settings);
  engine->PostWindowRender();  // the settings file is written after the frame
  EXPECT_EQ(ImGui::notifications.size(), 2u);

  // Escape leaves it as CANCEL does: the changed checkbox is not stored.
  open();
  clickIn("Settings", {"Use OpenCL in GUI"}, settings);
  gui.Key(GuiKey::kEscape, true);
  gui.WindowFrame(settings);
  gui.Key(GuiKey::kEscape, false);
  gui.WindowFrame(settings);
  EXPECT_FALSE(gui.IsPopupOpen("Settings"));
  engine->PostWindowRender();
  EXPECT_EQ(getFromReg(kSection, "DISABLE_GPU", ""), "1");
  EXPECT_EQ(ImGui::notifications.size(), 2u);
}

TEST_F(DialogScreens, MenuChoicesStoredForTheNextStartSaySo) {
  setToReg(kSection, "varneticFlags", "0");
  setToReg(kSection, "DISABLE_GPU", "0");
  struct Case {
    int action, argument;
    const char* key;
    const char* stored;
    bool told;
  };
  const Case cases[] = {
      {kActionSwitchDevice, 0, "varneticFlags", "0", false},  // the stored device: no change
      {kActionSwitchDevice, 1, "varneticFlags", "1", true},
      {kActionToggleOpenCLInterface, 0, "DISABLE_GPU", "1", true},
      {kActionToggleOpenCLInterface, 0, "DISABLE_GPU", "0", true},
  };
  for (const Case& c : cases) {
    ImGui::ClearAllNotifications();
    engine->RequestAfterFrame(c.action, c.argument);
    engine->PostWindowRender();
    EXPECT_EQ(getFromReg(kSection, c.key, ""), c.stored) << c.action << " " << c.argument;
    ASSERT_EQ(ImGui::notifications.size(), c.told ? 1u : 0u) << c.action << " " << c.argument;
    if (c.told) {
      EXPECT_EQ(std::string(ImGui::notifications[0].content),
                "Please restart the program to implement changes");
      EXPECT_EQ(ImGui::notifications[0].dismissTime, 4000);
    }
  }
}

TEST_F(DialogScreens, DirtSizeSelectorSetsTheScaleAndEveryClickAsksForAReload) {
  loadProcessedImage(40, 30);
  engine->modelRevision = 1;
  bool changed = false;
  const auto selector = [&] { changed = engine->RadioFaceSize(); };

  *engine->scale = 0;
  gui.WindowFrame(selector);
  EXPECT_EQ(*engine->scale, 3);  // "automatic" shows as fine dirt
  EXPECT_FALSE(changed);
  *engine->scale = -1;
  gui.WindowFrame(selector);
  EXPECT_EQ(*engine->scale, -1);

  struct Case {
    const char* icon;
    int scale;
  };
  int previous = -1;
  for (const Case c :
       {Case{"scale1", 1}, Case{"scale2", 2}, Case{"scale2", 2}, Case{"scale3", 3}}) {
    clickIn("##MainWindow", sizeButton(c.icon), selector);
    EXPECT_EQ(*engine->scale, c.scale) << c.icon;
    EXPECT_TRUE(changed) << c.icon;  // also the size already chosen
    EXPECT_EQ(engine->downscaleFactor, engine->CalcNetDownscaleK(0));
    EXPECT_EQ(engine->savedScale, previous);  // the scale at the start of the frame
    previous = c.scale;
    gui.WindowFrame(selector);
    EXPECT_FALSE(changed);
  }
  EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(DialogScreens, DigitHeldWhileClickingSwitchesTheModelRevision) {
  loadProcessedImage(10, 10);
  engine->modelRevision = 1;
  bool changed = false;
  const auto selector = [&] { changed = engine->RadioFaceSize(); };
  gui.WindowFrame(selector);
  gui.Key(GuiKey::Digit(5), true);
  gui.WindowFrame(selector);  // holding alone switches nothing
  EXPECT_EQ(engine->modelRevision, 1);
  clickIn("##MainWindow", sizeButton("scale2"), selector);
  EXPECT_TRUE(changed);
  EXPECT_EQ(*engine->scale, 2);
  EXPECT_EQ(engine->modelRevision, 5);
  EXPECT_EQ(getFromReg(kSection, "modelrevision", ""), "5");
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content, "Switch model to 5");
  EXPECT_EQ(ImGui::notifications[0].dismissTime, 5000);
  // The same revision again: no second toast.
  clickIn("##MainWindow", sizeButton("scale1"), selector);
  EXPECT_EQ(ImGui::notifications.size(), 1u);
  gui.Key(GuiKey::Digit(5), false);
  // 9 is not a revision key.
  gui.Key(GuiKey::Digit(9), true);
  bool switched = true;
  gui.WindowFrame([&] { switched = engine->SwitchModelRevision(); });
  EXPECT_FALSE(switched);
  EXPECT_EQ(engine->modelRevision, 5);
}

TEST_F(DialogScreens, PortraitSelectorOfTheBaseEngine) {
  PhotoEngine base;
  base.settingsSection = kSection;
  base.iconTextures = engine->iconTextures;
  bool changed = false;
  const auto selector = [&] { changed = base.RadioFaceSize(); };
  struct IconCase {
    float faceSize;
    const char* icon;
  };
  for (const IconCase c : {IconCase{0.3f, "scale1"}, IconCase{0.2f, "scale2"},
                           IconCase{0.05f, "scale3"}, IconCase{0.0f, "scale4"}}) {
    base.faceSize = c.faceSize;
    gui.WindowFrame(selector);
    const auto drawn = gui.TexturesDrawn();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), icon(c.icon)), drawn.end()) << c.icon;
  }
  *base.scale = 0;
  gui.WindowFrame(selector);
  EXPECT_EQ(*base.scale, 0);  // automatic stays automatic here
  clickIn("##MainWindow", {"scale2", zvtest::IdPart(icon("scale2")), "#image"}, selector);
  EXPECT_EQ(*base.scale, 2);
  clickIn("##MainWindow", {"##auto"}, selector);
  EXPECT_EQ(*base.scale, 0);
  // A changed "scaleFactor" asks for a reload without a click, once.
  gui.WindowFrame(selector);
  EXPECT_FALSE(changed);
  setToReg(kSection, "scaleFactor", "150");
  gui.WindowFrame(selector);
  EXPECT_TRUE(changed);
  EXPECT_FLOAT_EQ(base.scaleFactor, 150.0f);
  gui.WindowFrame(selector);
  EXPECT_FALSE(changed);
  setToReg(kSection, "scaleFactor", "1000");  // limited to 400
  gui.WindowFrame(selector);
  EXPECT_FLOAT_EQ(base.scaleFactor, 400.0f);
}

class ProgressModal : public DialogScreens {
 protected:
  void progressFrame() {
    gui.WindowFrame([&] {
      const std::string name = engine->progressTitle + "###progress";
      if (ImGui::BeginPopupModal(name.c_str(), nullptr, 110)) {
        engine->ShowProgressWindow();
        modalDrawn = true;
      }
    });
  }
  void openProgress() {
    gui.WindowFrame([&] { ImGui::OpenPopup((engine->progressTitle + "###progress").c_str()); });
    progressFrame();
    ASSERT_TRUE(gui.IsPopupOpen("Progress###progress"));
  }
  // One frame of the progress modal: what it writes (its texts, caught by the GUI's text log),
  // the width of its contents in the frame before, and the width of `measured` at its font size.
  struct ModalFrame {
    std::string text;
    float contentWidth = 0.0f;
    float measuredWidth = 0.0f;
  };
  ModalFrame progressFrameText(const std::string& measured = "") {
    ModalFrame frame;
    gui.WindowFrame([&] {
      const std::string name = engine->progressTitle + "###progress";
      if (ImGui::BeginPopupModal(name.c_str(), nullptr, 110)) {
        frame.contentWidth = ImGui::GetCurrentWindow()->ContentSize.x;
        frame.measuredWidth = ImGui::CalcTextSize(measured.c_str()).x;
        // The log goes to the GUI's own clipboard when the popup ends.
        ImGui::SetClipboardText("");
        ImGui::LogToClipboard();
        engine->ShowProgressWindow();
      }
    });
    const char* logged = ImGui::GetClipboardText();
    frame.text = logged ? logged : "";
    return frame;
  }
  bool modalDrawn = false;
};

TEST_F(ProgressModal, ClosesOnceProcessingEndsAndShowsTheStatusText) {
  loadProcessedImage(20, 20);
  engine->processing = true;
  engine->statusText = "Saving.. ";
  openProgress();
  progressFrame();
  EXPECT_TRUE(gui.IsPopupOpen("Progress###progress"));
  engine->processing = false;
  progressFrame();
  progressFrame();
  EXPECT_FALSE(gui.IsPopupOpen("Progress###progress"));
}

// While the networks' programs are compiled the photograph's run waits at 0 %: the bar says what
// is being done and how many programs are done, whole, and gives the percentage back after.
TEST_F(ProgressModal, SaysThatTheNetworkIsPreparedWhileProgramsCompile) {
  const std::string preparing = "Preparing the network for this computer";
  // The interface font, before the first frame: the text's width is the window's.
  PhotoEngine::resourceFolderOverride() = zvtest::appResourcesFolder();
  engine->PrepareResources();
  loadProcessedImage(20, 20);
  engine->processing = true;
  engine->statusText = "Opening p6.jpg";
  openProgress();
  progressFrameText();
  const ModalFrame before = progressFrameText();
  EXPECT_NE(before.text.find("0%"), std::string::npos) << before.text;
  EXPECT_EQ(before.text.find(preparing), std::string::npos) << before.text;

  ProgramCompileProgress& compiles = programCompileProgress();
  compiles.begin();
  compiles.begin();
  ModalFrame during = progressFrameText();
  EXPECT_NE(during.text.find("Opening p6.jpg"), std::string::npos) << during.text;
  EXPECT_NE(during.text.find(preparing + " (0 of 2)"), std::string::npos) << during.text;
  EXPECT_EQ(during.text.find("0%"), std::string::npos) << during.text;
  compiles.end();
  progressFrameText();
  during = progressFrameText(preparing + " (1 of 2)");
  EXPECT_NE(during.text.find(preparing + " (1 of 2)"), std::string::npos) << during.text;
  // The bar (400 points while it shows a percentage) holds the text whole after its leading
  // spacing; the rest of its row is as it was.
  const float barWidth = 400.0f + during.contentWidth - before.contentWidth;
  EXPECT_GE(barWidth, during.measuredWidth + ImGui::GetStyle().ItemSpacing.x)
      << "the text is cut off: " << during.measuredWidth << " in a bar of " << barWidth;

  compiles.end();
  engine->progress = 0.25f;
  const ModalFrame after = progressFrameText();
  EXPECT_NE(after.text.find("25%"), std::string::npos) << after.text;
  EXPECT_EQ(after.text.find(preparing), std::string::npos) << after.text;
  EXPECT_TRUE(gui.IsPopupOpen("Progress###progress"));
}

// Relative luminance of a colour, 0 to 1.
float luminance(const ImVec4& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

TEST_F(ProgressModal, ThePercentageIsReadableOverTheFillAndOverTheRestOfTheBar) {
  loadProcessedImage(20, 20);
  engine->processing = true;
  openProgress();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 fillColour = ImGui::GetColorU32(style.Colors[ImGuiCol_PlotHistogram]);
  const ImU32 frameColour = ImGui::GetColorU32(style.Colors[ImGuiCol_FrameBg]);
  const float fill = luminance(style.Colors[ImGuiCol_PlotHistogram]);
  // The empty part: the frame's colour over the modal's background.
  const ImVec4 f = style.Colors[ImGuiCol_FrameBg], bg = style.Colors[ImGuiCol_PopupBg];
  const float rest = luminance(ImVec4(f.x * f.w + bg.x * (1 - f.w), f.y * f.w + bg.y * (1 - f.w),
                                      f.z * f.w + bg.z * (1 - f.w), 1.0f));
  for (const float progress : {0.06f, 0.5f, 0.94f, 0.98f}) {
    SCOPED_TRACE(progress);
    engine->progress = progress;
    progressFrame();
    const ImGuiWindow* modal = gui.FindWindow("Progress###progress");
    ASSERT_NE(modal, nullptr);
    const ImDrawList& list = *modal->DrawList;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;

    // The bar (its frame's colour) and where its fill ends.
    ImVec2 barMin(FLT_MAX, FLT_MAX), barMax(-FLT_MAX, -FLT_MAX);
    float fillEnd = -FLT_MAX;
    for (const ImDrawVert& v : list.VtxBuffer) {
      if (v.col == frameColour) {
        barMin = ImMin(barMin, v.pos);
        barMax = ImMax(barMax, v.pos);
      }
      if (v.col == fillColour && v.uv.x == white.x && v.uv.y == white.y)
        fillEnd = std::max(fillEnd, v.pos.x);
    }
    ASSERT_LT(barMin.x, barMax.x);
    ASSERT_GT(fillEnd, barMin.x);

    // Every glyph on the bar, piece by piece as its draw command's clip rectangle shows it: a
    // piece over the fill contrasts with the fill, a piece over the rest with the rest, and the
    // pieces of each glyph cover it whole.
    struct Glyph {
      float x0, x1;
      std::vector<std::pair<float, float>> shown;
    };
    std::vector<Glyph> glyphs;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // A glyph is a quad of four vertices whose two triangles both begin at its first one.
      std::set<unsigned> seen;
      for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
        const unsigned first = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
        if (!seen.insert(first).second) continue;
        const ImDrawVert& a = list.VtxBuffer[static_cast<int>(first)];
        const ImDrawVert& c = list.VtxBuffer[static_cast<int>(first + 2)];
        if (a.uv.x == white.x && a.uv.y == white.y) continue;  // not a glyph
        if (a.pos.y < barMin.y - 1 || c.pos.y > barMax.y + 1 || a.pos.x < barMin.x ||
            c.pos.x > barMax.x)
          continue;  // text beside the bar
        auto found = std::find_if(glyphs.begin(), glyphs.end(), [&](const Glyph& g) {
          return g.x0 == a.pos.x && g.x1 == c.pos.x;
        });
        if (found == glyphs.end()) found = glyphs.insert(glyphs.end(), Glyph{a.pos.x, c.pos.x, {}});
        const float x0 = std::max(a.pos.x, cmd.ClipRect.x), x1 = std::min(c.pos.x, cmd.ClipRect.z);
        if (x1 <= x0) continue;  // clipped away
        const float ink = luminance(ImGui::ColorConvertU32ToFloat4(a.col));
        if (x1 <= fillEnd + 0.5f)
          EXPECT_GE(std::fabs(ink - fill), 0.5f) << "over the fill at x " << x0;
        else if (x0 >= fillEnd - 0.5f)
          EXPECT_GE(std::fabs(ink - rest), 0.5f) << "over the rest at x " << x0;
        else
          ADD_FAILURE() << "a piece of a glyph lies over both parts at x " << x0;
        found->shown.push_back({x0, x1});
      }
    }
    ASSERT_GE(glyphs.size(), 2u);  // "6%", "50%", "94%", "98%"
    for (Glyph& g : glyphs) {
      std::sort(g.shown.begin(), g.shown.end());
      float covered = g.x0;
      for (const auto& piece : g.shown)
        if (piece.first <= covered + 0.5f) covered = std::max(covered, piece.second);
      EXPECT_GE(covered, g.x1 - 0.5f) << "the glyph at x " << g.x0 << " is not shown whole";
    }
  }
}

TEST_F(ProgressModal, CancelDiscardsTheImageAndKeepsTheWindowRunning) {
  loadProcessedImage(20, 20);
  engine->processing = true;
  openProgress();
  gui.Click("Progress###progress", {" Cancel "}, [&] {
    if (ImGui::BeginPopupModal("Progress###progress", nullptr, 110)) engine->ShowProgressWindow();
  });
  EXPECT_EQ(engine->engineState, kEngineRunning);
  EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
}

TEST_F(ProgressModal, EscapeStopsAsCancelDoesWhileARunIsShown) {
  const auto escapeFrame = [&] {
    gui.Key(GuiKey::kEscape, true);
    progressFrame();
    gui.Key(GuiKey::kEscape, false);
    progressFrame();
  };
  // In the frame that closes the window after the run has ended, Escape throws nothing away.
  loadProcessedImage(20, 20);
  engine->processing = true;
  openProgress();
  engine->processing = false;
  escapeFrame();
  EXPECT_NE(engine->imageHandler.loadedImage.data, nullptr);
  EXPECT_EQ(engine->engineState, kEngineRunning);
  EXPECT_FALSE(gui.IsPopupOpen("Progress###progress"));

  // While the run is shown: the application returns to the start screen, the plug-in closes.
  for (const bool standalone : {true, false}) {
    engine->standalone = standalone;
    engine->processing = true;
    openProgress();
    escapeFrame();
    if (standalone) {
      EXPECT_EQ(engine->engineState, kEngineRunning);
      EXPECT_EQ(engine->imageHandler.loadedImage.data, nullptr);
    } else {
      EXPECT_EQ(engine->engineState, kEngineClosed);
    }
  }
}

TEST_F(ProgressModal, DirtSizeChangeReloadsTheModelAndProcessesAgain) {
  provideModelResource();
  loadProcessedImage(30, 20);
  *engine->scale = 3;
  engine->processing = true;
  openProgress();
  const int runs = dirt->runs;
  // The run in progress (standing in: busy) is asked to stop; the reload waits for it after the
  // frames, and a later request of another action does not replace it.
  engine->busy = 1;
  gui.Click("Progress###progress", sizeButton("scale2"), [&] {
    if (ImGui::BeginPopupModal("Progress###progress", nullptr, 110)) engine->ShowProgressWindow();
  });
  EXPECT_EQ(*engine->scale, 2);
  EXPECT_FALSE(engine->processing);  // the tiled run stops at its next tile
  EXPECT_EQ(engine->engineState, kEngineRunning);
  engine->PostWindowRender();
  engine->RequestAfterFrame(kActionReserved4);
  engine->PostWindowRender();
  EXPECT_EQ(dirt->runs, runs);
  EXPECT_TRUE(engine->modelReloadPending);
  engine->busy = 0;
  engine->PostWindowRender();
  EXPECT_FALSE(engine->modelReloadPending);
  EXPECT_EQ(engine->engineState, kEngineRunning);
  engine->StopNetProcessing();
  EXPECT_GT(dirt->runs, runs);
  EXPECT_TRUE(engine->resultCached);
  const int after = dirt->runs;
  engine->PostWindowRender();  // once only
  engine->StopNetProcessing();
  EXPECT_EQ(dirt->runs, after);
}

TEST_F(ProgressModal, DirtSizeChangeDuringABatchRunStopsAndAsks) {
  loadProcessedImage(30, 20);
  *engine->scale = 3;
  engine->processing = true;
  engine->batchState = kBatchRunning;
  openProgress();
  const int runs = dirt->runs;
  gui.Click("Progress###progress", sizeButton("scale1"), [&] {
    if (ImGui::BeginPopupModal("Progress###progress", nullptr, 110)) engine->ShowProgressWindow();
  });
  EXPECT_TRUE(engine->scaleChangedDuringBatch);
  EXPECT_EQ(engine->scaleBeforeBatchChange, 3);
  EXPECT_EQ(*engine->scale, 1);
  EXPECT_EQ(dirt->runs, runs);
  engine->batchState = kBatchNone;
}

}  // namespace
