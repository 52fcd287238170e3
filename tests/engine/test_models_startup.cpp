/*
 * Takes the engine through its start-up with tiny networks written into a folder of the test's
 * own, and checks the toasts, stored settings and engine fields that result. The calls build on
 * each other: InitVarnetic makes the facades, LoadModelSystem needs them and stops on a corrupt
 * face-size model, and LoadModel makes the main model ready; only then can a loaded photograph be
 * processed. The resource folder override, the toast list and the settings outlive a single
 * engine, so the fixture resets the first two around each test, and several tests use the settings
 * to pass a choice from one engine to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Notifications.h"
#include "engine/photo_creator.h"
#include "platform/Settings.h"
#include "support/ModelResource.h"
#include "support/ModelStreamWriter.h"
#include "support/TestFolders.h"

namespace {

// Has to be the section the engine itself uses, because the tests write settings here for it to
// read and look here for what it stored. A plain PhotoEngine is given it by hand.
const char* kSection = "Zorvelline Qosh";

// 1 x 1 convolutions 3 -> 64 -> outputs. The identity road makes the output input + bias; the
// zero road makes it the bias alone. Both are well over the 1000 bytes a model needs.
std::string twoLayerModel(bool identity, int outputs, float bias) {
  // Weights are laid out by output channel, then input channel, so the weight from input c to
  // output c is at c * inputChannels + c. On the identity road the first three hidden channels
  // carry the colours and the other 61 stay zero. The bias sits in the second layer alone, so it
  // is added once.
  zvtest::ModelStreamWriter writer;
  const int in = writer.addInput(3);
  zvtest::ConvolutionParams wide;
  wide.outputChannels = 64;
  wide.inputChannels = 3;
  wide.weights.assign(64 * 3, 0.0f);
  wide.bias.assign(64, 0.0f);
  if (identity)
    for (int c = 0; c < 3; ++c) wide.weights[c * 3 + c] = 1.0f;
  const int hidden = writer.addConvolution("co2d", in, wide);
  zvtest::ConvolutionParams narrow;
  narrow.outputChannels = outputs;
  narrow.inputChannels = 64;
  narrow.weights.assign(static_cast<size_t>(outputs) * 64, 0.0f);
  narrow.bias.assign(outputs, bias);
  if (identity)
    for (int c = 0; c < outputs && c < 3; ++c) narrow.weights[c * 64 + c] = 1.0f;
  writer.addConvolution("co2d", hidden, narrow);
  return writer.bytes();
}

// Gives each test an empty toast list and makes the engine look for its models in a folder that
// holds just what the test writes.
class ModelStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::ClearAllNotifications();
    folder = zvtest::testFolder() + "/resources";
    std::filesystem::create_directories(folder);
    PhotoEngine::resourceFolderOverride() = folder;
  }
  void TearDown() override {
    // The override is static, so leaving it set would send engines of later tests to this folder.
    PhotoEngine::resourceFolderOverride().clear();
    ImGui::ClearAllNotifications();
  }

  // The digest is written beside the model, so even deliberately corrupt bytes pass the digest
  // check and reach the parser.
  void writeModel(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(zvtest::writeModelResource(folder, name + ".cnn", bytes));
  }
  void writeGoodModels() {
    // The two biases come back in the full run: 0.1 is what the main model adds to each value, 0.3
    // is the face size that the other model reports for any photograph.
    writeModel("Qosh", twoLayerModel(true, 3, 0.1f));
    writeModel("regression_facesize", twoLayerModel(false, 1, 0.3f));
  }
  std::vector<std::string> toastTexts() const {
    std::vector<std::string> texts;
    for (const ImGuiToast& t : ImGui::notifications) texts.push_back(t.content);
    return texts;
  }

  std::string folder;
};

TEST_F(ModelStartup, ADamagedSettingsFileIsNamedOnceThatChoicesWillNotBeKept) {
  std::string bytes(3000, '\0');
  unsigned state = 12345;
  // A generator with a fixed start gives the same bytes on every run. The shift takes higher bits,
  // since the low bits of such a generator repeat after a few steps.
  for (char& b : bytes) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  ASSERT_TRUE(zvtest::writeFile(zvtest::testSettingsFile(), bytes));
  for (int start = 0; start < 2; ++start) {
    ZoruzEvodove engine(true);
    engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
  }
  // One toast for both engines of the process, naming the file.
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  const std::string text = ImGui::notifications[0].content;
  EXPECT_NE(text.find("The settings file " + zvtest::testSettingsFile() + " is damaged"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("will not be kept"), std::string::npos) << text;
  EXPECT_FALSE(ImGui::notifications[0].aboutPhotograph);  // it stays over the photographs
  // The damaged file must be left byte for byte as it was. Comparing inside EXPECT_TRUE keeps 3000
  // raw bytes out of a failure message.
  EXPECT_TRUE(zvtest::readFile(zvtest::testSettingsFile()) == bytes);

  // A readable settings file, or none yet, says nothing.
  ImGui::ClearAllNotifications();
  for (const bool none : {true, false}) {
    // Needed in both rounds: the first has to get rid of the damaged file, the second of whatever
    // the engine before it stored.
    std::filesystem::remove(zvtest::testSettingsFile());
    if (!none) setToReg(kSection, "resolution", "2");
    ZoruzEvodove engine(true);
    engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
    EXPECT_TRUE(ImGui::notifications.empty()) << (none ? "no file" : "a good file");
  }
}

TEST_F(ModelStartup, InitVarneticMakesOneFacadePerModelAndReadsTheGpuSwitch) {
  struct Case {
    const char* disable;
    bool openCL;
  };
  // Of these three values only "1" turns OpenCL off; "2" counts as not disabled.
  for (const Case c : {Case{"0", true}, Case{"1", false}, Case{"2", true}}) {
    setToReg(kSection, "DISABLE_GPU", c.disable);
    ZoruzEvodove engine(true);
    engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
    EXPECT_EQ(engine.modelSystem, MODEL_SYSTEM_OPENCL);
    ASSERT_EQ(engine.inferenceEngines.size(), 2u);
    EXPECT_NE(engine.inferenceEngines[0], nullptr);
    EXPECT_EQ(engine.openCLInInterface, c.openCL) << c.disable;
  }
  // The last argument is what comes back when nothing is stored, so "0" rather than "missing"
  // proves that the default was written.
  EXPECT_EQ(getFromReg(kSection, "varneticFlags", "missing"), "0");  // default written
}

// Without InitVarnetic the call fails before it keeps any model bytes, and it shows no toast.
TEST_F(ModelStartup, LoadModelSystemNeedsTheFacades) {
  ZoruzEvodove engine(true);
  EXPECT_FALSE(engine.LoadModelSystem(MODEL_SYSTEM_OPENCL));
  EXPECT_TRUE(engine.modelBlobs.empty());
  EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(ModelStartup, FullStartUpLoadsBothModelsAndRunsThemEndToEnd) {
  writeGoodModels();
  ZoruzEvodove engine(false);
  engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
  ASSERT_TRUE(engine.LoadModelSystem(MODEL_SYSTEM_OPENCL));
  EXPECT_FALSE(engine.deviceNames.empty());
  EXPECT_EQ(engine.modelBlobs.size(), 2u);
  // Set by hand so that the reset made by loading a model can be seen.
  engine.resultCached = true;
  ASSERT_TRUE(engine.LoadModel(MODEL_SYSTEM_OPENCL, false));
  EXPECT_FALSE(engine.resultCached);  // OnModelChanged
  EXPECT_EQ(engine.modelReload, 0);
  EXPECT_EQ(engine.modelRevision, 1);
  EXPECT_TRUE(ImGui::notifications.empty()) << toastTexts()[0];
  // Later calls load nothing, also with the reload flag.
  EXPECT_FALSE(engine.LoadModel(MODEL_SYSTEM_OPENCL, false));
  EXPECT_FALSE(engine.LoadModel(MODEL_SYSTEM_OPENCL, true));

  // Medium dirt on a small photograph: the non-destructive half-scale run of the "input + 0.1"
  // network gives the input plus 0.1, limited to 1.
  const int W = 40, H = 30;
  auto* block = new float[W * H * 3];
  // The values run from about -0.05 to 0.95. Adding 0.1 takes the highest to about 1.05, which
  // must be cut to 1, while the lowest must come out near 0.05, so the input may not be cut at 0
  // beforehand.
  for (int i = 0; i < W * H * 3; ++i) block[i] = 0.45f + 0.5f * std::sin(0.05f * i);
  // Copied before the engine gets the block, so the comparison below rests on values the engine
  // cannot change.
  std::vector<float> source(block, block + W * H * 3);
  image_template<float> image(W, H, 3, block);
  ASSERT_TRUE(engine.LoadTexture(image));
  // Loading a photograph also runs the face-size model, whose zero road returns its bias of 0.3.
  EXPECT_NEAR(engine.faceSize, 0.3f, 1e-5f);
  *engine.scale = 2;
  engine.StartNetProcessingInThread();
  // The result is read only after this call, because the processing runs in a thread of its own.
  engine.StopNetProcessing();
  ASSERT_TRUE(engine.resultCached) << engine.messageText;
  EXPECT_FALSE(engine.messagePending);
  size_t bad = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    const float expected = std::min(1.0f, std::max(0.0f, source[i] + 0.1f));
    // Every wrong value is counted but only the first five are reported, so a wholly wrong image
    // does not flood the output.
    if (std::fabs(engine.workingImage.data[i] - expected) > 1e-4f && bad++ < 5)
      ADD_FAILURE() << i << ": " << engine.workingImage.data[i] << " vs " << expected;
  }
  EXPECT_EQ(bad, 0u);
  // The result is the facade's: the tiled run stored its counter.
  EXPECT_EQ(getFromReg("Varnetic", "tilessplit", ""), "1");
}

TEST_F(ModelStartup, DeviceIndexBeyondTheDevicesFallsBackToAWorkingDeviceAtOnce) {
  writeGoodModels();
  // An index that is expected to lie beyond the devices of the machine running the test.
  setToReg(kSection, "varneticFlags", "7");
  ZoruzEvodove engine(false);
  engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
  // This start already runs on the best rated device that works, and says which.
  EXPECT_TRUE(engine.LoadModelSystem(MODEL_SYSTEM_OPENCL));
  EXPECT_TRUE(engine.LoadModel(MODEL_SYSTEM_OPENCL, false));
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  ASSERT_FALSE(engine.deviceNames.empty());
  EXPECT_EQ(std::string(ImGui::notifications[0].content),
            "Selected OpenCL device number higher than number of available devices. Reseting "
            "to the first device.\nDevice used: " +
                std::string(engine.deviceNames[0]));
  EXPECT_STREQ(ImGui::notifications[0].title, "");
  EXPECT_EQ(ImGui::notifications[0].dismissTime, 10000);
  // The corrected index is stored, which is why the second engine below starts without a toast.
  EXPECT_EQ(getFromReg(kSection, "varneticFlags", ""), "0");
  EXPECT_EQ(engine.storedDevice, 0);
  EXPECT_TRUE(engine.messageText.empty()) << engine.messageText;

  ImGui::ClearAllNotifications();
  ZoruzEvodove next(false);
  next.InitVarnetic(MODEL_SYSTEM_OPENCL);
  EXPECT_TRUE(next.LoadModelSystem(MODEL_SYSTEM_OPENCL));
  EXPECT_TRUE(next.LoadModel(MODEL_SYSTEM_OPENCL, false));
  EXPECT_TRUE(ImGui::notifications.empty());
}

// A face-size model that is absent only costs a toast: both loading calls still succeed. One that
// is there but cannot be parsed stops the start-up, as the next test shows.
TEST_F(ModelStartup, MissingAuxiliaryModelIsToastedAndStartUpGoesOn) {
  writeModel("Qosh", twoLayerModel(true, 3, 0.1f));
  ZoruzEvodove engine(false);
  engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
  EXPECT_TRUE(engine.LoadModelSystem(MODEL_SYSTEM_OPENCL));
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  EXPECT_STREQ(ImGui::notifications[0].content,
               "Failed to load model regression_facesize!Can't continue.");
  EXPECT_STREQ(ImGui::notifications[0].title, "Zorvelline Qosh Error");
  EXPECT_EQ(ImGui::notifications[0].dismissTime, 36000000);
  EXPECT_TRUE(engine.LoadModel(MODEL_SYSTEM_OPENCL, false));
}

TEST_F(ModelStartup, CorruptAuxiliaryModelStopsStartUpWithItsParseError) {
  writeModel("Qosh", twoLayerModel(true, 3, 0.1f));
  // 1500 bytes are above the 1000 a model needs, so the size does not add a toast and the parse
  // error stands alone.
  writeModel("regression_facesize", std::string(1500, '\x7f'));
  ZoruzEvodove engine(false);
  engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
  EXPECT_FALSE(engine.LoadModelSystem(MODEL_SYSTEM_OPENCL));
  ASSERT_EQ(ImGui::notifications.size(), 1u);
  const std::string text = ImGui::notifications[0].content;
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // beginning of the text and leaves the details after it open.
  EXPECT_EQ(text.rfind("Failed to parse model regression_facesize! Can't continue.\n", 0), 0u)
      << text;
  EXPECT_STREQ(ImGui::notifications[0].title, "Zorvelline Qosh Error");
  EXPECT_EQ(engine.messageText, text);
  EXPECT_EQ(engine.messageTitle, "Zorvelline Qosh Error");
}

TEST_F(ModelStartup, MissingMainModelGivesTwoToasts) {
  writeModel("regression_facesize", twoLayerModel(false, 1, 0.3f));
  ZoruzEvodove engine(false);
  engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
  // An absent main model does not stop this step; the failure comes from LoadModel.
  ASSERT_TRUE(engine.LoadModelSystem(MODEL_SYSTEM_OPENCL));
  EXPECT_FALSE(engine.LoadModel(MODEL_SYSTEM_OPENCL, false));
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Failed to load model Qosh!Can't continue.",
                                                    "Failed to load model Qosh from resources"}));
  EXPECT_STREQ(ImGui::notifications[1].title, "Zorvelline Qosh Error");
  EXPECT_EQ(engine.modelReload, 1);  // a later call may still load it
}

TEST_F(ModelStartup, CorruptOrShortMainModelFailsToParse) {
  // The first stream is long enough but holds no model, the second has just 5 bytes.
  for (const std::string& bytes : {std::string(2000, 'z'), std::string("NNin\x05", 5)}) {
    ImGui::ClearAllNotifications();
    writeModel("Qosh", bytes);
    writeModel("regression_facesize", twoLayerModel(false, 1, 0.3f));
    ZoruzEvodove engine(false);
    engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
    ASSERT_TRUE(engine.LoadModelSystem(MODEL_SYSTEM_OPENCL));
    EXPECT_FALSE(engine.LoadModel(MODEL_SYSTEM_OPENCL, false));
    ASSERT_FALSE(ImGui::notifications.empty());
    // Only the last toast is compared, because a resource below 1000 bytes also brings up a toast
    // about its size before the parse error.
    const std::string last = ImGui::notifications.back().content;
    EXPECT_EQ(last.rfind("Failed to parse model Qosh!Can't continue.\n", 0), 0u) << last;
    EXPECT_STREQ(ImGui::notifications.back().title, "Zorvelline Qosh Error");
  }
}

// The failed load is ignored on purpose: a photograph can still be loaded, and the run must then
// end with a pending message, no cached result and the state kEngineRunning.
TEST_F(ModelStartup, ProcessingWithoutModelFailsWithAMessage) {
  writeModel("regression_facesize", twoLayerModel(false, 1, 0.3f));
  ZoruzEvodove engine(false);
  engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
  engine.LoadModelSystem(MODEL_SYSTEM_OPENCL);
  engine.LoadModel(MODEL_SYSTEM_OPENCL, false);
  auto* block = new float[8 * 8 * 3]();
  image_template<float> image(8, 8, 3, block);
  ASSERT_TRUE(engine.LoadTexture(image));
  engine.StartNetProcessingInThread();
  engine.StopNetProcessing();
  EXPECT_FALSE(engine.resultCached);
  EXPECT_TRUE(engine.messagePending);
  EXPECT_EQ(engine.messageText.rfind("Failed to process image: ", 0), 0u);
  EXPECT_EQ(engine.engineState, kEngineRunning);
}

// The model system picks the file ending, .cnn for OpenCL and .pb for none. The two files share a
// name and differ in size, so the size tells which one was read.
TEST_F(ModelStartup, ResourceReaderUsesTheTypeOfTheModelSystem) {
  writeModel("Qosh", std::string(1200, 'a'));
  ASSERT_TRUE(zvtest::writeModelResource(folder, "Qosh.pb", std::string(1100, 'b')));
  ZoruzEvodove engine(false);
  EXPECT_EQ(engine.LoadResourceToVector("Qosh", MODEL_SYSTEM_OPENCL).size(), 1200u);
  EXPECT_EQ(engine.LoadResourceToVector("Qosh", MODEL_SYSTEM_NONE).size(), 1100u);
  EXPECT_TRUE(ImGui::notifications.empty());
  // One byte below the limit of 1000: the toast appears, yet the bytes are still returned.
  writeModel("tiny", std::string(999, 'c'));
  EXPECT_EQ(engine.LoadResourceToVector("tiny", MODEL_SYSTEM_OPENCL).size(), 999u);
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Failed to load model tiny!Can't continue."});
}

TEST_F(ModelStartup, ModelRevisionBelowOneIsRaisedOnlyWithLiveIcons) {
  setToReg(kSection, "modelrevision", "0");
  ZoruzEvodove product(false);
  product.LoadModel(MODEL_SYSTEM_OPENCL, false);
  EXPECT_EQ(product.modelRevision, 1);
  EXPECT_EQ(getFromReg(kSection, "modelrevision", ""), "1");
  EXPECT_EQ(getFromReg(kSection, "onlinemodel", ""), "1");

  // The plain base class goes through the same call with the same stored "0" and must leave both
  // its field and the setting alone.
  PhotoEngine base;
  base.settingsSection = kSection;
  setToReg(kSection, "modelrevision", "0");
  base.LoadModel(MODEL_SYSTEM_OPENCL, false);
  EXPECT_EQ(base.modelRevision, 0);
  EXPECT_EQ(getFromReg(kSection, "modelrevision", ""), "0");
}

// The result tells whether the index changed: choosing 0 while 0 is in force gives false, 2 gives
// true, and 2 again gives false.
TEST_F(ModelStartup, SwitchGpuStoresOnlyAChange) {
  ZoruzEvodove engine(false);
  EXPECT_FALSE(engine.switchGPU(0));
  EXPECT_EQ(getFromReg(kSection, "varneticFlags", ""), "0");
  EXPECT_TRUE(engine.switchGPU(2));
  EXPECT_EQ(getFromReg(kSection, "varneticFlags", ""), "2");
  EXPECT_FALSE(engine.switchGPU(2));
}

// -1 flips the stored value, here from 0 to 1 and back to 0; 0 and 1 set it directly and return
// true only if that changes it.
TEST_F(ModelStartup, DisableGpuTogglesWithMinusOne) {
  ZoruzEvodove engine(false);
  EXPECT_TRUE(engine.disableGPU(-1));
  EXPECT_EQ(getFromReg(kSection, "DISABLE_GPU", ""), "1");
  EXPECT_TRUE(engine.disableGPU(-1));
  EXPECT_EQ(getFromReg(kSection, "DISABLE_GPU", ""), "0");
  EXPECT_FALSE(engine.disableGPU(0));
  EXPECT_TRUE(engine.disableGPU(1));
  EXPECT_EQ(getFromReg(kSection, "DISABLE_GPU", ""), "1");
  EXPECT_EQ(engine.CheckVersion(true), "0");
  EXPECT_EQ(engine.CheckVersion(false), "0");
}

// The expected values follow from K = mean side / d, rounded down, with d = base * c * 1000 /
// scaleFactor. For 4000 x 3000, c 1 and factor 100, d is 80 * 1000 / 100 = 800 and 3500 / 800 =
// 4.375 gives 4. With factor 400, d is 200 and 17.5 gives 17.
TEST_F(ModelStartup, BaseDownscaleRuleFollowsFaceSizeScaleAndSetting) {
  struct Case {
    int width, height;
    float face;
    // 0 lets the face size choose c, while 1 to 3 fix it.
    int scale;
    const char* scaleFactor;
    int base;
    int expected;
  };
  const Case cases[] = {
      {4000, 3000, 0.3f, 0, "100", 80, 4},     // c 1, d 800, 3500 / 800
      {4000, 3000, 0.2f, 0, "100", 80, 2},     // c 2, d 1600
      {4000, 3000, 0.05f, 0, "100", 80, 1},    // c 3, d 2400: 1 is below 2
      {4000, 3000, -1.0f, 0, "100", 80, 4},    // no face size: c 1
      {4000, 3000, 0.05f, 1, "100", 80, 4},    // the bound scale wins
      {4000, 3000, 0.3f, -1, "100", 80, 1},    // not 1..3: K 1
      {4000, 3000, 0.3f, 0, "400", 80, 17},    // d 200
      {40000, 30000, 0.3f, 0, "100", 80, 25},  // at most 25
      {4000, 3000, 0.3f, 0, "1000", 80, 17},   // limited to 400
      {4000, 3000, 0.3f, 0, "100", 0, 1},      // d 0: no division
  };
  for (const Case& c : cases) {
    setToReg(kSection, "scaleFactor", c.scaleFactor);
    PhotoEngine engine;
    engine.settingsSection = kSection;
    // The rule needs only the dimensions, so no pixels are allocated.
    engine.imageHandler.loadedImage.width = c.width;
    engine.imageHandler.loadedImage.height = c.height;
    engine.faceSize = c.face;
    *engine.scale = c.scale;
    const int k = engine.CalcNetDownscaleK(c.base);
    // Puts an empty image back before the engine is destroyed, since the dimensions set above have
    // no pixels behind them.
    engine.imageHandler.loadedImage = image_template<float>();
    EXPECT_EQ(k, c.expected) << c.width << " " << c.face << " " << c.scale << " " << c.scaleFactor
                             << " " << c.base;
  }
}

}  // namespace
