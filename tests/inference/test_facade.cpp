/*
 * Exercises the Varnetic facade from three sides: with a recording fake backend, with no backend,
 * and with an OpenCL backend. In the fake-backed tests a harness hands the fake to the facade and
 * keeps a pointer to it, so a test sets the fake's fields, calls the facade and then reads back
 * both the result and what the fake recorded. Error text is state that outlives a call: it gathers
 * until getErrorText reads it, so the order of reads matters in several tests. The OpenCL test
 * also touches global log and prefix variables, which it resets itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NNInference/Diagnostics.h"
#include "NNInference/VarneticClass.h"
#include "platform/Settings.h"
#include "support/TestFolders.h"
#include "test_facade_fake_backend.h"

namespace {

using zvtest::FakeBackend;

// Members are initialised in declaration order, so backend must stay above facade: the facade's
// constructor is given that pointer. The harness itself never deletes the fake.
struct Harness {
  Harness() : backend(new FakeBackend), facade(backend) {}
  FakeBackend* backend;
  Varnetic facade;
};

TEST(Facade, BuildCodesLeaveTheErrorTextsAlone) {
  Harness h;
  h.backend->errorText = "backend says";
  h.facade.getNNEngineInformation(nullptr, nullptr, nullptr);  // nothing appended
  // The codes -12 and -11 answer with fixed strings and leave the pending text in place, which is
  // why the later call with 2048 still gets the backend's words. That call uses them up, so 1024
  // then finds nothing.
  EXPECT_EQ(h.facade.getErrorText(-12), "Nov 29 2023");
  EXPECT_EQ(h.facade.getErrorText(-11), "0Mac000000");
  EXPECT_EQ(h.facade.getErrorText(2048), "backend says");
  EXPECT_EQ(h.facade.getErrorText(1024), "");
}

TEST(Facade, ErrorTextJoinsBackendAndOwnText) {
  Harness h;
  h.backend->errorText = "backend says";
  std::vector<float> image(3, 0.0f);
  h.backend->failRun = true;
  h.facade.predictByTilesImageFloat(image_template<float>(1, 1, 3, image.data()), 4, 2, -1, nullptr,
                                    nullptr);
  // The backend's text comes first, then an empty line, then the facade's own message with its
  // newline. Reading clears both, as the second call shows.
  EXPECT_EQ(h.facade.getErrorText(1024), "backend says\n\nModel returned 0 channels\n");
  EXPECT_EQ(h.facade.getErrorText(1024), "");
}

TEST(Facade, EngineInformationIsCutTo999Characters) {
  Harness h;
  h.backend->engineInformation = std::string(1200, 'x');
  // The buffer is longer than the cut and filled with a marker. With 999 characters, index 999
  // holds the terminator and index 1000 must still be '#', although the source has 1200
  // characters.
  std::vector<char> out(1100, '#');
  int count = 0;
  h.facade.getNNEngineInformation("Qosh", out.data(), &count);
  EXPECT_EQ(std::strlen(out.data()), 999u);
  EXPECT_EQ(out[1000], '#');
  EXPECT_EQ(count, 2);
  EXPECT_EQ(h.backend->informationAskedFor, "Qosh");
  // The name is kept for later questions.
  h.backend->engineInformation = "short";
  EXPECT_EQ(h.facade.getDeviceName(nullptr), "short");
  EXPECT_EQ(h.backend->informationAskedFor, "Qosh");
  // A null count pointer is accepted, and the text is still written.
  h.facade.getNNEngineInformation("Other", out.data(), nullptr);
  EXPECT_STREQ(out.data(), "short");
}

TEST(Facade, ModelInformationShowsVersionAndWholeMebibytes) {
  Harness h;
  h.backend->timestamp = 19000;
  // 5 << 20 is 5242880 bytes, exactly 5 Mb. One byte less shows 4, because the division drops the
  // remainder. The two arguments do not change the text.
  h.backend->ram = 5 << 20;
  EXPECT_EQ(h.facade.getModelInformation(nullptr, 0), "Model version: 19000   GPURAM: 5 Mb");
  h.backend->ram = (5 << 20) - 1;
  EXPECT_EQ(h.facade.getModelInformation("ignored", 7), "Model version: 19000   GPURAM: 4 Mb");
}

TEST(Facade, InitializeCreatesItsSettingsAndWritesTheBuildId) {
  Harness h;
  char buildId[16];
  std::memset(buildId, '#', sizeof(buildId));
  h.facade.initializeVarnetic("Qosh", buildId);
  // The id has 14 characters and a terminator, so it fills indexes 0 to 14 and index 15 keeps its
  // marker. Callers need at least 15 bytes.
  EXPECT_STREQ(buildId, "VN000Mac000000");
  EXPECT_EQ(buildId[15], '#');
  std::string value;
  EXPECT_TRUE(getFromPlist("Varnetic_tilessplit", value));
  EXPECT_EQ(value, "0");
  EXPECT_TRUE(getFromPlist("Varnetic_logging", value));
  EXPECT_EQ(value, "0");
  EXPECT_EQ(h.backend->assignedName, "Qosh");
}

TEST(Facade, ModelHandlingGoesToTheBackend) {
  Harness h;
  const char bytes[] = "model";
  EXPECT_FALSE(h.facade.modelLoaded());
  // The length 5 leaves out the array's terminating zero, so the recorded bytes compare equal to
  // the plain word.
  EXPECT_TRUE(h.facade.loadModel(bytes, 5, "", ""));
  EXPECT_TRUE(h.facade.modelLoaded());
  EXPECT_EQ(std::string(h.backend->loadedBytes.begin(), h.backend->loadedBytes.end()), "model");
  h.facade.deallocate();
  h.facade.deallocateModel();
  // deallocate and deallocateModel both end in the same backend counter, one step each.
  EXPECT_EQ(h.backend->deallocations, 2);
  h.facade.invalidateCache();
  EXPECT_EQ(h.backend->invalidations, 1);
  EXPECT_STREQ(h.facade.getDeviceNameByIndex(0), "Fake - Device");
  EXPECT_EQ(h.facade.getDeviceNameByIndex(1), nullptr);
}

TEST(Facade, SingleRunsReturnTheBackendOutput) {
  Harness h;
  // Six floats are 2 x 1 pixels with 3 channels; the fake hands the input back, so the output can
  // be compared with it.
  std::vector<float> image = {1, 2, 3, 4, 5, 6};
  float* out = h.facade.predictFloat(image.data(), 2, 1, 3, false, false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<float>(out, out + 6), image);
  EXPECT_EQ(h.backend->invalidations, 0);
  // Only the last argument differs from the call above, and it alone causes the invalidation.
  h.facade.predictFloat(image.data(), 2, 1, 3, false, true);
  EXPECT_EQ(h.backend->invalidations, 1);
  const image_template<float> result =
      h.facade.predictImageFloat(image_template<float>(2, 1, 3, image.data()), false, true);
  EXPECT_EQ(result.shape(), "(2, 1, 3)");
  EXPECT_EQ(h.facade.predict2InputsFloat(image.data(), image.data(), 2, 1, 3)[5], 6.0f);
  EXPECT_EQ(h.facade.predict3InputsFloat(image_template<float>(2, 1, 3, image.data()),
                                         image_template<float>(2, 1, 3, image.data()),
                                         image_template<float>(2, 1, 3, image.data()))[0],
            1.0f);
  bool done = false;
  EXPECT_NE(h.facade.predictFloatAsync(image.data(), 2, 1, 3, done), nullptr);
  // The flag is already true when the call returns, so no waiting is needed here.
  EXPECT_TRUE(done);
  unsigned char* bytes = h.facade.predict(image.data(), 2, 1, 3, false);
  ASSERT_NE(bytes, nullptr);
  // The byte result belongs to the caller and came from an array allocation, hence delete[]. The
  // float results above are not freed by the test.
  delete[] bytes;

  // From here on runs fail: the calls returning pointers give null, and the image variant gives an
  // empty 0 x 0 x 0 image.
  h.backend->failRun = true;
  EXPECT_EQ(h.facade.predictFloat(image.data(), 2, 1, 3, false, true), nullptr);
  EXPECT_EQ(
      h.facade.predictImageFloat(image_template<float>(2, 1, 3, image.data()), false, true).shape(),
      "(0, 0, 0)");
  EXPECT_EQ(h.facade.predict2InputsFloat(image.data(), image.data(), 2, 1, 3), nullptr);
  EXPECT_EQ(h.facade.predict3InputsFloat(image_template<float>(2, 1, 3, image.data()),
                                         image_template<float>(2, 1, 3, image.data()),
                                         image_template<float>(2, 1, 3, image.data())),
            nullptr);
}

TEST(Facade, WithoutBackendEveryOperationIsHarmlessAndNamesTheMissingBackend) {
  Varnetic facade(0, "Qosh", MODEL_SYSTEM_NONE);
  std::vector<float> image(6, 1.0f);
  EXPECT_FALSE(facade.loadModel("x", 1, "", ""));
  EXPECT_FALSE(facade.modelLoaded());
  facade.deallocate();
  facade.deallocateModel();
  facade.invalidateCache();
  EXPECT_EQ(facade.predictFloat(image.data(), 2, 1, 3, false, true), nullptr);
  EXPECT_EQ(
      facade.predictImageFloat(image_template<float>(2, 1, 3, image.data()), false, true).data,
      nullptr);
  EXPECT_EQ(facade.predict2InputsFloat(image.data(), image.data(), 2, 1, 3), nullptr);
  // Starts as true so that the false afterwards proves the call wrote the flag. The text and count
  // below are preset for the same reason.
  bool done = true;
  EXPECT_EQ(facade.predictFloatAsync(image.data(), 2, 1, 3, done), nullptr);
  EXPECT_FALSE(done);
  EXPECT_EQ(facade.predict(image.data(), 2, 1, 3, false), nullptr);
  char out[32] = "unchanged";
  int count = 5;
  facade.getNNEngineInformation("Qosh", out, &count);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(facade.getDeviceName(&count), "");
  EXPECT_EQ(facade.getDeviceNameByIndex(0), nullptr);
  EXPECT_EQ(facade.getModelInformation(nullptr, 0), "");
  char buildId[15];
  // Capturing has to start before the call, since the message goes to standard output and not into
  // the error text.
  testing::internal::CaptureStdout();
  facade.initializeVarnetic("Qosh", buildId);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Varnetic::initializeVarnetic - modelLogicNotInitialized!\n");
  EXPECT_STREQ(buildId, "VN000Mac000000");
  // The message is given once, not once per call.
  EXPECT_EQ(facade.getErrorText(0), "VarneticClass: modelLogic is null!");
  EXPECT_EQ(facade.getErrorText(0), "");
  // Reading emptied the text, so a further call without a backend must set the message again.
  facade.deallocate();
  EXPECT_EQ(facade.getErrorText(0), "VarneticClass: modelLogic is null!");
}

TEST(Facade, VarneticExceptionText) {
  EXPECT_STREQ(VarneticException().what(), "Varnetic exception: No multithreading allowed!!!");
  // Binding to a const reference keeps the temporary alive until the end of the test. Calling
  // what() through the base type proves that it is overridden and not merely hidden.
  const std::exception& base = VarneticException();
  EXPECT_STREQ(base.what(), "Varnetic exception: No multithreading allowed!!!");
}

TEST(Facade, OpenCLSystemCreatesTheBackendOnARealDevice) {
  // The log is global, so text from earlier tests is removed first.
  oclErrorLog.clear();
  {
    // The inner scope destroys the facade before the global prefixes are set back below, so its
    // destructor cannot run after that reset.
    Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
    EXPECT_EQ(zvlErrorCallback, &collectErrorMessage);
    const char* name = facade.getDeviceNameByIndex(0);
    ASSERT_NE(name, nullptr);
    // Room for the 999 characters the facade writes at most, plus the terminator.
    char out[1000];
    int count = 0;
    facade.getNNEngineInformation("Qosh", out, &count);
    EXPECT_GE(count, 1);
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the device name.
    EXPECT_EQ(std::string(out).rfind(name, 0), 0u);
    EXPECT_NE(std::string(out).find("\nMemory needed: 0 Mb"), std::string::npos);
    EXPECT_FALSE(facade.modelLoaded());
    EXPECT_EQ(facade.getModelInformation(nullptr, 0), "Model version: 0   GPURAM: 0 Mb");
    EXPECT_EQ(facade.getErrorText(0), "");
  }
  oclErrorPrefix = "GPU ";
  currentPrefix.clear();
}

}  // namespace
