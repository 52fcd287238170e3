// The filter entry driven by our own host: the plug-in is loaded with dlopen from a bundle with
// tiny models, and every filter run goes through its exported PluginMain.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/plugin/FilterRunSupport.h"
#include "tests/plugin/PluginBundle.h"

namespace {

using zvfilter::dustyDocument;
using zvfilter::quietRun;
using zvhost::Document;
using zvhost::FilterHost;
using zvhost::Road;
using zvhost::RunOutcome;
using zvplug::CInterface;
using zvplug::Models;

class FilterRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    zvplug::loadPlugin(api);
    ASSERT_TRUE(api.ready()) << api.error;
  }
  void TearDown() override {
    if (instance) api.clear(instance);
  }

  // The C interface's result for the work rectangle of a document, with the settings a quiet
  // run plays back (coarse dirt, full strength, no mask). One instance serves the whole test.
  std::vector<float> reference(const Document& d, const VRect& r,
                               const char* settings = R"({"Alpha1":1.0,"Scale":1,"Layer":0})") {
    if (!instance) instance = api.create();
    EXPECT_NE(instance, nullptr);
    std::vector<float> rgba = zvfilter::workPixels(d, r);
    EXPECT_EQ(api.setJson(instance, settings), 0);
    EXPECT_EQ(api.fromMemory(instance, rgba.data(), r.right - r.left, r.bottom - r.top, nullptr),
              0);
    return rgba;
  }

  CInterface api;
  void* instance = nullptr;
};

struct ModeCase {
  const char* name;
  int16_t mode;
  Road road;
  bool selection;
  int selectionDepth;  // 0: the document's
  int padRowBytes;
};

// Every supported mode through both roads, with and without a selection: the selected pixels
// become what the C interface makes of the same pixels, all others stay byte for byte.
TEST_F(FilterRuns, RetouchesEveryModeInsideTheSelectionAsTheCInterfaceDoes) {
  const ModeCase cases[] = {
      {"rgb8 channels", kModeRGB8, Road::ChannelPorts, true, 0, 0},
      {"rgb16 channels", kModeRGB16, Road::ChannelPorts, true, 0, 0},
      {"rgb32 channels", kModeRGB32, Road::ChannelPorts, true, 0, 0},
      {"rgb16 channels, no selection", kModeRGB16, Road::ChannelPorts, false, 0, 0},
      {"rgb8 channels, 16-bit selection", kModeRGB8, Road::ChannelPorts, true, 16, 0},
      {"rgb32 channels, 8-bit selection", kModeRGB32, Road::ChannelPorts, true, 8, 0},
      {"rgb8 planes, padded rows", kModeRGB8, Road::PlaneRequests, true, 0, 5},
      {"rgb16 planes, no selection", kModeRGB16, Road::PlaneRequests, false, 0, 0},
  };
  std::map<std::array<int, 5>, std::vector<float>> references;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = dustyDocument(c.mode);
    VRect work{0, 0, doc.height, doc.width};
    if (c.selection) {
      // A disc inside its bounds: corners of the bounds stay unselected.
      work = VRect{6, 4, 34, 40};
      zvhost::selectRectangle(doc, work, c.selectionDepth ? c.selectionDepth : doc.depth);
      for (int y = work.top; y < work.bottom; ++y)
        for (int x = work.left; x < work.right; ++x) {
          const double dx = x - 22.0, dy = y - 20.0;
          if (dx * dx + dy * dy > 15.0 * 15.0) doc.selection->setValue(x, y, 0.2);
        }
    }
    const Document before = doc;
    FilterHost host(api.pluginMain, doc, c.road);
    host.faults.padRowBytes = c.padRowBytes;
    const RunOutcome out = host.run(quietRun());
    ASSERT_EQ(out.result, 0);
    EXPECT_TRUE(host.protocolErrors.empty()) << host.protocolErrors.front();
    // Cases of one mode and rectangle read the same pixels: one reference serves them.
    std::vector<float>& expected =
        references[{c.mode, work.top, work.left, work.bottom, work.right}];
    if (expected.empty()) expected = reference(before, work);
    const int changed = zvfilter::expectRetouchedLike(before, doc, work, expected);
    EXPECT_GT(changed, 0) << "the specks inside the selection are retouched";
  }
}

TEST_F(FilterRuns, NonInteractiveRunReportsProgressFromZeroToHundredAndRecordsItsKeys) {
  Document doc = dustyDocument(kModeRGB8, 32, 24);
  FilterHost host(api.pluginMain, doc);
  const RunOutcome out = host.run(quietRun(2, false, 40));
  ASSERT_EQ(out.result, 0);
  ASSERT_GE(out.progress.size(), 3u);
  EXPECT_EQ(out.progress.front(), 0);
  EXPECT_EQ(out.progress.back(), 100);
  EXPECT_NE(std::find(out.progress.begin(), out.progress.end(), 99), out.progress.end());
  for (int32_t p : out.progress) EXPECT_TRUE(p >= 0 && p <= 100) << p;
  ASSERT_TRUE(out.recorded);
  EXPECT_EQ(zvhost::describe(*out.recorded), "IsMB=0 IsHB=2 SenF=40");
}

TEST_F(FilterRuns, ScriptingPlaybackAndTheRecordThatSurvivesBetweenRuns) {
  Document doc = dustyDocument(kModeRGB8, 32, 24);
  FilterHost host(api.pluginMain, doc);

  // Recorded by one run, played back by the next without showing a window.
  RunOutcome first = host.run(quietRun(1, false, 50));
  ASSERT_EQ(first.result, 0);
  ASSERT_TRUE(first.recorded);
  zvhost::RunOptions replay;
  replay.playback = first.recorded;
  const RunOutcome second = host.run(replay);
  ASSERT_EQ(second.result, 0);
  EXPECT_EQ(zvhost::describe(*second.recorded), "IsMB=0 IsHB=1 SenF=50");

  // Without playback a run starts with what the last one ended with, whatever the parameter
  // record holds; the parameter record mirrors the plug-in record after the run.
  std::vector<unsigned char> params = host.parameterBytes();
  ASSERT_EQ(params.size(), 20u);
  EXPECT_EQ(params[18], 0) << "no dialog";
  const RunOutcome third = host.run();
  ASSERT_EQ(third.result, 0);
  EXPECT_EQ(zvhost::describe(*third.recorded), "IsMB=0 IsHB=1 SenF=50");
  params = host.parameterBytes();
  float strength;
  int32_t resolution, skin;
  std::memcpy(&strength, &params[0], 4);
  std::memcpy(&resolution, &params[8], 4);
  std::memcpy(&skin, &params[12], 4);
  EXPECT_EQ(strength, 0.5f);
  EXPECT_EQ(resolution, 1);
  EXPECT_EQ(skin, 2);

  // A key of another version in the middle is passed over; the keys after it are read. 'SenF'
  // of 0 plays back as a strength of 0.01.
  zvhost::RunOptions other;
  other.playback = zvhost::Descriptor{{zvhost::kKeySize, zvhost::kTypeInteger, 3},
                                      {HOST_FOUR_CC('X', 't', 'r', 'a'), zvhost::kTypeFloat, 7},
                                      {zvhost::kKeyStrength, zvhost::kTypeFloat, 0},
                                      {zvhost::kKeyMask, zvhost::kTypeBoolean, 1}};
  const RunOutcome fourth = host.run(other);
  ASSERT_EQ(fourth.result, 0);
  EXPECT_EQ(zvhost::describe(*fourth.recorded), "IsMB=1 IsHB=3 SenF=1");
}

TEST_F(FilterRuns, AnUnreadablePlayedBackValueStopsTheRunAndKeepsTheKeysReadBeforeIt) {
  Document doc = dustyDocument(kModeRGB8, 32, 24);
  const std::vector<unsigned char> original = zvfilter::layerBytes(doc);
  FilterHost host(api.pluginMain, doc);
  host.faults.descriptorReadFailsOn = zvhost::kKeyMask;
  zvhost::RunOptions broken;
  broken.playback = zvhost::Descriptor{{zvhost::kKeySize, zvhost::kTypeInteger, 2},
                                       {zvhost::kKeyMask, zvhost::kTypeBoolean, 1},
                                       {zvhost::kKeyStrength, zvhost::kTypeFloat, 30}};
  const RunOutcome out = host.run(broken);
  EXPECT_EQ(out.result, -1700) << "the host's read error";
  EXPECT_EQ(out.failedSelector, kSelectorStart);
  EXPECT_EQ(zvfilter::layerBytes(doc), original) << "nothing written";

  host.faults.descriptorReadFailsOn = 0;
  const RunOutcome next = host.run();
  ASSERT_EQ(next.result, 0);
  EXPECT_EQ(zvhost::describe(*next.recorded), "IsMB=0 IsHB=2 SenF=100")
      << "the size read before the failure stays";
}

// A played-back strength that is no number keeps the strength the last run ended with, as in
// the C interface (it once made every colour NaN and the layer black, with result 0); one beyond
// the range is taken as its nearest end.
TEST_F(FilterRuns, APlayedBackStrengthThatIsNoNumberKeepsTheLastOne) {
  struct Case {
    double percent;
    double sameAsPercent;  // the strength whose run gives the same layer
    const char* recorded;
  };
  const Case cases[] = {{std::nan(""), 50, "IsMB=0 IsHB=2 SenF=50"},
                        {-std::nan(""), 50, "IsMB=0 IsHB=2 SenF=50"},
                        {500, 100, "IsMB=0 IsHB=2 SenF=100"},
                        {HUGE_VAL, 100, "IsMB=0 IsHB=2 SenF=100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    Document played = dustyDocument(kModeRGB8, 32, 24);
    Document expected = dustyDocument(kModeRGB8, 32, 24);
    FilterHost playedHost(api.pluginMain, played), expectedHost(api.pluginMain, expected);
    ASSERT_EQ(playedHost.run(quietRun(2, false, 50)).result, 0);
    ASSERT_EQ(expectedHost.run(quietRun(2, false, 50)).result, 0);
    const RunOutcome out = playedHost.run(quietRun(2, false, c.percent));
    ASSERT_EQ(out.result, 0);
    ASSERT_TRUE(out.recorded);
    EXPECT_EQ(zvhost::describe(*out.recorded), c.recorded);
    ASSERT_EQ(expectedHost.run(quietRun(2, false, c.sameAsPercent)).result, 0);
    EXPECT_EQ(zvfilter::layerBytes(played), zvfilter::layerBytes(expected));
  }
}

// "Make Mask" writes the changed-pixel alpha into the layer's transparency; a layer without
// transparency keeps its colours exactly as a run without the mask gives them.
TEST_F(FilterRuns, MakeMaskWritesTransparencyAndNeverWhitensALayerWithoutIt) {
  for (Road road : {Road::ChannelPorts, Road::PlaneRequests}) {
    SCOPED_TRACE(road == Road::ChannelPorts ? "channels" : "planes");
    const VRect work{4, 4, 36, 44};
    Document plain = dustyDocument(kModeRGB16);
    zvhost::selectRectangle(plain, work);
    const Document before = plain;
    {
      FilterHost host(api.pluginMain, plain, road);
      ASSERT_EQ(host.run(quietRun(1, true)).result, 0);
      EXPECT_TRUE(host.protocolErrors.empty());
    }
    EXPECT_GT(zvfilter::expectRetouchedLike(before, plain, work, reference(before, work)), 0);

    Document layered = dustyDocument(kModeRGB16);
    zvhost::selectRectangle(layered, work);
    layered.transparency = zvhost::Plane(layered.width, layered.height, 16);
    for (int y = 0; y < layered.height; ++y)
      for (int x = 0; x < layered.width; ++x) layered.transparency->setValue(x, y, 1.0);
    layered.layerMask = layered.transparency;
    {
      FilterHost host(api.pluginMain, layered, road);
      ASSERT_EQ(host.run(quietRun(1, true)).result, 0);
      EXPECT_TRUE(host.protocolErrors.empty());
    }
    const std::vector<float> masked = reference(before, work, R"({"Scale":1,"Layer":1})");
    int opaque = 0, clear = 0;
    for (int y = 0; y < layered.height; ++y)
      for (int x = 0; x < layered.width; ++x) {
        const double t = layered.transparency->value(x, y);
        EXPECT_EQ(layered.layerMask->value(x, y), 1.0) << "the layer mask is not the target";
        const bool inside = x >= work.left && x < work.right && y >= work.top && y < work.bottom;
        if (!inside) {
          ASSERT_EQ(t, 1.0) << x << "," << y << " outside the selection";
          continue;
        }
        const size_t i =
            (static_cast<size_t>(y - work.top) * (work.right - work.left) + (x - work.left)) * 4;
        ASSERT_NEAR(t, masked[i + 3], 1.0 / 32768) << x << "," << y;
        if (t == 1.0) ++opaque;
        if (t == 0.0) {
          ++clear;
          // Where nothing changed, the colour is composited over white.
          ASSERT_EQ(layered.colour[1].value(x, y), 1.0) << x << "," << y;
        }
      }
    EXPECT_GT(opaque, 0);
    EXPECT_GT(clear, 0);
  }
}

TEST_F(FilterRuns, AbortDuringTheComputationCancelsAndWritesNothing) {
  Document doc = dustyDocument(kModeRGB8, 32, 24);
  FilterHost probe(api.pluginMain, doc);
  const std::vector<int32_t> progress = probe.run(quietRun()).progress;
  const size_t at99 = std::find(progress.begin(), progress.end(), 99) - progress.begin();
  ASSERT_LT(at99, progress.size());

  // Abort at the model run's first progress value (the run stops at its next tile), and abort
  // only once the output was computed: both are a cancel.
  for (int after : {2, static_cast<int>(at99) + 1}) {
    SCOPED_TRACE(after);
    Document fresh = dustyDocument(kModeRGB8, 32, 24);
    const std::vector<unsigned char> original = zvfilter::layerBytes(fresh);
    FilterHost host(api.pluginMain, fresh);
    zvhost::RunOptions options = quietRun();
    options.abortAfterProgressValues = after;
    const RunOutcome out = host.run(options);
    EXPECT_EQ(out.result, kResultCancelled);
    EXPECT_EQ(out.failedSelector, kSelectorStart);
    EXPECT_EQ(out.progress.back(), 100);
    EXPECT_EQ(zvfilter::layerBytes(fresh), original);
  }
}

// The failure table: each case sets up a host fault or a document and expects its result code,
// the selector that reports it and what happens to the layer.
TEST_F(FilterRuns, EveryFailureEndsWithItsResultCode) {
  struct Case {
    const char* name;
    int16_t mode;
    void (*faults)(zvhost::Faults&);
    VRect selection;  // empty: none
    int16_t result;
    int16_t selector;
    bool layerChanges;
  };
  const VRect none{};
  const Case cases[] = {
      {"no channel-ports suite", kModeRGB8, [](zvhost::Faults& f) { f.noChannelPortsSuite = true; },
       none, kResultHostInsufficient, kSelectorPrepare, false},
      {"no buffer suite", kModeRGB8, [](zvhost::Faults& f) { f.noBufferSuite = true; }, none,
       kResultHostInsufficient, kSelectorPrepare, false},
      {"no handle for the parameter record", kModeRGB8,
       [](zvhost::Faults& f) { f.noHandleMemory = true; }, none, kResultNoMemory, kSelectorPrepare,
       false},
      {"no pixel buffer", kModeRGB8, [](zvhost::Faults& f) { f.noBufferMemory = true; }, none,
       kResultNoMemory, kSelectorStart, false},
      {"a channel that cannot be read", kModeRGB8,
       [](zvhost::Faults& f) { f.readFailsOnPlane = 1; }, none, kResultNoOutput, kSelectorStart,
       false},
      {"a channel that cannot be written", kModeRGB8,
       [](zvhost::Faults& f) { f.writeFailsOnPlane = 1; }, none, kResultHostInsufficient,
       kSelectorStart, true},
      {"a selected channel that cannot be read again before it is written", kModeRGB8,
       [](zvhost::Faults& f) {
         f.readFailsOnPlane = 1;
         f.readsBeforeFailure = 1;
       },
       VRect{0, 0, 20, 24}, kResultHostInsufficient, kSelectorStart, true},
      {"gray 8-bit: fewer than three planes", kModeGray8, nullptr, none, kResultNoOutput,
       kSelectorStart, false},
      {"gray 16-bit: fewer than three planes", kModeGray16, nullptr, none, kResultNoOutput,
       kSelectorStart, false},
      {"gray 32-bit: unsupported", kModeGray32, nullptr, none, kResultBadMode, kSelectorStart,
       false},
      {"an unknown mode: unsupported", 4, nullptr, none, kResultBadMode, kSelectorStart, false},
      {"an empty selection", kModeRGB8, nullptr, VRect{5, 5, 5, 9}, kResultNoOutput, kSelectorStart,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = dustyDocument(c.mode, 24, 20);
    if (c.selection.right > 0) zvhost::selectRectangle(doc, c.selection);
    const Document before = doc;
    FilterHost host(api.pluginMain, doc);
    if (c.faults) c.faults(host.faults);
    const RunOutcome out = host.run(quietRun());
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.failedSelector, c.selector);
    // The mode's refusal says why where the host shows it; the others leave no text.
    EXPECT_EQ(out.errorText, c.result == kResultBadMode ? "Unsupported image mode." : "");
    EXPECT_TRUE(host.protocolErrors.empty()) << host.protocolErrors.front();
    EXPECT_EQ(zvfilter::layerBytes(doc) != zvfilter::layerBytes(before), c.layerChanges);
    if (c.layerChanges) {
      EXPECT_EQ(doc.colour[1].bytes, before.colour[1].bytes) << "the failing channel";
      EXPECT_NE(doc.colour[0].bytes, before.colour[0].bytes) << "the others are written";
    }
  }

  // Bounds whose plane would not fit the buffer suite's 32-bit sizes: no memory, nothing read.
  {
    Document doc = dustyDocument(kModeRGB8, 24, 20);
    zvhost::selectRectangle(doc, VRect{0, 0, 20, 24});
    doc.selectionBounds = VRect{0, 0, 70000, 70000};
    const std::vector<unsigned char> original = zvfilter::layerBytes(doc);
    FilterHost host(api.pluginMain, doc);
    EXPECT_EQ(host.run(quietRun()).result, kResultNoMemory);
    EXPECT_EQ(zvfilter::layerBytes(doc), original);
  }

  // Plane requests that the host fails, while reading and while writing.
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "advanceState fails writing" : "advanceState fails reading");
    Document doc = dustyDocument(kModeRGB8, 24, 20);
    const std::vector<unsigned char> original = zvfilter::layerBytes(doc);
    FilterHost host(api.pluginMain, doc, Road::PlaneRequests);
    (writing ? host.faults.advanceFailsWriting : host.faults.advanceFailsReading) = true;
    const RunOutcome out = host.run(quietRun());
    EXPECT_EQ(out.result, kResultException);
    EXPECT_EQ(zvfilter::layerBytes(doc), original);
  }
}

TEST_F(FilterRuns, ALenientHostIsNotRefusedAndRunsThroughPlaneRequests) {
  Document doc = dustyDocument(kModeRGB8, 32, 24);
  const Document before = doc;
  FilterHost host(api.pluginMain, doc, Road::ChannelPorts, HOST_FOUR_CC('A', 'f', 'f', 'P'));
  host.faults.noChannelPortsSuite = true;
  host.faults.noBufferSuite = true;
  // The first call keeps the record's -30900 for the missing buffer suite; the run goes on.
  EXPECT_EQ(host.call(kSelectorPrepare), kResultHostInsufficient);
  const RunOutcome out = host.run(quietRun());
  ASSERT_EQ(out.result, 0);
  const VRect whole{0, 0, doc.height, doc.width};
  EXPECT_GT(zvfilter::expectRetouchedLike(before, doc, whole, reference(before, whole)), 0);

  // The signature in the other byte order is the same host.
  Document other = dustyDocument(kModeRGB8, 24, 20);
  FilterHost reversed(api.pluginMain, other, Road::PlaneRequests, HOST_FOUR_CC('P', 'f', 'f', 'A'));
  reversed.faults.noChannelPortsSuite = true;
  EXPECT_EQ(reversed.run(quietRun()).result, 0);
}

TEST_F(FilterRuns, AboutContinueAndUnknownSelectorsChangeNothing) {
  Document doc = dustyDocument(kModeRGB8, 16, 12);
  const std::vector<unsigned char> original = zvfilter::layerBytes(doc);
  FilterHost host(api.pluginMain, doc);
  EXPECT_EQ(host.call(kSelectorAbout), 0);
  EXPECT_EQ(host.call(kSelectorPrepare), 0);
  const std::vector<unsigned char> params = host.parameterBytes();
  for (int16_t selector : {int16_t(kSelectorContinue), int16_t(6), int16_t(42)}) {
    EXPECT_EQ(host.call(selector), 0) << selector;
    EXPECT_EQ(host.parameterBytes(), params) << selector;
  }
  EXPECT_EQ(zvfilter::layerBytes(doc), original);
}

TEST(FilterRunsModels, ModelsThatCannotStartOrRunEndWithNoResult) {
  // Start-up fails for a damaged face-size or dirt model; a dirt model that loads but gives no
  // image fails the output.
  for (Models models : {Models::CorruptFaceSize, Models::Corrupt, Models::Unfit}) {
    SCOPED_TRACE(static_cast<int>(models));
    CInterface api;
    std::filesystem::remove_all(zvtest::testFolder() + "/T.plugin");
    zvplug::loadPlugin(api, models);
    ASSERT_TRUE(api.ready()) << api.error;
    Document doc = dustyDocument(kModeRGB8, 24, 20);
    const std::vector<unsigned char> original = zvfilter::layerBytes(doc);
    FilterHost host(api.pluginMain, doc);
    const RunOutcome out = host.run(quietRun());
    EXPECT_EQ(out.result, kResultNoOutput);
    EXPECT_EQ(zvfilter::layerBytes(doc), original);
  }
}

// The plug-in's dynamic symbol table holds the filter entry and the C interface, nothing else.
TEST(PluginSymbols, ExportsExactlyTheFilterEntryAndTheCInterface) {
  const std::string command = std::string("nm -D --defined-only '") + ZV_PLUGIN_BINARY + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t space = text.find_last_of(' ');
    exported.insert(space == std::string::npos ? text : text.substr(space + 1));
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  const std::set<std::string> required = {
      "PluginMain",          "createInstance", "clearInstance",
      "getPluginVersion",    "setIccProfile",  "setSettingsFromJson",
      "getSettingsInJson",   "getTextError",   "processImageFromMemory",
      "processImageFromFile"};
  std::set<std::string> allowed = required;
  allowed.insert("showPluginWithImage");
  for (const std::string& name : required) EXPECT_EQ(exported.count(name), 1u) << name;
  for (const std::string& name : exported) EXPECT_EQ(allowed.count(name), 1u) << name;
}

// Runs zvfilterhost on a description: its wait status, and what it said on both outputs.
int playDescription(const std::string& description, std::string& said) {
  const std::string command =
      std::string("'") + ZV_FILTER_HOST_BINARY + "' '" + description + "' 2>&1";
  said.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
  return pclose(pipe);
}

// zvfilterhost plays a description from the command line.
TEST(FilterHostCommand, PlaysADescriptionAndSavesTheLayer) {
  CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  const std::string folder = zvtest::testFolder();
  zvfix::Picture picture = zvfix::smoothPicture(32, 24);
  zvfix::addDarkSpecks(picture, 10, 6);
  ASSERT_TRUE(zvfix::writePicture(folder + "/layer.png", picture));
  ASSERT_TRUE(
      zvtest::writeFile(folder + "/runs.txt", "plugin " + folder +
                                                  "/T.plugin/Contents/MacOS/ZorvellineQoshPlugin\n"
                                                  "layer " +
                                                  folder +
                                                  "/layer.png   # the layer\n"
                                                  "mode rgb16\n"
                                                  "selection 2 2 30 22\n"
                                                  "run size=coarse strength=80 mask=0\n"
                                                  "run replay\n"
                                                  "save " +
                                                  folder +
                                                  "/after.tif\n"
                                                  "run mode-that-does-not-exist\n"));
  std::string said;
  const int status = playDescription(folder + "/runs.txt", said);
  EXPECT_EQ(WEXITSTATUS(status), 2) << said << " (the last run line is not valid)";
  EXPECT_NE(said.find("run 1: result 0 (ok), progress 0 .. 100, recorded IsMB=0 IsHB=1 SenF=80"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("run 2: result 0 (ok)"), std::string::npos) << said;
  EXPECT_NE(said.find("unknown run option mode-that-does-not-exist"), std::string::npos) << said;
  const zvfix::Decoded saved = zvfix::decode(folder + "/after.tif");
  EXPECT_EQ(saved.width, 32);
  EXPECT_EQ(saved.type, FIT_RGB16);
}

// The host clips a selection to the layer, as a host does: a rectangle reaching past the layer
// retouches only its part inside, one with nothing inside selects nothing and the run ends with
// "no result", and no pixel outside the selection ever changes (CI trusts what the host reports).
TEST(FilterHostCommand, SelectionsAreClippedToTheLayer) {
  CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  const std::string folder = zvtest::testFolder();
  constexpr int kWidth = 48, kHeight = 32;
  zvfix::Picture picture = zvfix::smoothPicture(kWidth, kHeight);
  zvfix::addDarkSpecks(picture, 8, 6);
  ASSERT_TRUE(zvfix::writePicture(folder + "/layer.png", picture));
  const zvfix::Decoded before = zvfix::decode(folder + "/layer.png");
  ASSERT_EQ(before.width, kWidth);

  struct Case {
    const char* selection;
    VRect kept;           // top, left, bottom, right; all zero: nothing selected
    const char* clipped;  // what the host says about the clipping (null: nothing)
  };
  const Case cases[] = {
      {"4 4 40 28", {4, 4, 28, 40}, nullptr},
      {"-50 -50 20 20", {0, 0, 20, 20}, "selection clipped to the 48 x 32 layer: 0 0 20 20"},
      {"30 20 500 400", {20, 30, 32, 48}, "selection clipped to the 48 x 32 layer: 30 20 48 32"},
      {"-2000000000 -2000000000 2000000000 2000000000",
       {0, 0, 32, 48},
       "selection clipped to the 48 x 32 layer: 0 0 48 32"},
      {"400 300 500 400", {}, "selection clipped to the 48 x 32 layer: 0 0 0 0"},
      {"20 20 10 10", {}, "selection clipped to the 48 x 32 layer: 0 0 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    const std::string after = folder + "/after.png";
    std::remove(after.c_str());
    ASSERT_TRUE(zvtest::writeFile(
        folder + "/runs.txt", "plugin " + folder +
                                  "/T.plugin/Contents/MacOS/ZorvellineQoshPlugin\nlayer " + folder +
                                  "/layer.png\nmode rgb8\nselection " + c.selection +
                                  "\nrun size=fine strength=100 mask=0\nsave " + after + "\n"));
    std::string said;
    const int status = playDescription(folder + "/runs.txt", said);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    const bool selected = c.kept.right > c.kept.left;
    EXPECT_EQ(WEXITSTATUS(status), selected ? 0 : 1) << said;
    EXPECT_NE(said.find(selected ? "run 1: result 0 (ok)" : "run 1: result -23 (no result)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("selection clipped") != std::string::npos, c.clipped != nullptr) << said;
    if (c.clipped) {
      EXPECT_NE(said.find(c.clipped), std::string::npos) << said;
    }
    EXPECT_EQ(said.find("protocol error"), std::string::npos) << said;

    const zvfix::Decoded layer = zvfix::decode(after);
    ASSERT_EQ(layer.width, kWidth) << said;
    int changedInside = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool inside =
            x >= c.kept.left && x < c.kept.right && y >= c.kept.top && y < c.kept.bottom;
        for (int ch = 0; ch < 3; ++ch) {
          const bool same = layer.at(x, y)[ch] == before.at(x, y)[ch];
          if (!inside) {
            ASSERT_TRUE(same) << "pixel " << x << ", " << y << " outside the selection";
          }
          if (inside && !same) ++changedInside;
        }
      }
    if (selected) {
      EXPECT_GT(changedInside, 0) << "the specks inside were retouched";
    }
  }
}

}  // namespace
