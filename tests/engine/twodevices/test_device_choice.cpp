// The device choice at start-up with the two devices PoCL exposes with POCL_DEVICES="pthread
// basic": the stored device when it works, else the best rated one that does, in this very start,
// with a message that names it; the start fails only when no device works.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "NNInference/NNInference.h"
#include "engine/Notifications.h"
#include "engine/photo_creator.h"
#include "platform/Settings.h"
#include "support/DeviceSabotage.h"
#include "support/ModelResource.h"
#include "support/TestFolders.h"
#include "support/TinyModels.h"

namespace {

// Before main, so before the first OpenCL call of the process (also when the executable is run
// by hand rather than through CTest).
const bool kTwoDevices = setenv("POCL_DEVICES", "pthread basic", 1) == 0;

const char* kSection = "Zorvelline Qosh";

class DeviceChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTwoDevices);
    ImGui::ClearAllNotifications();
    const std::string folder = zvtest::testFolder() + "/resources";
    std::filesystem::create_directories(folder);
    // Both models well over the 1000 bytes a model needs, each with its digest beside it.
    ASSERT_TRUE(zvtest::writeModelResource(folder, "Qosh.cnn", zvtest::boxBlurModel(9)));
    ASSERT_TRUE(zvtest::writeModelResource(folder, "regression_facesize.cnn",
                                           zvtest::blurredAverageModel(9)));
    PhotoEngine::resourceFolderOverride() = folder;
    NNInference probe;
    ASSERT_TRUE(probe.getOpenCLDeviceList(devices, 0));
    ASSERT_EQ(devices.size(), 2u) << "POCL_DEVICES did not give two devices";
  }
  void TearDown() override {
    PhotoEngine::resourceFolderOverride().clear();
    ImGui::ClearAllNotifications();
  }

  // The application's start-up calls; whether the models loaded.
  static bool startUp(ZoruzEvodove& engine) {
    engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
    const bool system = engine.LoadModelSystem(MODEL_SYSTEM_OPENCL);
    return engine.LoadModel(MODEL_SYSTEM_OPENCL, false) && system;
  }

  // The device the engine's dirt network runs on: the About text begins with its name.
  std::string deviceInUse(ZoruzEvodove& engine) {
    const std::string about = engine.GetAboutMessage();
    for (const DEVICES& d : devices)
      if (about.rfind(d.displayName, 0) == 0) return d.displayName;
    return "none: " + about;
  }

  // A small photograph cleaned on the engine: whether the network gave a result.
  static bool cleansAPhotograph(ZoruzEvodove& engine) {
    const int W = 40, H = 30;
    auto* block = new float[W * H * 3];
    for (int i = 0; i < W * H * 3; ++i) block[i] = static_cast<float>(i % 7) / 7.0f;
    image_template<float> image(W, H, 3, block);
    if (!engine.LoadTexture(image)) return false;
    *engine.scale = 3;
    engine.StartNetProcessingInThread();
    engine.StopNetProcessing();
    return engine.resultCached && !engine.messagePending;
  }

  std::vector<DEVICES> devices;
};

TEST_F(DeviceChoice, AStoredDeviceThatFailsGivesWayToOneThatWorksInThisStart) {
  // Either device stored and failing to start: the other one takes over at once, says so and is
  // stored for the next start.
  for (int stored : {1, 0}) {
    SCOPED_TRACE(stored);
    const int other = 1 - stored;
    ImGui::ClearAllNotifications();
    setToReg(kSection, "varneticFlags", std::to_string(stored));
    zvtest::DeviceSabotage sabotage;
    sabotage.failStart = {devices[static_cast<size_t>(stored)].deviceId};
    ZoruzEvodove engine(false);
    ASSERT_TRUE(startUp(engine)) << engine.messageText;
    EXPECT_EQ(deviceInUse(engine), devices[static_cast<size_t>(other)].displayName);
    ASSERT_EQ(ImGui::notifications.size(), 1u);
    EXPECT_EQ(std::string(ImGui::notifications[0].content),
              std::string("The selected OpenCL device failed: ") +
                  devices[static_cast<size_t>(stored)].displayName +
                  ".\nDevice used: " + devices[static_cast<size_t>(other)].displayName);
    EXPECT_EQ(ImGui::notifications[0].dismissTime, 10000);
    EXPECT_EQ(getFromReg(kSection, "varneticFlags", ""), std::to_string(other));
    EXPECT_EQ(engine.storedDevice, other);
    EXPECT_TRUE(engine.messageText.empty()) << engine.messageText;
    EXPECT_TRUE(cleansAPhotograph(engine)) << engine.messageText;
  }
}

TEST_F(DeviceChoice, AStoredDeviceThatWorksIsUsedWithoutAMessage) {
  setToReg(kSection, "varneticFlags", "1");
  ZoruzEvodove engine(false);
  ASSERT_TRUE(startUp(engine)) << engine.messageText;
  EXPECT_EQ(deviceInUse(engine), devices[1].displayName);
  EXPECT_TRUE(ImGui::notifications.empty());
  EXPECT_EQ(getFromReg(kSection, "varneticFlags", ""), "1");
  EXPECT_EQ(engine.storedDevice, 1);
  ASSERT_EQ(engine.deviceNames.size(), 2u);  // what the device menu lists
  EXPECT_TRUE(cleansAPhotograph(engine)) << engine.messageText;
}

TEST_F(DeviceChoice, WithNoDeviceWorkingTheStartSaysWhyAndKeepsTheChoice) {
  setToReg(kSection, "varneticFlags", "1");
  zvtest::DeviceSabotage sabotage;
  sabotage.failStart = {devices[0].deviceId, devices[1].deviceId};
  ZoruzEvodove engine(false);
  engine.InitVarnetic(MODEL_SYSTEM_OPENCL);
  EXPECT_FALSE(engine.LoadModelSystem(MODEL_SYSTEM_OPENCL));
  EXPECT_EQ(
      engine.messageText.rfind("Failed to parse model regression_facesize! Can't continue.\n", 0),
      0u)
      << engine.messageText;
  EXPECT_EQ(engine.messageTitle, "Zorvelline Qosh Error");
  // Nothing worked, so nothing better is known: the choice stays for the next start.
  EXPECT_EQ(getFromReg(kSection, "varneticFlags", ""), "1");
}

}  // namespace
