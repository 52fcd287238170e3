// Program build of a model and the compiled-program cache in the temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NNInference/Diagnostics.h"
#include "NNInference/NNModel.h"
#include "NNInference/ProgramCompileProgress.h"
#include "platform/Paths.h"
#include "support/ModelStreamWriter.h"
#include "support/ModelTestRun.h"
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

// What lies at a cache file's path on a later start. Damaged files come with a "<file>.sum"
// that matches their damaged bytes (length and hash), as a file damaged before a companion was
// written would: nothing but the file's own content may decide whether it reaches the runtime.
struct CacheDamage {
  const char* name;
  enum Kind { bytes, folder, fifo } kind;
  // For bytes: the damaged content made from the good one.
  std::string (*damage)(const std::string& good);
};

void PrintTo(const CacheDamage& c, std::ostream* os) { *os << c.name; }

std::string flipped(std::string text, size_t from, size_t count) {
  for (size_t i = from; i < from + count && i < text.size(); ++i) text[i] = char(text[i] ^ 0x5a);
  return text;
}

const CacheDamage kCacheDamages[] = {
    {"TruncatedToHalf", CacheDamage::bytes,
     [](const std::string& g) { return g.substr(0, g.size() / 2); }},
    {"TruncatedByOneByte", CacheDamage::bytes,
     [](const std::string& g) { return g.substr(0, g.size() - 1); }},
    {"HeaderDamaged", CacheDamage::bytes, [](const std::string& g) { return flipped(g, 0, 64); }},
    {"OneByteInTheMiddleChanged", CacheDamage::bytes,
     [](const std::string& g) { return flipped(g, g.size() / 2, 1); }},
    {"Empty", CacheDamage::bytes, [](const std::string&) { return std::string(); }},
    {"Foreign", CacheDamage::bytes, [](const std::string&) { return std::string(4096, '\x5a'); }},
    {"Folder", CacheDamage::folder, nullptr},
    {"Fifo", CacheDamage::fifo, nullptr},
};

class CacheDamageTest : public ProgramCacheTest,
                        public ::testing::WithParamInterface<CacheDamage> {};

// Each start with the damage in place builds from source, runs, and leaves a whole cache file
// wherever a file can be written; nothing crashes or waits.
TEST_P(CacheDamageTest, EveryStartBuildsFromSourceAndRuns) {
  const CacheDamage& damage = GetParam();
  auto first = loadedModel();
  ASSERT_TRUE(first->calculateImageSizes(cl.context, cl.device, 3));
  const std::string file = cacheFile();
  const std::string good = zvtest::readFile(file);
  ASSERT_FALSE(good.empty());
  first.reset();
  ASSERT_EQ(std::remove(file.c_str()), 0);
  std::remove((file + ".sum").c_str());
  if (damage.kind == CacheDamage::bytes) {
    const std::string bad = damage.damage(good);
    ASSERT_TRUE(zvtest::writeFile(file, bad));
    ASSERT_TRUE(zvtest::writeFile(file + ".sum", std::to_string(bad.size()) + " " +
                                                     std::to_string(programTextHash(bad)) + "\n"));
  } else if (damage.kind == CacheDamage::folder) {
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  } else {
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  }

  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto model = loadedModel();
    // A start that waits on the path is released after a while (a writer opens the FIFO and
    // closes it), so that the test fails instead of hanging.
    auto sizing = std::async(std::launch::async,
                             [&] { return model->calculateImageSizes(cl.context, cl.device, 3); });
    if (sizing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the start waits on the cache path";
      for (int i = 0;
           i < 60 && sizing.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready;
           ++i) {
        const int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK);  // a writer, then end of file
        if (fd >= 0) ::close(fd);
      }
    }
    ASSERT_TRUE(sizing.get()) << ::testing::PrintToString(errors);
    EXPECT_NE(model->layers[1]->kernels[0], nullptr);
  }
  // One source build for the first start, one for each start that met the damage, unless a
  // start replaced the damage by a whole file (then the third start reads it).
  const int sourceBuilds = countOccurrences(log(), "createProgramWithSource: 0");
  if (damage.kind == CacheDamage::folder) {
    EXPECT_EQ(sourceBuilds, 3);
    struct stat info;
    EXPECT_TRUE(::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
  } else {
    EXPECT_EQ(sourceBuilds, 2);
    EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary: 0"), 1);
    struct stat info;
    EXPECT_TRUE(::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode));
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, CacheDamageTest, ::testing::ValuesIn(kCacheDamages),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Files of the earlier format (the bare binaries, their length and hash in "<file>.sum") are
// rebuilt once, and the companion goes.
TEST_F(ProgramCacheTest, CacheFileOfTheEarlierFormatIsRebuiltAndItsCompanionRemoved) {
  auto first = loadedModel();
  ASSERT_TRUE(first->calculateImageSizes(cl.context, cl.device, 3));
  const std::string file = cacheFile();
  const std::string good = zvtest::readFile(file);
  ASSERT_GT(good.size(), 24u);
  EXPECT_FALSE(zvtest::fileExists(file + ".sum"));
  const std::string bare = good.substr(24);
  ASSERT_TRUE(zvtest::writeFile(file, bare));
  ASSERT_TRUE(zvtest::writeFile(file + ".sum", std::to_string(bare.size()) + " " +
                                                   std::to_string(programTextHash(bare)) + "\n"));
  auto second = loadedModel();
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 2);
  EXPECT_EQ(zvtest::readFile(file), good);
  EXPECT_FALSE(zvtest::fileExists(file + ".sum"));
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

// ---------------------------------------------------------------------------------------------
// A program build started ahead of the sizing (NNModel::startProgramBuild).

namespace {

// input -> 3x3 convolution 3 -> 4 (relu) -> 1x1 convolution 4 -> 2: sizes are literal in its
// text, so each input size is a program of its own.
std::string convolutionModel() {
  ModelStreamWriter writer(5);
  zvtest::ConvolutionParams first;
  first.activation = "relu";
  first.filterWidth = first.filterHeight = 3;
  first.inputChannels = 3;
  first.outputChannels = 4;
  for (int i = 0; i < 3 * 3 * 3 * 4; ++i)
    first.weights.push_back(0.05f * static_cast<float>(i % 7) - 0.1f);
  first.bias = {0.1f, -0.2f, 0.05f, 0.0f};
  zvtest::ConvolutionParams second;
  second.inputChannels = 4;
  second.outputChannels = 2;
  second.weights = {0.5f, -0.25f, 0.125f, 1.0f, -1.0f, 0.75f, 0.2f, 0.3f};
  second.bias = {0.01f, 0.02f};
  const int in = writer.addInput(3);
  writer.outputLayers = {
      writer.addConvolution("co2d", writer.addConvolution("co2d", in, first), second)};
  return writer.bytes();
}

std::vector<float> rampInput(int width, int height) {
  std::vector<float> input(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>((i * 37) % 101) / 100.0f;
  return input;
}

}  // namespace

TEST_F(ProgramCacheTest, StartedBuildIsTakenByTheSizingForItsSize) {
  auto model = loadedModel();
  ASSERT_TRUE(model->startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  EXPECT_FALSE(model->buffersAllocated);  // planned only: the sizing below still runs
  EXPECT_TRUE(model->hasProgramBuild());
  ASSERT_TRUE(model->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_FALSE(model->hasProgramBuild());  // taken, not built a second time
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 1);
  EXPECT_EQ(countOccurrences(log(), "clBuildProgram: 0"), 1);
  EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary"), 0);
  EXPECT_FALSE(cacheFile().empty());
  EXPECT_NE(model->layers[1]->kernels[0], nullptr);
  EXPECT_TRUE(model->buffersAllocated);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

TEST_F(ProgramCacheTest, SecondStartReadsTheCacheFileAndBuildsNothingFromSource) {
  auto first = loadedModel();
  ASSERT_TRUE(first->startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  ASSERT_TRUE(first->calculateImageSizes(cl.context, cl.device, 3));
  const std::string cached = zvtest::readFile(cacheFile());
  ASSERT_FALSE(cached.empty());

  auto second = loadedModel();
  ASSERT_TRUE(second->startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_FALSE(second->hasProgramBuild());
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource"), 1);
  EXPECT_EQ(countOccurrences(log(), "clBuildProgram"), 1);
  EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary: 0"), 1);
  EXPECT_EQ(zvtest::readFile(cacheFile()), cached);
  EXPECT_NE(second->layers[1]->kernels[0], nullptr);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

TEST_P(DamagedCacheTest, StartedBuildRebuildsADamagedFileAndRewritesIt) {
  auto first = loadedModel();
  ASSERT_TRUE(first->calculateImageSizes(cl.context, cl.device, 3));
  const std::string file = cacheFile();
  const std::string good = zvtest::readFile(file);
  ASSERT_FALSE(good.empty());
  ASSERT_TRUE(zvtest::writeFile(file, GetParam() == "empty"       ? std::string()
                                      : GetParam() == "truncated" ? good.substr(0, good.size() / 2)
                                                                  : std::string(4096, '\x5a')));

  auto second = loadedModel();
  ASSERT_TRUE(second->startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_FALSE(second->hasProgramBuild());
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 2);
  EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary"), 0);
  EXPECT_EQ(zvtest::readFile(file), good);
  EXPECT_NE(second->layers[1]->kernels[0], nullptr);
}

TEST_F(ProgramCacheTest, StartedBuildForAnotherSizeWaitsForItsOwnSizing) {
  zvtest::ModelTestRun run(cl);
  run.model.logFileName = kVarneticLogFile;
  ASSERT_TRUE(run.load(convolutionModel()));
  ASSERT_TRUE(run.model.startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  // Another size is another text: built on the spot, the started build stays for its size.
  ASSERT_TRUE(run.size(5, 5)) << ::testing::PrintToString(run.errors);
  EXPECT_EQ(run.model.images.back()->width, 5);
  EXPECT_TRUE(run.model.hasProgramBuild());
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 1);
  ASSERT_TRUE(run.size(8, 4)) << ::testing::PrintToString(run.errors);
  EXPECT_FALSE(run.model.hasProgramBuild());
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), 2);
  EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary"), 0);
  ASSERT_TRUE(run.run({rampInput(8, 4)})) << ::testing::PrintToString(run.errors);
  EXPECT_EQ(run.output(static_cast<int>(run.model.layers.size()) - 1).size(), 8u * 4u * 2u);
}

TEST_F(ProgramCacheTest, StartedBuildGivesTheSameOutputBytesAsABuildOnTheSpot) {
  const std::vector<float> input = rampInput(13, 7);
  zvtest::ModelTestRun started(cl);
  ASSERT_TRUE(started.load(convolutionModel()));
  ASSERT_TRUE(started.model.startProgramBuild(cl.context, cl.device, {{13, 7, 3}}, 3));
  ASSERT_TRUE(started.size(13, 7)) << ::testing::PrintToString(started.errors);
  ASSERT_FALSE(started.model.hasProgramBuild());
  ASSERT_TRUE(started.run({input}));
  const int last = static_cast<int>(started.model.layers.size()) - 1;
  const std::vector<float> fromStarted = started.output(last);

  zvtest::ModelTestRun onTheSpot(cl);
  onTheSpot.model.useProgramCache = false;  // a source build of its own, not the started one's
  ASSERT_TRUE(onTheSpot.load(convolutionModel()));
  ASSERT_TRUE(onTheSpot.size(13, 7)) << ::testing::PrintToString(onTheSpot.errors);
  ASSERT_TRUE(onTheSpot.run({input}));
  const std::vector<float> fromSpot = onTheSpot.output(last);

  ASSERT_EQ(fromStarted.size(), 13u * 7u * 2u);
  ASSERT_EQ(fromSpot.size(), fromStarted.size());
  EXPECT_EQ(std::memcmp(fromStarted.data(), fromSpot.data(), fromSpot.size() * sizeof(float)), 0);
  float largest = 0.0f;
  for (float v : fromSpot) largest = std::max(largest, std::abs(v));
  EXPECT_GT(largest, 0.0f);  // a real result, not two empty buffers
}

TEST_F(ProgramCacheTest, UnloadWaitsForAStartedBuild) {
  auto model = loadedModel();
  ASSERT_TRUE(model->startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  model->unload();
  EXPECT_FALSE(model->hasProgramBuild());
  // The build finished before unload returned: its cache file is in place, nothing half-written.
  const std::string file = cacheFile();
  ASSERT_FALSE(file.empty());
  for (const std::string& name : listFolder())
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  EXPECT_EQ(model->program, nullptr);
  auto second = loadedModel();
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary: 0"), 1);
}

// The id of a process that has ended (a child that exited and was reaped).
long endedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(ProgramCacheTest, AWriteRemovesTheFilesOfKilledWritersAndNothingElse) {
  const std::string folder = zvtest::testTempFolder();
  const std::string ended = std::to_string(endedProcessId());
  const std::string alive = std::to_string(::getpid());
  const std::string cache = "varnetic_Some_Device_123.tmp";
  enum Kind { file, oldFile, subfolder, link };
  struct Case {
    std::string name;
    Kind kind;
    bool removed;
  };
  const std::vector<Case> cases = {
      {cache + "." + ended + ".0.part", file, true},        // its writer was killed
      {cache + "." + ended + ".17.part", file, true},       // another thread of it
      {cache + "." + alive + ".5.part", oldFile, true},     // the id has a new owner since
      {cache + "." + alive + ".6.part", file, false},       // a writer at work
      {cache + "." + ended + ".1.part", subfolder, false},  // not a writer's file
      {cache + "." + ended + ".2.part", link, false},
      {"notes.tmp." + ended + ".0.part", file, false},  // someone else's names
      {cache + "." + ended + ".0.part.keep", file, false},
      {cache + ".x" + ended + ".0.part", file, false},
      {"varnetic_a.bin." + ended + ".0.part", file, false},
      {cache, oldFile, false},  // another model's cache file
  };
  const timespec twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  for (const Case& c : cases) {
    const std::string path = folder + c.name;
    if (c.kind == subfolder) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else if (c.kind == link) {
      ASSERT_EQ(::symlink("elsewhere", path.c_str()), 0);
    } else {
      ASSERT_TRUE(zvtest::writeFile(path, "half a program"));
      if (c.kind == oldFile) {
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), twoHoursAgo, 0), 0);
      }
    }
  }

  auto model = loadedModel();
  ASSERT_TRUE(model->calculateImageSizes(cl.context, cl.device, 3));
  int written = 0;  // the build's own cache file
  for (const std::string& name : listFolder())
    if (name.rfind("varnetic_", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0 && name != cache)
      ++written;
  ASSERT_EQ(written, 1);
  for (const Case& c : cases) {
    struct stat info;
    EXPECT_EQ(::lstat((folder + c.name).c_str(), &info) != 0, c.removed) << c.name;
  }
}

TEST_F(ProgramCacheTest, ModelWithoutKernelTextStartsNoBuild) {
  NNModel model([this](std::string text) { errors.push_back(text); });
  ModelStreamWriter writer(5);
  // "avg2" with strides 3 has no kernel text: the plan cannot give a program text.
  writer.addPooling("avg2", writer.addInput(), 3, 2);
  std::istringstream stream(writer.bytes());
  ASSERT_TRUE(model.loadModelFromStream(cl.context, cl.device, stream));
  EXPECT_FALSE(model.startProgramBuild(cl.context, cl.device, {{12, 12, 3}}, 3));
  model.setInputsSizes({{12, 12, 3}});
  EXPECT_FALSE(model.calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_FALSE(errors.empty());
}

// ---------------------------------------------------------------------------------------------
// Programs compiled at installation (NNModel::installedProgramFolder), read when the user's own
// cache has no file for the text.

namespace {

struct InstalledCase {
  const char* name;
  bool started;  // through a build started ahead of the sizing, else the sizing's own build
  bool damaged;  // one byte of the installed file changed
};

void PrintTo(const InstalledCase& c, std::ostream* os) { *os << c.name; }

const InstalledCase kInstalledCases[] = {
    {"Sizing", false, false},
    {"StartedBuild", true, false},
    {"SizingDamaged", false, true},
    {"StartedBuildDamaged", true, true},
};

class InstalledProgramTest : public ProgramCacheTest,
                             public ::testing::WithParamInterface<InstalledCase> {};

// An intact installed program is read and nothing is compiled or written; a damaged one is left
// as it is and the program is built from source into the user's cache.
TEST_P(InstalledProgramTest, IsReadInsteadOfASourceBuildAndNeverWritten) {
  const InstalledCase& c = GetParam();
  // The installation: a program compiled once, moved from the user's cache to the folder.
  auto installer = loadedModel();
  ASSERT_TRUE(installer->calculateImageSizes(cl.context, cl.device, 3));
  const std::string compiled = cacheFile();
  std::string bytes = zvtest::readFile(compiled);
  ASSERT_FALSE(bytes.empty());
  if (c.damaged) bytes = flipped(bytes, bytes.size() / 2, 1);
  const std::string folder = zvtest::testFolder() + "/installed/";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string installed = folder + compiled.substr(compiled.rfind('/') + 1);
  ASSERT_TRUE(zvtest::writeFile(installed, bytes));
  ASSERT_EQ(std::remove(compiled.c_str()), 0);

  auto model = loadedModel();
  model->installedProgramFolder = folder;
  if (c.started) {
    ASSERT_TRUE(model->startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  }
  ASSERT_TRUE(model->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_FALSE(model->hasProgramBuild());
  EXPECT_EQ(countOccurrences(log(), "createProgramWithSource: 0"), c.damaged ? 2 : 1);
  EXPECT_EQ(countOccurrences(log(), "createProgramWithBinary: 0"), c.damaged ? 0 : 1);
  EXPECT_EQ(cacheFile().empty(), !c.damaged);
  EXPECT_EQ(zvtest::readFile(installed), bytes);
  EXPECT_NE(model->layers[1]->kernels[0], nullptr);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

INSTANTIATE_TEST_SUITE_P(Installed, InstalledProgramTest, ::testing::ValuesIn(kInstalledCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace

// ---------------------------------------------------------------------------------------------
// The record of compiles from source in progress (ProgramCompileProgress), which the progress
// window shows while a photograph waits for its programs.

namespace {

// The counts as (done, total), which the test framework compares and prints.
std::pair<int, int> counted(const ProgramCompileProgress& record) {
  const ProgramCompileProgress::Counts counts = record.counts();
  return {counts.done, counts.total};
}

using Counts = ProgramCompileProgress::Counts;

TEST(ProgramCompileProgress, CountsTheCompilesOfOneRoundUntilTheyHaveAllEnded) {
  ProgramCompileProgress record;
  EXPECT_EQ(counted(record), std::make_pair(0, 0));
  EXPECT_FALSE(record.counts().running());
  record.begin();
  record.begin();
  EXPECT_EQ(counted(record), std::make_pair(0, 2));
  record.end();
  EXPECT_EQ(counted(record), std::make_pair(1, 2));
  EXPECT_TRUE(record.counts().running());
  record.begin();  // begun while the round runs: the same round
  EXPECT_EQ(counted(record), std::make_pair(1, 3));
  record.end();
  record.end();
  EXPECT_EQ(counted(record), std::make_pair(3, 3));
  EXPECT_FALSE(record.counts().running());
  // The next compile starts a round of its own instead of counting on from the last one.
  record.begin();
  EXPECT_EQ(counted(record), std::make_pair(0, 1));
  record.end();
  record.end();  // one end too many changes nothing
  EXPECT_EQ(counted(record), std::make_pair(1, 1));
}

TEST(ProgramCompileProgress, ThreadsBeginningAndEndingAtOnceLoseNoCount) {
  ProgramCompileProgress record;
  record.begin();  // holds the round open while the threads count into it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&record] {
      for (int i = 0; i < 500; ++i) {
        record.begin();
        const Counts seen = record.counts();
        EXPECT_TRUE(seen.running() && seen.done <= seen.total);
        record.end();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counted(record), std::make_pair(4000, 4001));
  record.end();
  EXPECT_EQ(counted(record), std::make_pair(4001, 4001));
}

struct CountedCase {
  const char* name;
  bool started;  // through a build started ahead of the sizing, else the sizing's own build
  bool cached;   // the user's cache holds the program already
  int compiles;  // compiles from source the record counts
};

void PrintTo(const CountedCase& c, std::ostream* os) { *os << c.name; }

const CountedCase kCountedCases[] = {
    {"Sizing", false, false, 1},
    {"StartedBuild", true, false, 1},
    {"SizingCached", false, true, 0},
    {"StartedBuildCached", true, true, 0},
};

class CountedCompileTest : public ProgramCacheTest,
                           public ::testing::WithParamInterface<CountedCase> {};

// A program compiled from source is counted in the model's record, whichever thread builds it; a
// program read from the cache is no compile.
TEST_P(CountedCompileTest, OnlyCompilesFromSourceAreCounted) {
  const CountedCase& c = GetParam();
  if (c.cached) {
    auto earlier = loadedModel();
    earlier->compileProgress = nullptr;
    ASSERT_TRUE(earlier->calculateImageSizes(cl.context, cl.device, 3));
  }
  ProgramCompileProgress record;
  auto model = loadedModel();
  model->compileProgress = &record;
  if (c.started) {
    ASSERT_TRUE(model->startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  }
  ASSERT_TRUE(model->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(counted(record), std::make_pair(c.compiles, c.compiles));
  EXPECT_NE(model->layers[1]->kernels[0], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Counted, CountedCompileTest, ::testing::ValuesIn(kCountedCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Two networks' programs built at once (as a photograph's opening starts them) count in one
// round, and a failed compile counts as ended: the window never waits for it.
TEST_F(ProgramCacheTest, CompilesOfTwoModelsAndAFailedOneEndInTheRecord) {
  ProgramCompileProgress record;
  record.begin();  // a compile of a third program holds the round open meanwhile
  auto first = loadedModel("relu");
  auto second = loadedModel("elu ");
  first->compileProgress = second->compileProgress = &record;
  ASSERT_TRUE(first->startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  ASSERT_TRUE(second->startProgramBuild(cl.context, cl.device, {{8, 4, 3}}, 3));
  ASSERT_TRUE(first->calculateImageSizes(cl.context, cl.device, 3));
  ASSERT_TRUE(second->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(counted(record), std::make_pair(2, 3));
  record.end();
  EXPECT_FALSE(record.counts().running());

  NNModel broken([this](std::string text) { errors.push_back(text); });
  broken.compileProgress = &record;
  EXPECT_FALSE(broken.createProgram("__kernel void broken( { }", cl.context, cl.device));
  EXPECT_EQ(counted(record), std::make_pair(1, 1));
}

// Every model counts into the process's record unless told otherwise: that is the one the
// progress window reads.
TEST_F(ProgramCacheTest, ModelsCountIntoTheProcesssRecordByDefault) {
  auto model = loadedModel();
  EXPECT_EQ(model->compileProgress, &programCompileProgress());
  ASSERT_TRUE(model->calculateImageSizes(cl.context, cl.device, 3));
  EXPECT_EQ(counted(programCompileProgress()), std::make_pair(1, 1));
}

}  // namespace
