// Device fallback between the two devices PoCL exposes with POCL_DEVICES="pthread basic".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NNInference/ModelLogicOpenCL.h"
#include "NNInference/VarneticClass.h"
#include "platform/Settings.h"
#include "support/TestFolders.h"
#include "test_backend_helpers.h"

namespace {

using namespace zvtest;

// Before main, so before the first OpenCL call of the process (also when the executable is run
// by hand rather than through CTest).
const bool kTwoDevices = setenv("POCL_DEVICES", "pthread basic", 1) == 0;

class FallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTwoDevices);
    // The error texts are globals shared by the tests of this process; clearing them before and
    // after keeps one test's messages out of the next one's checks.
    resetErrorTexts();
    NNInference probe;
    ASSERT_TRUE(probe.getOpenCLDeviceList(devices, 0));
    // The tests index devices[0] and devices[1] directly, so a different count has to stop them
    // here.
    ASSERT_EQ(devices.size(), 2u) << "POCL_DEVICES did not give two devices";
  }
  void TearDown() override { resetErrorTexts(); }

  std::vector<DEVICES> devices;
  const std::string model = identityModel();
};

TEST_F(FallbackTest, BothDevicesAreRatedCpusInDiscoveryOrder) {
  for (const DEVICES& d : devices) EXPECT_EQ(d.rating, 1);
  EXPECT_STRNE(devices[0].displayName, devices[1].displayName);
  cl_platform_id platform = nullptr;
  clGetPlatformIDs(1, &platform, nullptr);
  cl_device_id ids[2] = {};
  clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 2, ids, nullptr);
  // The list must keep the order in which OpenCL reports the devices, since the tests use a
  // position in it as the backend's deviceIndex.
  EXPECT_EQ(devices[0].deviceId, ids[0]);
  EXPECT_EQ(devices[1].deviceId, ids[1]);
  NNInference skipped;
  // The second argument is a rating threshold: 0 in SetUp keeps these CPUs rated 1, while 1 drops
  // them. An empty list still counts as success.
  ASSERT_TRUE(skipped.getOpenCLDeviceList(skipped.devices, 1));
  EXPECT_TRUE(skipped.devices.empty());
}

TEST_F(FallbackTest, RunFailingOnTheFirstDeviceMovesToTheSecond) {
  DeviceSabotage sabotage;
  sabotage.failRun = {devices[0].deviceId};
  ModelLogicOpenCL backend(0, "Qosh");
  // Loading works on device 0 because just its runs are made to fail; the switch therefore happens
  // inside runModel, which has to load the model again on device 1.
  ASSERT_TRUE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const std::vector<float> input = rampImage(6, 5, 3);
  const image_template<float> out = backend.runModel(input.data(), 6, 5, 3);
  ASSERT_NE(out.data, nullptr) << backend.getErrorText();
  // The model is an identity, so the samples must come back exactly; this shows that the repeated
  // run received the original input.
  EXPECT_EQ(std::vector<float>(out.data, out.data + input.size()), input);
  EXPECT_EQ(backend.deviceIndex, 1);
  EXPECT_EQ(backend.inference.deviceDisplayName, devices[1].displayName);
  EXPECT_TRUE(backend.isLoaded());
  // The log ends right after "Switched to : ", with no device name following; the name of the
  // device now in use is read from inference.deviceDisplayName.
  EXPECT_TRUE(endsWith(oclErrorLog,
                       std::string("\n") + devices[0].displayName + " - Failed.\nSwitched to : "))
      << oclErrorLog;
  EXPECT_NE(modelLogicErrorMessage.find("Processing failed: "), std::string::npos);
  // The device that worked stays: the next run does not switch.
  oclErrorLog.clear();
  // Device 0 would still fail, so a run that went back to it would write to the log just emptied.
  ASSERT_NE(backend.runModel(input.data(), 6, 5, 3).data, nullptr);
  EXPECT_EQ(backend.deviceIndex, 1);
  EXPECT_TRUE(oclErrorLog.empty());
}

TEST_F(FallbackTest, FirstDeviceThatCannotStartIsPassedOverAndTheKeptBytesReloaded) {
  DeviceSabotage sabotage;
  sabotage.failStart = {devices[0].deviceId};
  ModelLogicOpenCL backend(0, "Qosh");
  EXPECT_FALSE(backend.inference.initialized);
  // No context: nothing loads, but the bytes are kept for the switch.
  ASSERT_FALSE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const std::vector<float> input = rampImage(3, 7, 3);
  const image_template<float> out = backend.runModel(input.data(), 3, 7, 3);
  // initModel is not called again, so a result here proves that runModel moved to device 1 and
  // loaded the model from the bytes kept by the failed call.
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(out.shape(), "(3, 7, 3)");
  EXPECT_EQ(backend.deviceIndex, 1);
  EXPECT_TRUE(backend.isLoaded());
  EXPECT_TRUE(endsWith(oclErrorLog,
                       std::string("\n") + devices[0].displayName + " - Failed.\nSwitched to : "));
  // The reason device 0 could not start must survive the switch, so that the user can still read
  // it.
  EXPECT_NE(oclErrorLog.find("(CL_OUT_OF_RESOURCES)"), std::string::npos);
}

TEST_F(FallbackTest, AfterEveryDeviceFailedTheNextRunStartsAtZero) {
  DeviceSabotage sabotage;
  sabotage.failRun = {devices[0].deviceId, devices[1].deviceId};
  ModelLogicOpenCL backend(0, "Qosh");
  ASSERT_TRUE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const std::vector<float> input = rampImage(4, 4, 3);
  EXPECT_EQ(backend.runModel(input.data(), 4, 4, 3).data, nullptr);
  // -1 means that no device is selected. The next attempt moves on by one from there and so begins
  // again at device 0.
  EXPECT_EQ(backend.deviceIndex, -1);
  EXPECT_NE(
      oclErrorLog.find(std::string("\n") + devices[0].displayName + " - Failed.\nSwitched to : "),
      std::string::npos);
  // Device 1 is the last, so its failure line has no "Switched to" after it, unlike that of device
  // 0.
  EXPECT_TRUE(endsWith(oclErrorLog, std::string("\n") + devices[1].displayName + " - Failed.\n"));
  EXPECT_EQ(backend.inference.errorText,
            "All devices failed for Qosh: 2\nPlease install or update OpenCL drivers for your "
            "hardware\n");
  backend.getErrorText();

  // Both devices work from here on. The next run must recover by itself, with neither initModel
  // nor a new backend.
  sabotage.clear();
  const image_template<float> out = backend.runModel(input.data(), 4, 4, 3);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(backend.deviceIndex, 0);
  EXPECT_EQ(backend.inference.deviceDisplayName, devices[0].displayName);
  EXPECT_EQ(std::vector<float>(out.data, out.data + input.size()), input);
}

TEST_F(FallbackTest, SameDisplayNameClearsThePrefixAfterTheSwitch) {
  DeviceSabotage sabotage;
  sabotage.failStart = {devices[0].deviceId};
  // Both devices report the same name.
  openCLDeviceApi().getDeviceInfo = [](cl_device_id d, cl_device_info what, size_t size,
                                       void* value, size_t* sizeRet) -> cl_int {
    // Answers both ways of asking: a null value asks for the size alone, 5 bytes for "Twin" with
    // its terminator, and a short buffer receives no more than it can hold. Other queries go to
    // the real function.
    if (what == CL_DEVICE_NAME) {
      static const char kName[] = "Twin";
      if (sizeRet != nullptr) *sizeRet = sizeof(kName);
      if (value != nullptr) std::memcpy(value, kName, std::min(size, sizeof(kName)));
      return CL_SUCCESS;
    }
    return clGetDeviceInfo(d, what, size, value, sizeRet);
  };
  ModelLogicOpenCL backend(0, "Qosh");
  ASSERT_FALSE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  // A first attempt needs a started device to note its name: let device 0 start, fail its run.
  sabotage.clear();
  sabotage.failRun = {devices[0].deviceId};
  // The backend was built while device 0 could not start, so its inference is closed and started
  // again by hand on index 0. The model is then loaded again, as the first load failed for want of
  // a context.
  backend.inference.close();
  ASSERT_TRUE(backend.inference.initialize(0, false, "Qosh", 0));
  ASSERT_TRUE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const std::vector<float> input = rampImage(2, 2, 3);
  ASSERT_NE(backend.runModel(input.data(), 2, 2, 3).data, nullptr);
  EXPECT_EQ(backend.deviceIndex, 1);
  // The second device reports the name already noted for the first, so the name alone cannot show
  // the switch; the prefix must be empty all the same.
  EXPECT_EQ(oclErrorPrefix, "");
}

TEST_F(FallbackTest, FacadeRunsTiledPredictionAcrossTheFallback) {
  DeviceSabotage sabotage;
  sabotage.failRun = {devices[0].deviceId};
  Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
  char buildId[15];
  facade.initializeVarnetic("Qosh", buildId);
  ASSERT_TRUE(facade.loadModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const int W = 70, H = 45, C = 3;
  const std::vector<float> image = rampImage(W, H, C);
  // image_template takes a non-const pointer, hence the cast. The result is later compared with
  // this same vector, so the check relies on the run leaving its input unchanged. At 70 x 45 with
  // tiles of 24 and a step of 16 there are several tiles, and those after the first failure have
  // to carry on with device 1.
  const image_template<float> result = facade.predictByTilesImageFloat(
      image_template<float>(W, H, C, const_cast<float*>(image.data())), 24, 16, -2, nullptr,
      nullptr);
  ASSERT_NE(result.data, nullptr) << facade.getErrorText(0);
  EXPECT_EQ(result.shape(), "(70, 45, 3)");
  // The samples pass through a reduction by 2 and are rebuilt from overlapping tiles, so rounding
  // is allowed for here, unlike in the direct runs above.
  for (size_t i = 0; i < image.size(); ++i) ASSERT_NEAR(result.data[i], image[i], 1e-5f) << i;
  const std::string text = facade.getErrorText(2048);
  EXPECT_NE(text.find(std::string(devices[0].displayName) + " - Failed.\nSwitched to : "),
            std::string::npos)
      << text;
  EXPECT_EQ(getFromReg("Varnetic", "tilessplit", ""), "1");
  // rfind with position 0 tests for a prefix: the stored setting must begin with the name of the
  // device that took over, and may have more text after it.
  EXPECT_EQ(getFromReg("Varnetic", "Device", "").rfind(devices[1].displayName, 0), 0u);
}

}  // namespace
