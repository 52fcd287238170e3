// Resource lookup beside the code image, exercised through two bundle-shaped fixtures: an
// application (executable) and a plug-in (shared object), each with its own Resources folder.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Resources.h"
#include "tests/platform/PlatformTestSupport.h"
#include "tests/platform/fixtures/ResourceProbe.h"

namespace {

namespace fs = std::filesystem;
using platformtest::runCommand;
using platformtest::shellQuote;

// Checks resource lookup in two ways: by running the host program and parsing the key=value report
// it prints, and by loading the plug-in into this process and calling it through its function
// table. Files of the same name differ between the bundles, so the text that comes back shows
// which one was searched. The plug-in fixtures share one handle and table per suite, fetched
// before the first test and dropped after the last.
const std::string kHostBundle = ZV_PROBE_HOST_BUNDLE;
const std::string kPluginBundle = ZV_PROBE_PLUGIN_BUNDLE;
// Built from the bundle strings above, which must stay defined first: strings at namespace scope
// are initialised in the order of their definitions.
const std::string kHostExecutable = kHostBundle + "/Contents/MacOS/HostProbe";
const std::string kPluginImage = kPluginBundle + "/Contents/MacOS/PluginProbe";

std::map<std::string, std::string> parseReport(const std::string& output) {
  std::map<std::string, std::string> report;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Splitting at the first '=' keeps later ones in the value: "a=b=c" gives "a" the value "b=c".
    // Lines without '=' are skipped, and a repeated key keeps its last value.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return report;
}

// Expected paths are resolved like this because the probes report resolved ones. A path that
// cannot be resolved is returned unchanged, so the comparison that uses it shows the path in its
// failure.
std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The host gets the plug-in's path as its argument and reports on both; keys of the plug-in start
// with "plugin.". A key missing from the report makes at() throw, which fails the test.
TEST(ResourceBundles, ApplicationAndPluginEachFindTheirOwnResources) {
  std::string output;
  ASSERT_EQ(runCommand(shellQuote(kHostExecutable) + " " + shellQuote(kPluginImage), output), 0)
      << output;
  const auto report = parseReport(output);

  EXPECT_EQ(report.at("exec"), realPath(kHostExecutable));
  EXPECT_EQ(report.at("probe"), "host bundle probe");
  EXPECT_EQ(report.at("buffer"), "host bundle probe");
  EXPECT_EQ(report.at("libpath"), realPath(kHostBundle) + "/Contents/Resources/probe.txt");
  EXPECT_EQ(report.at("other"), "no");

  EXPECT_EQ(report.at("plugin.exec"), realPath(kPluginImage));
  EXPECT_EQ(report.at("plugin.probe"), "plugin bundle probe");
  EXPECT_EQ(report.at("plugin.buffer"), "plugin bundle probe");
  EXPECT_EQ(report.at("plugin.libpath"), realPath(kPluginBundle) + "/Contents/Resources/probe.txt");
  EXPECT_EQ(report.at("plugin.other"), "yes");
  EXPECT_EQ(report.at("plugin.samelocator"), "no");
}

// However the application is started, its resources are found beside its executable file.
struct LaunchCase {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture and get the scratch folder as an
  // argument. They run inside the test body, when that folder is known, not when the cases are
  // listed.
  std::string (*command)(const std::string& scratch);
};

class ApplicationLaunchTest : public platformtest::PlatformTest,
                              public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(ApplicationLaunchTest, FindsTheApplicationsResources) {
  const std::string scratch = zvtest::testFolder();
  std::string output;
  ASSERT_EQ(runCommand(GetParam().command(scratch), output), 0) << output;
  const auto report = parseReport(output);
  EXPECT_EQ(report.at("probe"), "host bundle probe");
  EXPECT_EQ(report.at("exec"), realPath(kHostExecutable));
}

INSTANTIATE_TEST_SUITE_P(
    Launches, ApplicationLaunchTest,
    ::testing::Values(
        LaunchCase{"absolute_path", [](const std::string&) { return shellQuote(kHostExecutable); }},
        LaunchCase{"bare_name_through_PATH",
                   [](const std::string& scratch) {
                     // Changing to the scratch folder ensures that the program is found through
                     // PATH and not through the working folder. The assignment holds for this one
                     // command.
                     return "cd " + shellQuote(scratch) +
                            " && PATH=" + shellQuote(kHostBundle + "/Contents/MacOS") +
                            ":/usr/bin:/bin HostProbe";
                   }},
        LaunchCase{"relative_path",
                   [](const std::string&) {
                     return "cd " + shellQuote(kHostBundle + "/Contents") + " && ./MacOS/HostProbe";
                   }},
        LaunchCase{"symbolic_link_elsewhere",
                   [](const std::string& scratch) {
                     // The link has another name and lies in a folder without resources beside it,
                     // so lookup succeeds only if it starts from the link's target.
                     const std::string link = scratch + "/bin/zorvelline";
                     fs::create_directories(scratch + "/bin");
                     fs::create_symlink(kHostExecutable, link);
                     return "cd / && " + shellQuote(link);
                   }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The plug-in loaded into this process: its functions, called here, behave as its own code's.
class PluginResourcesTest : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture. RTLD_NOW makes unresolved functions fail here
  // instead of at a later call, and RTLD_LOCAL keeps the plug-in's symbols out of the lookup for
  // libraries loaded later.
  static void SetUpTestSuite() {
    handle_ = dlopen(kPluginImage.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto entry = reinterpret_cast<ResourceProbeEntry>(dlsym(handle_, kResourceProbeSymbol));
    ASSERT_NE(entry, nullptr);
    api_ = entry();
  }
  // The handle is null when loading failed, and is then not closed. Clearing both pointers keeps
  // the next suite from using an unloaded image.
  static void TearDownTestSuite() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    api_ = nullptr;
  }
  // A failed assertion in the suite's set-up leaves the table null; stopping here keeps the test
  // body from calling through it.
  void SetUp() override { ASSERT_NE(api_, nullptr); }

  static void* handle_;
  static const ResourceProbeApi* api_;
};

void* PluginResourcesTest::handle_ = nullptr;
const ResourceProbeApi* PluginResourcesTest::api_ = nullptr;

struct FoundCase {
  const char* name;
  const char* type;
  std::string contents;
};

class PluginFoundTest : public PluginResourcesTest,
                        public ::testing::WithParamInterface<FoundCase> {};

TEST_P(PluginFoundTest, BothFormsReadTheWholeFile) {
  const FoundCase& c = GetParam();
  unsigned char* data = nullptr;
  // A size that no fixture file has, so the empty file must really set it to 0.
  unsigned long size = 12345;
  api_->loadBuffer(c.name, c.type, data, size);
  ASSERT_NE(data, nullptr) << "a resource that exists gives an array, even an empty one";
  EXPECT_EQ(size, c.contents.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), c.contents);
  // The array goes back through the plug-in's own function, so it is released by the image that
  // handed it out.
  api_->releaseBuffer(data);

  const std::vector<unsigned char> bytes = api_->loadVector(c.name, c.type);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.contents);

  const char* path = api_->libPath(c.name, c.type);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(zvtest::readFile(path), c.contents);
  EXPECT_EQ(fs::path(path).parent_path(),
            fs::path(realPath(kPluginBundle + "/Contents/Resources")));
}

// "model.v2" with "cnn" and "model" with "v2.cnn" both name model.v2.cnn, so the split between
// name and type does not matter. An empty type adds no dot.
INSTANTIATE_TEST_SUITE_P(Resources, PluginFoundTest,
                         ::testing::Values(FoundCase{"probe", "txt", "plugin bundle probe"},
                                           FoundCase{"pluginonly", "txt",
                                                     "only in the plugin bundle"},
                                           FoundCase{"model.v2", "cnn", "plugin model v2"},
                                           FoundCase{"model", "v2.cnn", "plugin model v2"},
                                           FoundCase{"noextension", "", "plugin without extension"},
                                           FoundCase{"empty", "bin", ""}));

struct MissingCase {
  // Kept apart from the name, which can be null or hold characters that a test name must not
  // contain.
  const char* label;
  const char* name;
  const char* type;
};

class PluginMissingTest : public PluginResourcesTest,
                          public ::testing::WithParamInterface<MissingCase> {};

TEST_P(PluginMissingTest, NothingReadLeavesTheOutArgumentsAsTheyWere) {
  const MissingCase& c = GetParam();
  // The address of a local array is neither null nor a possible new array, so any write to the
  // pointer shows. Nothing is allocated, hence nothing is released.
  unsigned char sentinel[1] = {0};
  unsigned char* data = sentinel;
  unsigned long size = 4242;
  api_->loadBuffer(c.name, c.type, data, size);
  EXPECT_EQ(data, sentinel);
  EXPECT_EQ(size, 4242u);
  EXPECT_TRUE(api_->loadVector(c.name, c.type).empty());
}

// The "path_in_name" case points from Resources to the plug-in's own image, a file that does
// exist: getting nothing means the path was refused, not that the file was missing. "TXT" shows
// that upper and lower case count.
INSTANTIATE_TEST_SUITE_P(Resources, PluginMissingTest,
                         ::testing::Values(MissingCase{"missing", "Quicksand-Regular", "ttf"},
                                           MissingCase{"other_bundles_file", "hostonly", "txt"},
                                           MissingCase{"wrong_type", "probe", "TXT"},
                                           MissingCase{"folder", "folder", "res"},
                                           MissingCase{"path_in_name", "../MacOS/PluginProbe", ""},
                                           MissingCase{"path_in_type", "probe", "txt/../probe.txt"},
                                           MissingCase{"dot_dot", "..", ""},
                                           MissingCase{"empty_name", "", "txt"},
                                           MissingCase{"null_name", nullptr, "txt"},
                                           MissingCase{"null_type", "probe", nullptr}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(PluginResourcesTest, LibPathIsNullForAResourceThatDoesNotExist) {
  EXPECT_EQ(api_->libPath("Quicksand-Regular", "ttf"), nullptr);
  EXPECT_EQ(api_->libPath("hostonly", "txt"), nullptr);
  EXPECT_EQ(api_->libPath(nullptr, "txt"), nullptr);
}

// The same functions exist in this program and in the plug-in. Called through the table they
// answer for the plug-in's image, called directly for the running test program.
TEST_F(PluginResourcesTest, EachImageHasItsOwnLocatorAndPath) {
  EXPECT_NE(api_->locator, &testfn);
  EXPECT_EQ(std::string(api_->execPath()), realPath(kPluginImage));
  EXPECT_EQ(std::string(getExecPath()), realPath("/proc/self/exe"));
  // This test program is not in a bundle, so the plug-in's resources are not its own.
  EXPECT_TRUE(loadResource("probe", "txt").empty());
  EXPECT_EQ(getLibPath("probe", "txt"), nullptr);
}

}  // namespace
