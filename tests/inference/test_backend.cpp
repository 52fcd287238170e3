// The OpenCL backend on this machine's runtime (one PoCL device unless POCL_DEVICES says more).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NNInference/ModelLogicOpenCL.h"
#include "platform/Settings.h"
#include "support/TestFolders.h"
#include "test_backend_helpers.h"

namespace {

using namespace zvtest;

// The error texts and the logging flag belong to the process, not to a backend, so they are reset
// around each test. The model bytes are a fixture member because a backend keeps the pointer given
// to initModel and reads it again in later runs; they must outlive every backend of the test.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { resetErrorTexts(); }
  void TearDown() override {
    resetErrorTexts();
    // A backend built with logging on leaves this flag set, and later tests would then write to
    // the log too.
    globalLogging = false;
  }
  const std::string model = identityModel();
};

TEST_F(BackendTest, ConstructorInstallsTheCollectorAndReadsItsSettings) {
  // Another callback is installed first, so the next check can pass only if the constructor
  // replaces it.
  zvlErrorCallback = OCLConsoleMessage;
  ModelLogicOpenCL backend(0, "Qosh");
  EXPECT_EQ(zvlErrorCallback, &collectErrorMessage);
  std::string value;
  // Keys in the settings file are the section and the name joined by an underscore.
  ASSERT_TRUE(getFromPlist("VarNetic_logging", value));
  EXPECT_EQ(value, "0");
  ASSERT_TRUE(getFromPlist("VarNetic_OpenCLPlatformSkip", value));
  EXPECT_EQ(value, "0");
  EXPECT_TRUE(backend.inference.initialized);
  EXPECT_FALSE(backend.inference.logging);
  EXPECT_EQ(backend.deviceIndex, 0);
  EXPECT_EQ(oclErrorPrefix, "Qosh " + backend.inference.deviceDisplayName);
  EXPECT_TRUE(backend.allowDeviceSwitch);
  EXPECT_FALSE(backend.isLoaded());
}

// The setting is compared as text, not as a number: "01" and "2" leave logging off just as "0"
// does.
TEST_F(BackendTest, LoggingIsOnOnlyForTheTextOne) {
  for (const auto& [text, on] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"2", false}, {"01", false}, {"0", false}}) {
    setToReg("VarNetic", "logging", text);
    ModelLogicOpenCL backend(0, "Qosh");
    EXPECT_EQ(backend.inference.logging, on) << text;
  }
}

TEST_F(BackendTest, PlatformMaskOfTheConstructorComesFromVarNetic) {
  // The two section names differ only in the case of one letter and are separate settings. The
  // first hides the devices from the constructor; the second leaves them visible when a run lists
  // them again.
  setToReg("VarNetic", "OpenCLPlatformSkip", "1");
  setToReg("Varnetic", "OpenCLPlatformSkip", "0");
  ModelLogicOpenCL backend(0, "Qosh");
  EXPECT_FALSE(backend.inference.initialized);
  EXPECT_TRUE(backend.inference.devices.empty());
  EXPECT_EQ(backend.getErrorText(),
            "No suitable devices found.\nAll devices failed for Qosh: 0\nPlease install or update "
            "OpenCL drivers for your hardware\n");
  // The runs read the mask of section "Varnetic": the switch after the first failed attempt
  // lists the devices again (index 1 is then past the list), and the next run starts at 0.
  ASSERT_FALSE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const std::vector<float> input = rampImage(4, 3, 3);
  EXPECT_EQ(backend.runModel(input.data(), 4, 3, 3).data, nullptr);
  EXPECT_EQ(backend.deviceIndex, -1);
  EXPECT_FALSE(backend.inference.devices.empty());
  const image_template<float> out = backend.runModel(input.data(), 4, 3, 3);
  EXPECT_NE(out.data, nullptr);
  EXPECT_EQ(backend.deviceIndex, 0);
}

TEST_F(BackendTest, RunReturnsTheOutputImage) {
  ModelLogicOpenCL backend(0, "Qosh");
  ASSERT_TRUE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "a", "b"));
  EXPECT_TRUE(backend.isLoaded());
  EXPECT_EQ(backend.modelText1, "a");
  EXPECT_EQ(backend.modelText2, "b");
  // The two texts passed to initModel stay in the backend and do not become the name of the model.
  EXPECT_EQ(backend.inference.model.name, "");
  // The bytes are kept by address and not copied, so the caller's buffer has to stay alive and
  // unchanged.
  EXPECT_EQ(backend.modelData, model.data());
  const std::vector<float> input = rampImage(9, 5, 3);
  const image_template<float> out = backend.runModel(input.data(), 9, 5, 3);
  EXPECT_EQ(out.shape(), "(9, 5, 3)");
  ASSERT_NE(out.data, nullptr);
  // Exact equality is right here: the ramp has no negative values, so relu hands each one through
  // unchanged.
  EXPECT_EQ(std::vector<float>(out.data, out.data + input.size()), input);
  EXPECT_EQ(backend.getErrorText(), "");
}

TEST_F(BackendTest, OtherRunsReportChannelsAndDone) {
  ModelLogicOpenCL backend(0, "Qosh");
  ASSERT_TRUE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const std::vector<float> input = rampImage(3, 2, 3);
  int channels = -1;
  bool done = false;
  // Despite its name, this call has finished when it returns: done is already true and the result
  // can be read at once. Starting channels at -1 shows that the call writes it.
  const float* out = backend.runModelAsync(input.data(), 3, 2, 3, &channels, done);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(done);
  EXPECT_EQ(channels, 3);
  EXPECT_EQ(out[5], input[5]);

  ModelStreamWriter two(5);
  two.inputCount = 2;
  // Both inputs must exist before the layer that adds them, and each addInput call returns the
  // index used in the list. Passing the same image twice should then give twice each value.
  two.addPlain("add ", {two.addInput(3), two.addInput(3)});
  const std::string twoBytes = two.bytes();
  ModelLogicOpenCL adder(0, "Qosh");
  ASSERT_TRUE(adder.initModel(twoBytes.data(), static_cast<unsigned>(twoBytes.size()), "", ""));
  channels = -1;
  out = adder.runModel2Inputs(input.data(), input.data(), 3, 2, 3, &channels);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(channels, 3);
  EXPECT_NEAR(out[4], 2 * input[4], 1e-6f);

  ModelStreamWriter three(5);
  three.inputCount = 3;
  const int a = three.addInput(3), b = three.addInput(3), c = three.addInput(3);
  three.addPlain("add ", {three.addPlain("add ", {a, b}), c});
  const std::string threeBytes = three.bytes();
  ModelLogicOpenCL summer(0, "Qosh");
  ASSERT_TRUE(
      summer.initModel(threeBytes.data(), static_cast<unsigned>(threeBytes.size()), "", ""));
  // image_template takes a non-const pointer, hence the cast. The one image serves as all three
  // inputs, so each output value is three times the input value.
  const image_template<float> image(3, 2, 3, const_cast<float*>(input.data()));
  channels = -1;
  out = summer.runModel3Inputs(image, image, image, &channels);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(channels, 3);
  EXPECT_NEAR(out[4], 3 * input[4], 1e-5f);
}

TEST_F(BackendTest, ByteRunScalesClampsAndRounds) {
  ModelStreamWriter writer(5);
  // An identity scalar layer is used instead of relu, because relu would turn -0.5 into 0 before
  // the byte conversion had a chance to clamp it.
  writer.addFloatArguments("AX+B", {writer.addInput(3)}, {1.0f, 0.0f});
  const std::string bytes = writer.bytes();
  ModelLogicOpenCL backend(0, "Qosh");
  int channels = -1;
  const std::vector<float> input = {0.998f, 0.999f, -0.5f, 1.7f, 0.0f, 0.5f};
  // Without a model the byte run returns null.
  EXPECT_EQ(backend.runModel(input.data(), 2, 1, 3, &channels, false, 1.0f), nullptr);
  ASSERT_TRUE(backend.initModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", ""));
  unsigned char* block = backend.runModel(input.data(), 2, 1, 3, &channels, false, 1.0f);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(channels, 3);
  // Each value becomes v * 255 * scale + 0.5, cut to a whole number and held within 0 to 255. So
  // 0.998 gives 254.99 and ends as 254, 0.999 gives 255.245 and ends as 255, -0.5 is clamped to 0,
  // 1.7 to 255, and 0.5 gives exactly 128.
  EXPECT_EQ(std::vector<int>(block, block + 6), (std::vector<int>{254, 255, 0, 255, 0, 128}));
  // The byte run hands its block to the caller, who frees it with delete[].
  delete[] block;
  block = backend.runModel(input.data(), 2, 1, 3, &channels, false, 0.5f);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[5], 64);  // 0.5 * 255 * 0.5 + 0.5 = 64.25
  delete[] block;
}

TEST_F(BackendTest, FailingRunWithOneDeviceEndsAtMinusOneAndTheNextRunStartsOver) {
  ModelLogicOpenCL probe(0, "probe");
  // Only the first device is made to fail. With a second one the run could move on and succeed,
  // and the index would not end at -1.
  if (probe.inference.devices.size() != 1) GTEST_SKIP() << "needs exactly one device";
  DeviceSabotage sabotage;
  sabotage.failRun = {probe.inference.devices[0].deviceId};
  ModelLogicOpenCL backend(0, "Qosh");
  ASSERT_TRUE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const std::string name = backend.inference.deviceDisplayName;
  const std::vector<float> input = rampImage(4, 4, 3);
  const image_template<float> failed = backend.runModel(input.data(), 4, 4, 3);
  EXPECT_EQ(failed.shape(), "(0, 0, 0)");
  EXPECT_EQ(failed.data, nullptr);
  // The failed run moves the index from 0 to 1, which is past a list of one device, and then
  // leaves it at -1. The next run takes -1 as the sign to start again at device 0.
  EXPECT_EQ(backend.deviceIndex, -1);
  EXPECT_FALSE(backend.inference.initialized);
  EXPECT_TRUE(endsWith(oclErrorLog, "\n" + name + " - Failed.\n")) << oclErrorLog;
  const std::string text = backend.getErrorText();
  // rfind with position 0 can match only at the start, so this tests the beginning of the text.
  EXPECT_EQ(text.rfind("Processing failed: ", 0), 0u) << text;
  // The number after the name is the device index that was reached, not a count of devices.
  EXPECT_NE(text.find("All devices failed for Qosh: 1\nPlease install or update OpenCL drivers "
                      "for your hardware\n"),
            std::string::npos);
  // Reading the error text also empties the log it was built from.
  EXPECT_TRUE(oclErrorLog.empty());

  sabotage.clear();
  // No second initModel is needed: the run opens the device again and loads the model from the
  // bytes the backend remembered.
  const image_template<float> again = backend.runModel(input.data(), 4, 4, 3);
  ASSERT_NE(again.data, nullptr);
  EXPECT_EQ(backend.deviceIndex, 0);
  EXPECT_EQ(std::vector<float>(again.data, again.data + input.size()), input);
}

TEST_F(BackendTest, IndexBeyondTheListFailsOnceThenStartsAtTheBestDevice) {
  // Index 5 has to lie past the end of the list, so this test expects a machine with at most five
  // devices.
  ModelLogicOpenCL backend(5, "Qosh");
  const int count = static_cast<int>(backend.inference.devices.size());
  EXPECT_FALSE(backend.inference.initialized);
  EXPECT_FALSE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  EXPECT_FALSE(backend.isLoaded());
  // initModel returns false for want of a device but still records the model, which is what lets
  // the later run load it unaided.
  EXPECT_EQ(backend.modelSize, model.size());
  const std::vector<float> input = rampImage(5, 2, 3);
  EXPECT_EQ(backend.runModel(input.data(), 5, 2, 3).data, nullptr);
  EXPECT_EQ(backend.deviceIndex, -1);
  const std::string text = backend.getErrorText();
  // The constructor fails at index 5, and the first run moves on to 6 and fails again, so both
  // messages are gathered before the index drops to -1.
  EXPECT_NE(text.find("All devices failed for Qosh: 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("All devices failed for Qosh: 6\n"), std::string::npos) << text;
  ASSERT_GE(count, 1);
  const image_template<float> out = backend.runModel(input.data(), 5, 2, 3);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(backend.deviceIndex, 0);
  EXPECT_TRUE(backend.isLoaded());
  EXPECT_EQ(out.data[7], input[7]);
}

TEST_F(BackendTest, SwitchingDisabledGivesUpAtOnce) {
  // The probe backend serves only to learn the id of the first device.
  ModelLogicOpenCL probe(0, "probe");
  DeviceSabotage sabotage;
  sabotage.failRun = {probe.inference.devices[0].deviceId};
  ModelLogicOpenCL backend(0, "Qosh");
  backend.allowDeviceSwitch = false;
  ASSERT_TRUE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const std::vector<float> input = rampImage(2, 2, 3);
  EXPECT_EQ(backend.runModel(input.data(), 2, 2, 3).data, nullptr);
  // With switching off the index stays on the failed device instead of moving on, and no line is
  // logged for a switch.
  EXPECT_EQ(backend.deviceIndex, 0);
  EXPECT_FALSE(backend.inference.initialized);
  EXPECT_EQ(oclErrorLog.find(" - Failed."), std::string::npos);
}

TEST_F(BackendTest, DeallocateUnloadsButKeepsTheDeviceAndTheLoadedMark) {
  ModelLogicOpenCL backend(0, "Qosh");
  const std::string four = identityModel(4);
  ASSERT_TRUE(backend.initModel(four.data(), static_cast<unsigned>(four.size()), "", ""));
  EXPECT_EQ(backend.getModelTimestamp(), 1234);
  EXPECT_EQ(backend.getInputChannelCount(), 4);
  // Images are allocated by the first run, not by loading, so the memory figure is still 0 here.
  EXPECT_EQ(backend.getModelRAM(), 0);
  const std::vector<float> input = rampImage(16, 16, 4);
  ASSERT_NE(backend.runModel(input.data(), 16, 16, 4).data, nullptr);
  EXPECT_EQ(backend.getModelRAM(), backend.inference.ownedImageBytes());
  // The input alone takes 16 * 16 * 4 floats of 4 bytes, 4096 bytes, and other images may add to
  // that.
  EXPECT_GE(backend.getModelRAM(), 16 * 16 * 4 * 4);
  backend.deallocate();
  // isLoaded stays true after the model has been emptied, so it does not tell whether layers are
  // present. The timestamp falls to 0 and the channel count to 3, the answers given without a
  // model.
  EXPECT_TRUE(backend.isLoaded());
  EXPECT_TRUE(backend.inference.initialized);
  EXPECT_EQ(backend.getModelTimestamp(), 0);
  EXPECT_EQ(backend.getInputChannelCount(), 3);
  EXPECT_EQ(backend.getModelRAM(), 0);
  ASSERT_TRUE(backend.initModel(four.data(), static_cast<unsigned>(four.size()), "", ""));
  ASSERT_NE(backend.runModel(input.data(), 16, 16, 4).data, nullptr);
}

TEST_F(BackendTest, QueriesAnswerWithinTheirRanges) {
  ModelLogicOpenCL backend(0, "Qosh");
  const int count = static_cast<int>(backend.inference.devices.size());
  // Valid indices run from 0 to count - 1; both neighbours of that range give null.
  EXPECT_EQ(backend.getDeviceNameByIndex(-1), nullptr);
  EXPECT_EQ(backend.getDeviceNameByIndex(count), nullptr);
  EXPECT_EQ(backend.getDeviceNameByIndex(0), backend.inference.devices[0].displayName);
  int devices = 0;
  // The text argument has no effect on the answer, which equals the one for null; the device count
  // comes back through the pointer.
  EXPECT_EQ(backend.getNNEngineInformation("ignored", &devices),
            backend.inference.getNNEngineInformation(nullptr));
  EXPECT_EQ(devices, count);

  ASSERT_TRUE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  // The image starts with a size and a non-null pointer, so the checks below prove that a refused
  // call resets both. The pointer is only a marker and its floats are not read.
  image_template<float> output(1, 1, 1, reinterpret_cast<float*>(&devices));
  EXPECT_FALSE(backend.getModelOutput(output, 1));
  EXPECT_EQ(output.shape(), "(0, 0, 0)");
  EXPECT_EQ(output.data, nullptr);
  EXPECT_FALSE(backend.getModelOutput(output, -1));
  const std::vector<float> input = rampImage(3, 3, 3);
  ASSERT_NE(backend.runModel(input.data(), 3, 3, 3).data, nullptr);
  ASSERT_TRUE(backend.getModelOutput(output, 0));
  EXPECT_EQ(output.shape(), "(3, 3, 3)");
  EXPECT_EQ(output.data[8], input[8]);

  // The marks are set by hand so that every layer has something for invalidateCache to clear.
  for (NNLayer* layer : backend.inference.model.layers) layer->cacheValid = true;
  backend.invalidateCache();
  for (NNLayer* layer : backend.inference.model.layers) EXPECT_FALSE(layer->cacheValid);
  EXPECT_EQ(image_template<float>(640, 480, 3, nullptr).shape(), "(640, 480, 3)");
}

TEST_F(BackendTest, ErrorTextJoinsTheThreeTextsAndClearsThem) {
  ModelLogicOpenCL backend(0, "Qosh");
  modelLogicErrorMessage = "M";
  backend.inference.errorText = "C";
  oclErrorLog = "L";
  EXPECT_EQ(backend.getErrorText(), "M\nC\nL");
  // The second call returns nothing at all, so the line breaks between the texts are added only
  // after texts that are not empty.
  EXPECT_EQ(backend.getErrorText(), "");
}

TEST_F(BackendTest, RunsLogWhenGlobalLoggingIsOn) {
  // This must be stored before the backend is built, since the constructor is where the setting is
  // read.
  setToReg("VarNetic", "logging", "1");
  ModelLogicOpenCL backend(0, "Qosh");
  ASSERT_TRUE(globalLogging);
  ASSERT_TRUE(backend.initModel(model.data(), static_cast<unsigned>(model.size()), "", ""));
  const std::vector<float> input = rampImage(4, 1, 3);
  ASSERT_NE(backend.runModel(input.data(), 4, 1, 3).data, nullptr);
  backend.deallocate();
  // The log is read after deallocate because two of the expected lines are written there.
  const std::string text = readFile(testTempFolder() + "varnetic.log");
  for (const char* line :
       {" ModelLogicOpenCL RunModel 4\n\n", " inference predict returned 1\n\n",
        " ModelLogicOpenCL deallocating\n\n", " ModelLogicOpenCL Model Unloaded\n\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
