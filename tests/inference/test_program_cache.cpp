// Program build of a model and the compiled-program cache in the temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "NNInference/Diagnostics.h"
#include "NNInference/NNModel.h"
#include "platform/Paths.h"
#include "support/ModelStreamWriter.h"
#include "support/OpenCLTestContext.h"
#include "support/TestFolders.h"

using zvtest::ModelStreamWriter;

namespace {

int countOccurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
    ++count;
  return count;
}

class ProgramCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cl.ok()); }

  // A loaded two-layer model that logs to the test's temporary folder.
  std::unique_ptr<NNModel> loadedModel(const std::string& code = "relu") {
    auto model = std::make_unique<NNModel>([this](std::string text) { errors.push_back(text); });
    model->logFileName = kVarneticLogFile;
    ModelStreamWriter writer(5);
    writer.addPlain(code, {writer.addInput()});
    std::istringstream stream(writer.bytes());
    EXPECT_TRUE(model->loadModelFromStream(cl.context, cl.device, stream));
    model->setInputsSizes({{8, 4, 3}});
    return model;
  }

  std::string log() const { return zvtest::readFile(zvtest::testTempFolder() + kVarneticLogFile); }

  // The one cache file of the test's temporary folder.
  std::string cacheFile() const {
    const std::string prefix = "varnetic_";
    std::string found;
    for (const std::string& name : listFolder())
      if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
        found = zvtest::testTempFolder() + name;
    return found;
  }

  static std::vector<std::string> listFolder();

  zvtest::OpenCLTestContext cl;
  std::vector<std::string> errors;
};

}  // namespace

#include <dirent.h>

std::vector<std::string> ProgramCacheTest::listFolder() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(zvtest::testTempFolder().c_str())) {
    while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

namespace {

TEST(ProgramCacheName, DeviceNameBytesOtherThanLettersAndDigitsBecomeUnderscores) {
  const std::string name = programCacheFileName("Foo Bar(R) x86-64 9", "text");
  EXPECT_EQ(name, temporaryFolder() + "varnetic_Foo_Bar_R__x86_64_9_" +
                      std::to_string(programTextHash("text")) + ".tmp");
  EXPECT_EQ(programTextHash("text"), programTextHash(std::string("text")));
  EXPECT_NE(programTextHash("text"), programTextHash("texT"));
  EXPECT_NE(programCacheFileName("dev", "a"), programCacheFileName("dev", "b"));
}

TEST_F(ProgramCacheTest, SecondCompilationOfTheSameTextReadsTheCacheFile) {
  auto first = loadedModel();
  ASSERT_TRUE(first->calculateImageSizes(cl.context, cl.device, 3));
  const std::string file = cacheFile();
  ASSERT_FALSE(file.empty());
  EXPECT_GT(zvtest::readFile(file).size(), 0u);
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 1);
  EXPECT_EQ(countOccurrences(log(), "clBuildProgram: 0"), 1);
  EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary"), 0);

  auto second = loadedModel();
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource"), 1);
  EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary: 0"), 1);
  EXPECT_NE(second->layers[1]->kernels[0], nullptr);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);

  // Another input size is another text, hence another file.
  second->setInputsSizes({{5, 5, 3}});
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 1);  // relu has no size macros
}

TEST_F(ProgramCacheTest, SourceBuildsUseExactlyTheBuildOptions) {
  auto model = loadedModel();
  ASSERT_TRUE(model->calculateImageSizes(cl.context, cl.device, 3));
  size_t size = 0;
  ASSERT_EQ(
      clGetProgramBuildInfo(model->program, cl.device, CL_PROGRAM_BUILD_OPTIONS, 0, nullptr, &size),
      CL_SUCCESS);
  std::string options(size, '\0');
  clGetProgramBuildInfo(model->program, cl.device, CL_PROGRAM_BUILD_OPTIONS, size, &options[0],
                        nullptr);
  // The runtime reports the options as it understood them (some translate the denormal flag).
  EXPECT_NE(options.find("-cl-no-signed-zeros -cl-unsafe-math-optimizations -cl-finite-math-only"),
            std::string::npos)
      << options;
  EXPECT_TRUE(options.find("-cl-denorms-are-zero") != std::string::npos ||
              options.find("denormal-fp-math=positive-zero") != std::string::npos)
      << options;
}

class DamagedCacheTest : public ProgramCacheTest,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(DamagedCacheTest, FallsBackToASourceBuildAndRewritesTheFile) {
  auto first = loadedModel();
  ASSERT_TRUE(first->calculateImageSizes(cl.context, cl.device, 3));
  const std::string file = cacheFile();
  const std::string good = zvtest::readFile(file);
  ASSERT_FALSE(good.empty());
  const std::string damaged = GetParam() == "empty"       ? std::string()
                              : GetParam() == "truncated" ? good.substr(0, good.size() / 2)
                                                          : std::string(4096, '\x5a');
  ASSERT_TRUE(zvtest::writeFile(file, damaged));

  auto second = loadedModel();
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 2);
  EXPECT_EQ(zvtest::readFile(file), good);
  EXPECT_NE(second->layers[1]->kernels[0], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedCacheTest,
                         ::testing::Values("empty", "truncated", "foreign"));

TEST_F(ProgramCacheTest, CacheFileWithoutItsChecksumIsRebuilt) {
  auto first = loadedModel();
  ASSERT_TRUE(first->calculateImageSizes(cl.context, cl.device, 3));
  const std::string file = cacheFile();
  ASSERT_TRUE(zvtest::fileExists(file + ".sum"));
  ASSERT_EQ(std::remove((file + ".sum").c_str()), 0);
  auto second = loadedModel();
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 2);
  EXPECT_TRUE(zvtest::fileExists(file + ".sum"));
}

TEST_F(ProgramCacheTest, CacheSwitchedOffAlwaysBuildsFromSource) {
  auto first = loadedModel();
  ASSERT_TRUE(first->calculateImageSizes(cl.context, cl.device, 3));
  auto second = loadedModel();
  second->useProgramCache = false;
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 2);
  EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary"), 0);
}

TEST_F(ProgramCacheTest, UnwritableCacheFolderStillSucceeds) {
  const std::string missing = zvtest::testTempFolder() + "no/such/folder/";
  setenv(kTempFolderEnv, missing.c_str(), 1);
  auto model = loadedModel();
  model->logFileName.clear();
  const bool ok = model->calculateImageSizes(cl.context, cl.device, 3);
  setenv(kTempFolderEnv, zvtest::testTempFolder().c_str(), 1);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramCacheTest, BuildFailureSendsTheBuildLogAndFails) {
  NNModel model([this](std::string text) { errors.push_back(text); });
  EXPECT_FALSE(model.createProgram("__kernel void broken( { }", cl.context, cl.device));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_GT(errors[0].size(), 2u);
  EXPECT_TRUE(cacheFile().empty());
}

TEST_F(ProgramCacheTest, NoLayersIsRefused) {
  NNModel model([this](std::string text) { errors.push_back(text); });
  EXPECT_FALSE(model.compileKernels(cl.context, cl.device, false));
  EXPECT_EQ(errors, std::vector<std::string>{"NNInference: No layers found!\n"});
}

TEST_F(ProgramCacheTest, LayersWithTheSameSourceGetKernelsOfTheirOwnNames) {
  NNModel model([this](std::string text) { errors.push_back(text); });
  ModelStreamWriter writer(5);
  const int in = writer.addInput();
  writer.addPlain("relu", {writer.addPlain("relu", {in})});
  std::istringstream stream(writer.bytes());
  ASSERT_TRUE(model.loadModelFromStream(cl.context, cl.device, stream));
  model.setInputsSizes({{4, 4, 3}});
  ASSERT_TRUE(model.calculateImageSizes(cl.context, cl.device, 3));
  char name[64] = {};
  clGetKernelInfo(model.layers[2]->kernels[0], CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name,
                  nullptr);
  EXPECT_STREQ(name, "kernel2");
}

}  // namespace
