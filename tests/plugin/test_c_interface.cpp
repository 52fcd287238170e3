// The exported C interface, driven as a host drives it: the plug-in is loaded with dlopen from a
// bundle whose resources hold tiny models, and every call goes through the exported symbols.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/photo_engine.h"
#include "tests/plugin/PluginBundle.h"

namespace {

using zvplug::CInterface;
using zvplug::Models;

// Exercises settings, profiles, in-memory images, file runs and instance lifetime, mostly with
// smooth pictures whose added dark specks have to fade while the rest stays intact. Fixture tests
// get a loaded plug-in and a fresh instance from SetUp; tests that need other models or end the
// instance themselves load their own. Progress callbacks append to this one shared list, so it has
// to be cleared before a run whose reports are compared. Many file failures still return 0, so
// those tests also look at the output file, the captured standard output or the error text.
std::vector<float> progressSeen;
void recordProgress(void*, float value) { progressSeen.push_back(value); }

// The test picture as host pixels: RGBA floats with alpha 0.25 (never read by the plug-in).
std::vector<float> hostPixels(const zvfix::Picture& p) {
  std::vector<float> rgba(static_cast<size_t>(p.width) * p.height * 4);
  for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
    for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = p.rgb[i * 3 + c];
    // 0.25 is neither of the values a mask writes (0 and 1), so a test can tell an alpha left
    // alone from one that was set.
    rgba[i * 4 + 3] = 0.25f;
  }
  return rgba;
}

// Drops the alpha, so tests that care about it have to look at the RGBA buffer itself.
zvfix::Picture fromHost(const std::vector<float>& rgba, int w, int h) {
  zvfix::Picture p{w, h, std::vector<float>(static_cast<size_t>(w) * h * 3)};
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
    for (int c = 0; c < 3; ++c) p.rgb[i * 3 + c] = rgba[i * 4 + c];
  return p;
}

class CInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    progressSeen.clear();
    zvplug::loadPlugin(api);
    ASSERT_TRUE(api.ready()) << api.error;
    instance = api.create();
    ASSERT_NE(instance, nullptr);
  }
  // Also runs when an assertion in SetUp failed. The function pointer may then be missing, hence
  // the check, and the instance may be null, which clear ignores.
  void TearDown() override {
    if (api.clear) api.clear(instance);
  }

  std::string settings() {
    // The JSON is cut to the buffer's size, so the buffer has to stay larger than the longest
    // settings text, about fifty characters here.
    char buffer[256];
    api.getJson(instance, buffer, sizeof buffer);
    return buffer;
  }
  std::string textError() {
    // The longest texts compared in full hold a path in the test folder and a reason, and both
    // have to fit.
    char buffer[1024];
    api.textError(instance, buffer, sizeof buffer);
    return buffer;
  }
  std::string folder() { return zvtest::testFolder(); }

  CInterface api;
  void* instance = nullptr;
};

TEST(CInterfaceNoInstance, VersionNullInstanceAndClearNull) {
  CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  EXPECT_EQ(api.version(), 1019);
  api.clear(nullptr);  // ignored

  progressSeen.clear();
  float pixel[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  // Null is told apart (1001) from a pointer that is no instance (1002). Both refusals come after
  // the first progress report, so a callback is called once even when nothing is processed.
  EXPECT_EQ(api.fromMemory(nullptr, pixel, 1, 1, recordProgress), 1001);
  EXPECT_EQ(progressSeen, std::vector<float>({0.001f}));

  // Memory that is no instance made by createInstance: its initialized mark is not 1.
  alignas(16) unsigned char notAnEngine[sizeof(PhotoEngine)] = {};
  // Without this the list would still hold the report of the null call, and the comparison below
  // would see two values.
  progressSeen.clear();
  EXPECT_EQ(api.fromMemory(notAnEngine, pixel, 1, 1, recordProgress), 1002);
  EXPECT_EQ(progressSeen, std::vector<float>({0.001f}));
}

TEST(CInterfaceNoInstance, CreateFailsWithoutAUsableModel) {
  for (Models models : {Models::Missing, Models::Corrupt}) {
    CInterface api;
    // Each round starts without the bundle folder, so no model left by the round before can make
    // the creation succeed.
    std::filesystem::remove_all(zvtest::testFolder() + "/T.plugin");
    zvplug::loadPlugin(api, models);
    // The library itself has to load; only the creation of an instance may fail here, and it does
    // so by returning null.
    ASSERT_TRUE(api.ready()) << api.error;
    EXPECT_EQ(api.create(), nullptr) << (models == Models::Missing ? "missing" : "corrupt");
  }
}

TEST_F(CInterfaceTest, DefaultSettingsAndJsonRoundTrip) {
  EXPECT_EQ(settings(), R"({"Alpha1":1.0,"Alpha2":1.0,"Layer":0,"Scale":-1})");
  // Scale 7 is limited to 3, and the boolean is read back as the number 1. Alpha2 is not named and
  // keeps its value.
  EXPECT_EQ(api.setJson(instance, R"({"Alpha1":0.5,"Scale":7,"Layer":true})"), 0);
  EXPECT_EQ(settings(), R"({"Alpha1":0.5,"Alpha2":1.0,"Layer":1,"Scale":3})");
  EXPECT_EQ(api.setJson(instance, "{not json"), -1);
  EXPECT_EQ(api.setJson(instance, nullptr), -1);
  // Scale stands before the faulty Alpha2 in this text and is valid, yet the read below still
  // shows 3 and not 1.
  EXPECT_EQ(api.setJson(instance, R"({"Scale":1,"Alpha2":"x"})"), -1);
  EXPECT_EQ(settings(), R"({"Alpha1":0.5,"Alpha2":1.0,"Layer":1,"Scale":3})");
  // A strength of the wrong type fails as any other member's does, and the members after it
  // are not applied.
  EXPECT_EQ(api.setJson(instance, R"({"Alpha1":"x","Scale":1})"), -1);
  EXPECT_EQ(api.setJson(instance, R"({"Alpha1":[0.2]})"), -1);
  EXPECT_EQ(settings(), R"({"Alpha1":0.5,"Alpha2":1.0,"Layer":1,"Scale":3})");

  char small[8];
  // Filled with a visible character so that a missing terminator could not pass as a zero that was
  // there by chance.
  std::memset(small, 'x', sizeof small);
  api.getJson(instance, small, sizeof small);
  // Eight bytes hold the seven characters of {"Alpha and the terminator. Both strings are built
  // with an explicit length, since otherwise the zero would end them and go unchecked.
  EXPECT_EQ(std::string(small, 8), std::string("{\"Alpha\0", 8));
  char one[1] = {'x'};
  api.getJson(instance, one, 1);
  // A buffer of one byte has room for the terminator alone.
  EXPECT_EQ(one[0], '\0');
}

TEST_F(CInterfaceTest, SettingsStayReadableWhateverTheCallerPasses) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The rows share one instance and depend on their order: the NaN row expects 1.0 and 0.0 because
  // the infinite strengths of the row before left those values.
  struct Case {
    int resolution;
    float strength, second;
    const char* json;
  };
  // The dirt size is limited as "Scale" is; both strengths keep 0 to 1, the range zvclean and
  // the settings JSON keep; a NaN changes nothing.
  const Case cases[] = {
      {0, 0.5f, 0.25f, R"({"Alpha1":0.5,"Alpha2":0.25,"Layer":0,"Scale":0})"},
      {-5, 1.0f, 1.0f, R"({"Alpha1":1.0,"Alpha2":1.0,"Layer":0,"Scale":-1})"},
      {2, 5.0f, 0.5f, R"({"Alpha1":1.0,"Alpha2":0.5,"Layer":0,"Scale":2})"},
      {7, inf, -inf, R"({"Alpha1":1.0,"Alpha2":0.0,"Layer":0,"Scale":3})"},
      {INT_MAX, nan, nan, R"({"Alpha1":1.0,"Alpha2":0.0,"Layer":0,"Scale":3})"},
      {INT_MIN, -inf, inf, R"({"Alpha1":0.0,"Alpha2":1.0,"Layer":0,"Scale":-1})"},
      {1, -0.5f, 1.5f, R"({"Alpha1":0.0,"Alpha2":1.0,"Layer":0,"Scale":1})"},
  };
  // No image can be loaded from this path, so nothing is processed, but the call still takes over
  // its size and strengths, which is all this test reads.
  const std::wstring missing = zvplug::wide(folder() + "/missing.png");
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    api.fromFile(instance, missing.c_str(), L"", c.resolution, false, nullptr, c.strength,
                 c.second);
    // Ends the capture, whose text is not needed; the next round could not start a new one while
    // this is active.
    testing::internal::GetCapturedStdout();
    const std::string json = settings();
    EXPECT_EQ(json, c.json) << c.resolution;
    // What is read back is accepted again, unchanged.
    EXPECT_EQ(api.setJson(instance, json.c_str()), 0) << json;
    EXPECT_EQ(settings(), json);
  }
}

TEST_F(CInterfaceTest, IccProfileIsKeptReplacedAndRemoved) {
  // The opaque handle is the engine object itself, so the test can read its fields directly. This
  // holds only while test and plug-in are built with the same class layout.
  auto* engine = static_cast<PhotoEngine*>(instance);
  ImageHandler& h = engine->imageHandler;
  api.setIcc(instance, nullptr, 0);  // nothing kept: nothing happens
  EXPECT_EQ(h.profileBytes, nullptr);
  EXPECT_FALSE(h.profileChanged);

  const std::vector<unsigned char> icc = zvfix::iccProfile();
  api.setIcc(instance, icc.data(), static_cast<unsigned>(icc.size()));
  ASSERT_NE(h.profileBytes, nullptr);
  // The address differs while the bytes agree: the instance holds its own copy, and the host may
  // release its buffer after the call.
  EXPECT_NE(static_cast<const void*>(h.profileBytes), static_cast<const void*>(icc.data()));
  EXPECT_EQ(h.profileLength, icc.size());
  EXPECT_EQ(std::memcmp(h.profileBytes, icc.data(), icc.size()), 0);
  EXPECT_TRUE(h.profileChanged);

  // Handing the instance its own buffer must not count as a replacement, which could release the
  // bytes before copying them. The length 5 would show up below if it did.
  api.setIcc(instance, h.profileBytes, 5);  // its own bytes: nothing happens
  EXPECT_EQ(h.profileLength, icc.size());

  // Reset by hand, because the flag is still set from the first profile and would hide whether the
  // removal sets it.
  h.profileChanged = false;
  api.setIcc(instance, nullptr, 0);
  EXPECT_EQ(h.profileBytes, nullptr);
  EXPECT_EQ(h.profileLength, 0u);
  EXPECT_TRUE(h.profileChanged);
}

TEST_F(CInterfaceTest, MemoryBadArgumentsReportOneAfterFirstProgress) {
  // Sixteen floats are a 2 x 2 RGBA image, so each row below has exactly one thing wrong with it:
  // a zero or negative side, or no buffer.
  std::vector<float> pixels(16, 0.5f);
  struct Case {
    float* buffer;
    int width, height;
  } cases[] = {
      {pixels.data(), 0, 2}, {pixels.data(), 2, 0}, {pixels.data(), -3, 2}, {nullptr, 2, 2}};
  for (const Case& c : cases) {
    progressSeen.clear();
    EXPECT_EQ(api.fromMemory(instance, c.buffer, c.width, c.height, recordProgress), 1);
    EXPECT_EQ(progressSeen, std::vector<float>({0.001f}));
  }
  // A size no memory holds: refused before the buffer is read, without an exception.
  progressSeen.clear();
  // INT_MAX squared is about 4.6e18 pixels, and at 16 bytes each that is about 7.4e19, more than a
  // 64-bit size can count. The code 2 sets this apart from the bad arguments above.
  EXPECT_EQ(api.fromMemory(instance, pixels.data(), INT_MAX, INT_MAX, recordProgress), 2);
  EXPECT_EQ(progressSeen, std::vector<float>({0.001f}));
}

TEST(CInterfaceRun, AFailedModelRunReportsItsReasonAndKeepsTheHostPixels) {
  CInterface api;
  // These models are good enough for an instance to be created, so the failure comes only when the
  // network runs.
  zvplug::loadPlugin(api, Models::Unfit);
  ASSERT_TRUE(api.ready()) << api.error;
  void* instance = api.create();
  ASSERT_NE(instance, nullptr);
  zvfix::Picture picture = zvfix::smoothPicture(40, 30);
  std::vector<float> rgba = hostPixels(picture);
  // A copy taken before the call, since the plug-in works in the caller's buffer and a failure has
  // to leave it as it was.
  const std::vector<float> original = rgba;
  testing::internal::CaptureStdout();
  const int code = api.fromMemory(instance, rgba.data(), 40, 30, nullptr);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 24);
  // Standard output carries only the fixed line; the reason goes to the error text, read below.
  EXPECT_EQ(said, "Get output image failed\n");
  EXPECT_EQ(rgba, original) << "the host's pixels stay as they were";
  char reason[2048];
  api.textError(instance, reason, sizeof reason);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the reason open.
  EXPECT_EQ(std::string(reason).rfind("Failed to process image: ", 0), 0u) << reason;
  api.clear(instance);
}

TEST_F(CInterfaceTest, MemoryImageIsCleanedInPlace) {
  zvfix::Picture picture = zvfix::smoothPicture(60, 48);
  // Draws the specks into the picture and returns their places. The picture stays as the dusty
  // reference, since the plug-in gets a separate RGBA copy.
  const auto specks = zvfix::addDarkSpecks(picture);
  std::vector<float> rgba = hostPixels(picture);
  ASSERT_EQ(api.setJson(instance, R"({"Scale":3})"), 0);

  EXPECT_EQ(api.fromMemory(instance, rgba.data(), 60, 48, recordProgress), 0);
  ASSERT_GE(progressSeen.size(), 6u);
  // The first five reports are fixed steps of a thousandth. The values after them run on a scale
  // of 0 to 100, so the list as a whole does not have one unit.
  const std::vector<float> own(progressSeen.begin(), progressSeen.begin() + 5);
  EXPECT_EQ(own, std::vector<float>({0.001f, 0.002f, 0.003f, 0.004f, 0.005f}));
  for (size_t i = 5; i < progressSeen.size(); ++i) {
    EXPECT_GE(progressSeen[i], 0.0f);
    EXPECT_LE(progressSeen[i], 100.0f);
  }
  // A run in memory stops at 99, whereas a file run ends with 100.
  EXPECT_EQ(progressSeen.back(), 99.0f);

  const zvfix::Picture cleaned = fromHost(rgba, 60, 48);
  const float before = zvfix::speckContrast(picture, specks);
  // The specks need not vanish entirely: less than a quarter of their contrast may remain.
  EXPECT_LT(zvfix::speckContrast(cleaned, specks), before * 0.25f);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    ASSERT_EQ(rgba[i + 3], 0.25f) << "non-masked output: the caller's alpha stays as it was";
    for (int c = 0; c < 3; ++c) ASSERT_TRUE(rgba[i + c] >= 0.0f && rgba[i + c] <= 1.0f);
  }
  EXPECT_EQ(textError(), "");

  // The instance serves another call; with the layer flag the alpha marks the changed pixels.
  ASSERT_EQ(api.setJson(instance, R"({"Layer":1})"), 0);
  // Only Layer was named in the settings, so Scale is still 3 from the first run. The pixels start
  // again from the dusty picture, not from the cleaned result.
  std::vector<float> second = hostPixels(picture);
  EXPECT_EQ(api.fromMemory(instance, second.data(), 60, 48, recordProgress), 0);
  const auto alphaAt = [&](int x, int y) {
    return second[(static_cast<size_t>(y) * 60 + x) * 4 + 3];
  };
  EXPECT_EQ(alphaAt(specks[0].x, specks[0].y), 1.0f);
  // Six pixels away in both directions is outside the speck, where nothing changed and the alpha
  // is therefore 0.
  EXPECT_EQ(alphaAt(specks[0].x + 6, specks[0].y + 6), 0.0f);

  // The strength 0 leaves the pixels as they were.
  ASSERT_EQ(api.setJson(instance, R"({"Alpha1":0,"Layer":0})"), 0);
  std::vector<float> untouched = hostPixels(picture);
  EXPECT_EQ(api.fromMemory(instance, untouched.data(), 60, 48, nullptr), 0);
  const zvfix::Picture same = fromHost(untouched, 60, 48);
  // The small tolerance leaves room for rounding; the colours are otherwise expected back as
  // given, specks included.
  for (size_t i = 0; i < same.rgb.size(); ++i) ASSERT_NEAR(same.rgb[i], picture.rgb[i], 1e-6f);
}

// A float photograph may hold a sample that is no number, infinite or far beyond any light
// (a host's broken buffer, a render): it must not spread into the pixels around it through the
// network. Those pixels come back finite and limited as any other, and pixels beyond the
// network's reach exactly as without the sample.
TEST_F(CInterfaceTest, ASampleThatIsNoNumberOrBeyondAnyLightHarmsNoOtherPixel) {
  constexpr int kWidth = 64, kHeight = 48, kBadX = 30, kBadY = 20;
  const float inf = std::numeric_limits<float>::infinity();
  const float badValues[] = {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e30f,
                             std::numeric_limits<float>::max()};
  const zvfix::Picture picture = zvfix::smoothPicture(kWidth, kHeight);
  for (const char* scale : {R"({"Scale":1})", R"({"Scale":2})", R"({"Scale":3})"}) {
    ASSERT_EQ(api.setJson(instance, scale), 0);
    std::vector<float> reference = hostPixels(picture);
    // A clean run for each scale, because the size setting affects the result and the far pixels
    // are compared exactly.
    ASSERT_EQ(api.fromMemory(instance, reference.data(), kWidth, kHeight, nullptr), 0);
    for (const float bad : badValues) {
      SCOPED_TRACE(std::string(scale) + " bad sample " + std::to_string(bad));
      std::vector<float> rgba = hostPixels(picture);
      const size_t badSample = (static_cast<size_t>(kBadY) * kWidth + kBadX) * 4;
      // Only the red sample of pixel (30, 20) is broken. Its green and blue stay ordinary and have
      // to come back as such.
      rgba[badSample] = bad;
      EXPECT_EQ(api.fromMemory(instance, rgba.data(), kWidth, kHeight, nullptr), 0);
      EXPECT_EQ(textError(), "");
      // A NaN or infinite light stays as the caller gave it; below 0 the sample comes back as 0,
      // as every negative one does; a finite one, however large, is blended as any other.
      if (std::isnan(bad))
        EXPECT_TRUE(std::isnan(rgba[badSample]));
      else if (bad == inf)
        EXPECT_EQ(rgba[badSample], inf);
      else if (bad < 0.0f)
        EXPECT_EQ(rgba[badSample], 0.0f);
      else
        EXPECT_TRUE(std::isfinite(rgba[badSample]));
      int changedFar = 0;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
          // Far means more than 20 pixels away along at least one axis. With the bad sample at
          // (30, 20) these are columns 0 to 9 and 51 to 63, and rows 41 to 47.
          const bool far = std::abs(x - kBadX) > 20 || std::abs(y - kBadY) > 20;
          for (int c = 0; c < 3; ++c) {
            // Skips the one sample and not its whole pixel, so the two neighbouring channels are
            // held to the same limits as every other sample.
            if (at + c == badSample) continue;
            // A NaN fails both comparisons, so this range check also proves that the value is a
            // number.
            ASSERT_TRUE(rgba[at + c] >= 0.0f && rgba[at + c] <= 1.0f)
                << "pixel " << x << "," << y << " channel " << c << ": " << rgba[at + c];
            // Exact comparison on purpose: even a difference in the last bit would mean that the
            // bad value had reached this far.
            if (far && rgba[at + c] != reference[at + c]) ++changedFar;
          }
        }
      }
      EXPECT_EQ(changedFar, 0) << "samples beyond the network's reach changed";
    }
  }
}

// A host that clears an instance twice, or from inside a call's progress callback, does not
// bring the process down: the second clear is ignored, and a clear from the callback ends the
// instance when the call returns, with the call's work done.
CInterface* clearingApi = nullptr;
// Counts the reports from 0.005 upwards. The first of them triggers the clear, and a count of 2 or
// more shows that reports kept coming after it.
int clearsFromCallback = 0;
void clearFromCallback(void* instance, float value) {
  progressSeen.push_back(value);
  // 0.005 is the last of the fixed first steps, so the clear comes when the call is well under
  // way. The counter is raised only when the value passes the first test, and only its step from 0
  // clears.
  if (value >= 0.005f && clearsFromCallback++ == 0) clearingApi->clear(instance);
}

TEST(CInterfaceLifetime, ASecondClearIsIgnored) {
  CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  void* instance = api.create();
  ASSERT_NE(instance, nullptr);
  api.clear(instance);
  api.clear(instance);
  float pixel[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  EXPECT_EQ(api.fromMemory(instance, pixel, 1, 1, nullptr), 1002) << "no instance any more";
  // Another instance lives on beside a cleared one.
  void* other = api.create();
  ASSERT_NE(other, nullptr);
  // The new instance may have been given the address of the cleared one. Clearing that address
  // again would then end the new instance, so the extra clear is made only when the two differ.
  if (other != instance) api.clear(instance);
  // A single pixel is a valid image, which makes this the cheapest proof that the instance still
  // works.
  EXPECT_EQ(api.fromMemory(other, pixel, 1, 1, nullptr), 0);
  api.clear(other);
}

// Every call on a cleared instance, or on a pointer createInstance never returned, answers
// without touching it: the never-made pointer points at memory that cannot be read or written,
// so a single look at it ends the test process.
TEST(CInterfaceLifetime, CallsOnAnInstanceItDoesNotKnowTouchNothing) {
  CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  // Looked up by name on the loaded library, with the type taken from the header's declaration, so
  // the call below always has the declared signature.
  const auto show =
      reinterpret_cast<decltype(&showPluginWithImage)>(dlsym(api.handle, "showPluginWithImage"));
  ASSERT_NE(show, nullptr);
  void* cleared = api.create();
  ASSERT_NE(cleared, nullptr);
  api.clear(cleared);
  const long page = sysconf(_SC_PAGESIZE);
  void* untouchable =
      mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(untouchable, MAP_FAILED);

  const std::string photo = zvtest::testFolder() + "/photo.png";
  const std::string output = zvtest::testFolder() + "/out.png";
  ASSERT_TRUE(zvfix::writePicture(photo, zvfix::smoothPicture(32, 24)));
  // Sized for the 32 x 24 RGBA image that the calls below announce, so an invalid instance is the
  // only reason to refuse them.
  std::vector<float> pixels(32 * 24 * 4, 0.5f);
  const std::vector<float> pixelsBefore = pixels;
  const unsigned char profile[3] = {1, 2, 3};
  // A text call's buffer comes back empty, never with what it held.
  const auto textOf = [](void (*get)(void*, char*, int), void* p) {
    // Starts with text in it, so a call that returned without writing anything would be noticed.
    char buffer[64] = "what the host had";
    get(p, buffer, sizeof buffer);
    // The text calls return nothing, so the result is made here: 0 for an emptied buffer and -9,
    // which no row expects, for one that kept its text.
    return buffer[0] == 0 ? 0 : -9;
  };
  // Wraps functions of different signatures into one shape, so the same table can be run over both
  // bad pointers.
  struct Call {
    const char* name;
    std::function<int(void*)> run;
    int expected;
  };
  const Call calls[] = {
      {"setSettingsFromJson", [&](void* p) { return api.setJson(p, "{\"Alpha1\":0.5}"); }, 1002},
      {"getSettingsInJson", [&](void* p) { return textOf(api.getJson, p); }, 0},
      {"getTextError", [&](void* p) { return textOf(api.textError, p); }, 0},
      {"setIccProfile",
       [&](void* p) {
         // Neither call returns a code. Getting past setting and removing a profile without a
         // memory fault is the whole check, and the 0 only fills the table.
         api.setIcc(p, profile, sizeof profile);
         api.setIcc(p, nullptr, 0);
         return 0;
       },
       0},
      {"processImageFromFile",
       [&](void* p) {
         return api.fromFile(p, zvplug::wide(photo).c_str(), zvplug::wide(output).c_str(), 3, false,
                             nullptr, 1.0f, 1.0f);
       },
       1002},
      {"processImageFromMemory",
       [&](void* p) { return api.fromMemory(p, pixels.data(), 32, 24, nullptr); }, 1002},
      {"showPluginWithImage", [&](void* p) { return show(p, pixels.data(), 32, 24); }, 1002},
  };
  // One pointer was valid once and the other never was. Both need the same answers, so the plug-in
  // has to recognise a handle by its address alone.
  for (void* instance : {cleared, untouchable}) {
    const char* which = instance == cleared ? "cleared instance" : "never-made pointer";
    for (const Call& c : calls) EXPECT_EQ(c.run(instance), c.expected) << c.name << ", " << which;
  }
  EXPECT_FALSE(std::filesystem::exists(output)) << "nothing was written";
  EXPECT_EQ(pixels, pixelsBefore) << "the host's pixels stay as they were";

  // Null: the calls that return a code say so.
  EXPECT_EQ(api.setJson(nullptr, "{}"), 1001);
  // Null gets its own code even though the photograph exists and the other arguments are valid.
  EXPECT_EQ(api.fromFile(nullptr, zvplug::wide(photo).c_str(), L"", 3, false, nullptr, 1.0f, 1.0f),
            1001);
  EXPECT_EQ(show(nullptr, pixels.data(), 32, 24), 1001);
  munmap(untouchable, static_cast<size_t>(page));
}

TEST(CInterfaceLifetime, AClearFromTheProgressCallbackEndsTheInstanceWhenTheCallReturns) {
  CInterface api;
  zvplug::loadPlugin(api);
  ASSERT_TRUE(api.ready()) << api.error;
  // The callback receives only the instance and a value, so it reaches the clear function through
  // this global, which has to be set before the first run.
  clearingApi = &api;
  zvfix::Picture picture = zvfix::smoothPicture(48, 32);
  const auto specks = zvfix::addDarkSpecks(picture);
  const std::string input = zvtest::testFolder() + "/dusty.png";
  ASSERT_TRUE(zvfix::writePicture(input, picture));
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "processImageFromFile" : "processImageFromMemory");
    // A new instance for each round, because the callback ends the one it runs on.
    void* instance = api.create();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(api.setJson(instance, R"({"Scale":3})"), 0);
    progressSeen.clear();
    // Has to go back to 0 each round: the callback clears only on its first count, so the second
    // round would otherwise never clear its instance.
    clearsFromCallback = 0;
    std::vector<float> rgba = hostPixels(picture);
    if (fromFile) {
      EXPECT_EQ(api.fromFile(instance, zvplug::wide(input).c_str(), L"", 3, false,
                             clearFromCallback, 1.0f, 1.0f),
                0);
      // An empty output path puts the result into a Retouched folder beside the input, with
      // _retouched added before the extension.
      const zvfix::Decoded written =
          zvfix::decode(zvtest::testFolder() + "/Retouched/dusty_retouched.png");
      ASSERT_EQ(written.width, 48) << "the call's work is done";
    } else {
      EXPECT_EQ(api.fromMemory(instance, rgba.data(), 48, 32, clearFromCallback), 0);
      EXPECT_LT(zvfix::speckContrast(fromHost(rgba, 48, 32), specks),
                zvfix::speckContrast(picture, specks) * 0.5f)
          << "the call's work is done";
    }
    EXPECT_GE(clearsFromCallback, 2) << "the call went on reporting after the clear";
    float pixel[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // Once the call has returned, the handle is unknown like that of any cleared instance.
    EXPECT_EQ(api.fromMemory(instance, pixel, 1, 1, nullptr), 1002) << "no instance any more";
    api.clear(instance);  // ignored
  }
  // The interface it points to is a local of this test and is about to go.
  clearingApi = nullptr;
}

// --- files ---

struct FileFixture {
  std::string input;
  // Holds the pixels as stored in the file, specks included and before any orientation is applied.
  // Tests of turned files have to convert the coordinates themselves.
  zvfix::Picture picture;
  std::vector<zvfix::Speck> specks;
};

FileFixture dustyFile(const std::string& path, const zvfix::WriteOptions& options = {}) {
  FileFixture f;
  f.input = path;
  f.picture = zvfix::smoothPicture(64, 48);
  f.specks = zvfix::addDarkSpecks(f.picture);
  // Only a non-fatal check is possible here, since the fatal assertions cannot be used in a
  // function that returns a value. The caller goes on even if the file was not written.
  EXPECT_TRUE(zvfix::writePicture(path, f.picture, options));
  return f;
}

bool exists(const std::string& path) {
  struct stat info;
  // True for a folder as well as a file; a symbolic link is followed and counts only if its target
  // is there.
  return ::stat(path.c_str(), &info) == 0;
}

// JPEG quality "superb" writes quantisation tables of ones only.
bool jpegQuantTablesAllOne(const std::string& bytes) {
  // Stays false when no table is found, so bytes that are no JPEG do not pass for want of a
  // counterexample.
  bool found = false;
  for (size_t i = 0; i + 4 < bytes.size(); ++i) {
    // 0xFF 0xDB starts a segment of quantisation tables. The search goes byte by byte; inside
    // compressed image data a 0xFF value is followed by a stuffed zero, so the pair does not arise
    // there.
    if (static_cast<unsigned char>(bytes[i]) != 0xFF ||
        static_cast<unsigned char>(bytes[i + 1]) != 0xDB)
      continue;
    const size_t length =
        (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
    size_t at = i + 4;
    // The stored length counts its own two bytes but not the marker's. One 8-bit table has length
    // 2 + 1 + 64 = 67, so the segment ends 69 bytes after the marker's first byte.
    const size_t end = i + 2 + length;
    // A segment may hold several tables one after another; two 8-bit ones give the length 2 + 2 *
    // 65 = 132.
    while (at < end && end <= bytes.size()) {
      // The upper half of a table's first byte gives its precision: 0 for one byte per entry,
      // otherwise two. The lower half is the table's number, which does not matter here.
      const bool sixteen = (static_cast<unsigned char>(bytes[at]) >> 4) != 0;
      ++at;
      for (int k = 0; k < 64; ++k) {
        const unsigned v = sixteen ? ((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]))
                                   : static_cast<unsigned char>(bytes[at]);
        if (v != 1) return false;
        at += sixteen ? 2 : 1;
      }
      found = true;
    }
  }
  return found;
}

TEST_F(CInterfaceTest, FileWithDefaultOutputIsCleanedWithProfileAndExif) {
  ASSERT_TRUE(zvfix::exiftoolAvailable()) << "exiftool (libimage-exiftool-perl) is required";
  zvfix::WriteOptions options;
  options.icc = zvfix::iccProfile("ZV host profile");
  options.exifMake = "HostCam";
  options.orientation = 1;
  options.flags = JPEG_QUALITYSUPERB;
  const FileFixture f = dustyFile(folder() + "/photo.jpg", options);
  // Read before the run, to show afterwards that the result went to a new file and the photograph
  // was not rewritten.
  const std::string original = zvtest::readFile(f.input);

  EXPECT_EQ(api.fromFile(instance, zvplug::wide(f.input).c_str(), L"", 3, false, recordProgress,
                         1.0f, 1.0f),
            0);
  const std::string output = folder() + "/Retouched/photo_retouched.jpg";
  ASSERT_TRUE(exists(output)) << textError();
  EXPECT_EQ(zvtest::readFile(f.input), original) << "the input is never touched";

  const zvfix::Decoded written = zvfix::decode(output);
  ASSERT_EQ(written.width, 64);
  ASSERT_EQ(written.height, 48);
  // 24 bits per pixel: no alpha channel is added when none was asked for.
  EXPECT_EQ(written.bpp, 24);
  EXPECT_LT(zvfix::speckContrast(zvfix::toPicture(written), f.specks),
            zvfix::speckContrast(f.picture, f.specks) * 0.25f);
  // The quality is checked through the tables in the file, because the pixels alone would not
  // reveal which setting the writer used.
  EXPECT_TRUE(jpegQuantTablesAllOne(zvtest::readFile(output)));
  EXPECT_EQ(zvfix::exiftoolTag(output, "ProfileDescription"), "ZV host profile");
  EXPECT_EQ(zvfix::exiftoolTag(output, "Make"), "HostCam");
  EXPECT_EQ(zvfix::exiftoolTag(output, "Orientation"), "1");
  ASSERT_FALSE(progressSeen.empty());
  EXPECT_EQ(progressSeen.back(), 100.0f);
}

TEST_F(CInterfaceTest, SixteenBitTiffStaysSixteenBitUprightWithProfile) {
  ASSERT_TRUE(zvfix::exiftoolAvailable());
  zvfix::WriteOptions options;
  options.bitsPerSample = 16;
  options.icc = zvfix::iccProfile("ZV tiff profile");
  options.orientation = 6;  // stored turned: 64 x 48 stored shows 48 x 64
  options.exifMake = "TiffCam";
  const FileFixture f = dustyFile(folder() + "/scan.tif", options);
  // Makes sure the input really carries the tag; without it there would be nothing to turn and the
  // checks below would mean little.
  ASSERT_EQ(zvfix::exiftoolTag(f.input, "Orientation"), "6");

  // The folder "out" does not exist yet and is made by the call.
  const std::string output = folder() + "/out/scan_clean.tiff";
  EXPECT_EQ(api.fromFile(instance, zvplug::wide(f.input).c_str(), zvplug::wide(output).c_str(), 3,
                         false, nullptr, 1.0f, 1.0f),
            0);
  ASSERT_TRUE(exists(output)) << textError();
  EXPECT_EQ(zvfix::exiftoolTag(output, "BitsPerSample"), "16 16 16");
  EXPECT_EQ(zvfix::exiftoolTag(output, "Compression"), "5");  // LZW
  // The pixels are turned when written, so the tag has to become 1. If it stayed 6, viewers would
  // turn the picture a second time.
  EXPECT_EQ(zvfix::exiftoolTag(output, "Orientation"), "1");
  EXPECT_EQ(zvfix::exiftoolTag(output, "ProfileDescription"), "ZV tiff profile");
  EXPECT_EQ(zvfix::exiftoolTag(output, "Make"), "TiffCam");
  const zvfix::Decoded written = zvfix::decode(output);
  EXPECT_EQ(written.type, FIT_RGB16);
  ASSERT_EQ(written.width, 48);
  ASSERT_EQ(written.height, 64);
  // Upright: stored (x, y) is shown at (47 - y, x).
  const float* stored = f.picture.at(63, 0);
  // Stored (63, 0) goes to (47 - 0, 63), the bottom right corner. A picture left unturned, or
  // turned the other way, would have different content there.
  const float* shown = written.at(47, 63);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(shown[c], stored[c], 0.03f);
}

TEST_F(CInterfaceTest, JpegWithOrientationSixIsWrittenUprightWithOrientationOne) {
  ASSERT_TRUE(zvfix::exiftoolAvailable());
  zvfix::Picture stored = zvfix::smoothPicture(64, 48);
  // The mark is wider than it is high, 8 x 6. After the turn it covers columns 42 to 47 and rows 0
  // to 7 of the written picture.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      float* s = stored.at(x, y);
      s[0] = 1.0f, s[1] = 0.0f, s[2] = 0.0f;  // red mark at the stored top left
    }
  zvfix::WriteOptions options;
  options.exifMake = "SideCam";
  options.orientation = 6;
  options.flags = JPEG_QUALITYSUPERB;
  const std::string input = folder() + "/side.jpg";
  ASSERT_TRUE(zvfix::writePicture(input, stored, options));
  EXPECT_EQ(api.fromFile(instance, zvplug::wide(input).c_str(), L"", 2, false, nullptr, 1.0f, 1.0f),
            0);
  const std::string output = folder() + "/Retouched/side_retouched.jpg";
  ASSERT_TRUE(exists(output)) << textError();
  // Tag and pixels are checked separately, because decode ignores the tag: a correct tag on
  // unturned pixels, or the reverse, would each still show wrongly.
  EXPECT_EQ(zvfix::exiftoolTag(output, "Orientation"), "1");
  EXPECT_EQ(zvfix::exiftoolTag(output, "Make"), "SideCam");
  const zvfix::Decoded written = zvfix::decode(output);  // pixels as stored, no turning
  ASSERT_EQ(written.width, 48);
  ASSERT_EQ(written.height, 64);
  // Shown upright, the stored top left lies at the top right.
  const float* mark = written.at(45, 2);
  // Shown (45, 2) comes from stored (2, 2), well inside the mark. The bounds are loose because the
  // colour passes through JPEG twice and through the cleaning run.
  EXPECT_GT(mark[0], 0.7f);
  EXPECT_LT(mark[1], 0.3f);
  // Shown (2, 2) comes from stored (2, 45), far from the mark, which rules out a mark on the left
  // side.
  const float* other = written.at(2, 2);
  EXPECT_LT(other[0], 0.8f);
  EXPECT_GT(other[1], 0.3f);
}

TEST_F(CInterfaceTest, JpegExifReachesATiffOutput) {
  ASSERT_TRUE(zvfix::exiftoolAvailable());
  zvfix::WriteOptions options;
  options.exifMake = "JpegToTiff";
  options.orientation = 3;
  options.flags = JPEG_QUALITYSUPERB;
  const FileFixture f = dustyFile(folder() + "/camera.jpg", options);
  const std::string output = folder() + "/camera.tif";
  EXPECT_EQ(api.fromFile(instance, zvplug::wide(f.input).c_str(), zvplug::wide(output).c_str(), 3,
                         false, nullptr, 1.0f, 1.0f),
            0);
  ASSERT_TRUE(exists(output)) << textError();
  EXPECT_EQ(zvfix::exiftoolTag(output, "Make"), "JpegToTiff");
  EXPECT_EQ(zvfix::exiftoolTag(output, "Orientation"), "1");
  // The bit depth follows the output format here: the JPEG input has 8 bits per sample and the
  // TIFF gets 16.
  EXPECT_EQ(zvfix::exiftoolTag(output, "BitsPerSample"), "16 16 16");
  // Orientation 3 turns the stored picture half round: stored (0, 0) shows at the bottom right.
  const zvfix::Decoded written = zvfix::decode(output);
  ASSERT_EQ(written.width, 64);
  // A half turn takes (x, y) to (63 - x, 47 - y) and keeps the size at 64 x 48, so the size alone
  // could not show whether the picture was turned.
  const float* shown = written.at(63, 47);
  const float* stored = f.picture.at(0, 0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(shown[c], stored[c], 0.05f);
}

TEST_F(CInterfaceTest, PngMaskAlphaOnlyWithTheLayerFlagAndAlphaRequestOtherwiseItsOwn) {
  zvfix::WriteOptions options;
  options.alpha = true;
  // In an 8-bit PNG one half is stored as 128, which is why 128 / 255 is expected below and not
  // exactly 0.5.
  options.alphaValue = 0.5f;
  const FileFixture f = dustyFile(folder() + "/layer.png", options);

  // The mask becomes the alpha only when both the Layer setting and the call's own argument ask
  // for it. The first two rows each leave one of them out.
  struct Case {
    const char* json;
    bool alpha;
    bool expectMaskAlpha;
  } cases[] = {{R"({"Layer":0})", true, false},
               {R"({"Layer":1})", false, false},
               {R"({"Layer":1})", true, true}};
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(api.setJson(instance, c.json), 0);
    // Each case writes a file of its own, so a result left by an earlier case cannot be mistaken
    // for this one's.
    const std::string output = folder() + "/png" + std::to_string(n++) + ".png";
    EXPECT_EQ(api.fromFile(instance, zvplug::wide(f.input).c_str(), zvplug::wide(output).c_str(), 3,
                           c.alpha, nullptr, 1.0f, 1.0f),
              0);
    const zvfix::Decoded written = zvfix::decode(output);
    ASSERT_EQ(written.width, 64) << output;
    if (c.expectMaskAlpha) {
      EXPECT_EQ(written.bpp, 32);
    }
    // Two places are compared: a speck, where the mask is 1, and a spot six pixels away, where it
    // is 0. The photograph's own transparency is the same at both.
    const float atSpeck = written.at(f.specks[0].x, f.specks[0].y)[3];
    const float away = written.at(f.specks[0].x + 6, f.specks[0].y + 6)[3];
    if (c.expectMaskAlpha) {
      EXPECT_EQ(atSpeck, 1.0f);
      EXPECT_EQ(away, 0.0f);
    } else {
      // Without the mask as alpha the photograph's own transparency is kept.
      EXPECT_EQ(written.bpp, 32);
      EXPECT_NEAR(atSpeck, 128.0f / 255.0f, 1e-6f);
      EXPECT_NEAR(away, 128.0f / 255.0f, 1e-6f);
    }
  }
}

TEST_F(CInterfaceTest, OutputFolderRulesAndTheirTexts) {
  const FileFixture f = dustyFile(folder() + "/in.png");
  const std::wstring in = zvplug::wide(f.input);

  // A file in a missing folder: the folder is made (one level) and the file written.
  const std::string x = folder() + "/x";
  testing::internal::CaptureStdout();
  EXPECT_EQ(api.fromFile(instance, in.c_str(), zvplug::wide(x + "/out.png").c_str(), 2, false,
                         nullptr, 1.0f, 1.0f),
            0);
  const std::string said = testing::internal::GetCapturedStdout();
  // Searched for and not compared whole, so other lines printed by a successful run do not matter.
  EXPECT_NE(said.find("Output path doesn't exists, creating output path " + x + "\n"),
            std::string::npos);
  EXPECT_TRUE(exists(x + "/out.png"));

  // A name without a dot names a folder: made when missing, nothing processed, 5.
  const std::string y = folder() + "/y";
  EXPECT_EQ(
      api.fromFile(instance, in.c_str(), zvplug::wide(y).c_str(), 2, false, nullptr, 1.0f, 1.0f),
      5);
  EXPECT_TRUE(std::filesystem::is_directory(y));
  // The folder is made but stays empty, so the code 5 really means that no picture was written,
  // not even under a default name.
  EXPECT_TRUE(std::filesystem::is_empty(y));
  // The same call once more, now with the folder in place: the answer does not depend on whether
  // the folder had to be made.
  EXPECT_EQ(
      api.fromFile(instance, in.c_str(), zvplug::wide(y).c_str(), 2, false, nullptr, 1.0f, 1.0f),
      5);
}

TEST_F(CInterfaceTest, InputWithoutExtensionIsSavedBesideItInItsFormat) {
  const FileFixture f = dustyFile(folder() + "/source.png");
  const std::string input = folder() + "/photo";
  // Renaming takes the extension away and leaves the bytes alone, so the format can be recognised
  // only from the contents.
  std::filesystem::rename(f.input, input);
  EXPECT_EQ(api.fromFile(instance, zvplug::wide(input).c_str(), L"", 1, false, nullptr, 1.0f, 1.0f),
            0);
  const std::string output = folder() + "/Retouched/photo_retouched";
  ASSERT_TRUE(exists(output)) << textError();
  // Looks at the file's leading bytes, which is the only way to tell the format here since the
  // output has no extension either.
  EXPECT_EQ(FreeImage_GetFileType(output.c_str(), 0), FIF_PNG);
}

TEST_F(CInterfaceTest, BadFilesAndFoldersFailWithTheirTextsAndLoseNothing) {
  // The folder-creation failures wait for one character: give them an empty standard input.
  ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  const FileFixture good = dustyFile(folder() + "/good.png");
  const std::string goodBytes = zvtest::readFile(good.input);

  const std::string notImage = folder() + "/notes.jpg";
  // The name says JPEG but the contents are text. Its first two letters, "th", are the bytes 0x74
  // 0x68 quoted in the expected reason.
  zvtest::writeFile(notImage, "this is not a photograph");
  const std::string truncated = folder() + "/cut.png";
  // The first third keeps the PNG signature, so the file is recognised as a PNG and fails only
  // while its data is read.
  zvtest::writeFile(truncated, goodBytes.substr(0, goodBytes.size() / 3));
  const std::string missing = folder() + "/missing.png";

  // Each with its reason: on the line after the known one, and in the error text.
  const std::pair<std::string, std::string> cases[] = {
      {notImage,
       "the file is damaged or not a complete image (Not a JPEG file: starts with 0x74 0x68)"},
      {truncated,
       "the file is damaged or not a complete image (Read error: invalid or corrupted PNG file)"},
      {missing, "No such file or directory"},
      {folder(), "it is a folder, not an image file"}};
  for (const auto& [bad, why] : cases) {
    const std::string before = zvtest::readFile(bad);
    testing::internal::CaptureStdout();
    // The return code is 0 even though loading failed, so a caller has to read the error text to
    // learn of it.
    EXPECT_EQ(api.fromFile(instance, zvplug::wide(bad).c_str(), L"", 3, false, nullptr, 1.0f, 1.0f),
              0);
    // Standard output puts the reason on a line of its own, while the error text joins both parts
    // with a colon. Comparing the whole output also shows that nothing else was printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error loading the image " + bad + "\n" + why + "\n");
    EXPECT_EQ(textError(), "Error loading the image " + bad + ": " + why);
    EXPECT_EQ(zvtest::readFile(bad), before);
  }
  EXPECT_FALSE(exists(folder() + "/Retouched/notes_retouched.jpg"));

  // An output folder that cannot be made (its parent is a file).
  const std::string blocked = folder() + "/plain.txt";
  // A plain file stands where a parent folder is needed, so the system refuses to make "sub"
  // inside it.
  zvtest::writeFile(blocked, "x");
  testing::internal::CaptureStdout();
  EXPECT_EQ(
      api.fromFile(instance, zvplug::wide(good.input).c_str(),
                   zvplug::wide(blocked + "/sub/out.png").c_str(), 3, false, nullptr, 1.0f, 1.0f),
      0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error creating output path " + blocked + "/sub: Not a directory\n");

  // The default "Retouched" folder cannot be made: a file has that name.
  zvtest::writeFile(folder() + "/Retouched", "occupied");
  testing::internal::CaptureStdout();
  // From here on the name Retouched is taken by a file in this test folder, so the cases below all
  // give an explicit output path.
  EXPECT_EQ(
      api.fromFile(instance, zvplug::wide(good.input).c_str(), L"", 3, false, nullptr, 1.0f, 1.0f),
      0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error creating output path " + folder() +
                "/Retouched: a file of that name is in the way, not a folder\n");
  EXPECT_EQ(zvtest::readFile(good.input), goodBytes);

  // A format that cannot hold the result is refused before any processing, and an existing file
  // at the output path stays as it was.
  const std::string gif = folder() + "/keep.gif";
  // The contents are no GIF at all; they serve only to show whether the refused call opened or
  // emptied the file.
  zvtest::writeFile(gif, "previous result");
  testing::internal::CaptureStdout();
  EXPECT_EQ(api.fromFile(instance, zvplug::wide(good.input).c_str(), zvplug::wide(gif).c_str(), 3,
                         false, nullptr, 1.0f, 1.0f),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Image not saved - GIF files cannot be written in colour (use .png, .tif or .jpg)\n");
  EXPECT_EQ(zvtest::readFile(gif), "previous result");
  // The same sentence as on standard output, without the line break.
  EXPECT_EQ(textError(),
            "Image not saved - GIF files cannot be written in colour (use .png, .tif or .jpg)");

  // An extension that names no format: refused before processing, with the reason.
  testing::internal::CaptureStdout();
  EXPECT_EQ(api.fromFile(instance, zvplug::wide(good.input).c_str(),
                         zvplug::wide(folder() + "/out.nosuchformat").c_str(), 3, false, nullptr,
                         1.0f, 1.0f),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Image not saved - the file name names no image format to write (use .png, .tif or "
            ".jpg)\n");
  // The refusal leaves no empty file behind under the name that was asked for.
  EXPECT_FALSE(exists(folder() + "/out.nosuchformat"));
}

}  // namespace
