/*
 * Checks how OpenCL devices are found, rated, sorted and started, mostly against a pretend
 * machine. Each fixture test fills a `FakeMachine`, and the replaced entries of the
 * `openCLDeviceApi()` table answer from it through the global `machine` pointer. The handles given
 * out are encoded indices, so a later info query finds its way back to the plain data. Context
 * tests add two more replacements that create real contexts and queues, whatever fake device was
 * chosen. The table, the pointer and the error texts are process-wide, so the fixture sets them
 * before each test and puts them back afterwards; the closing `RealDevices` tests depend on that.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "NNInference/Devices.h"
#include "NNInference/Diagnostics.h"
#include "NNInference/NNInference.h"
#include "support/TestFolders.h"

namespace {

// Memory is answered in bytes, so sizes are written as multiples of this: 8192 * kMB comes back as
// a `memoryMB` of 8192.
constexpr cl_ulong kMB = 1ull << 20;

struct FakeDevice {
  cl_device_type type;
  std::string name;
  std::string vendor;
  cl_ulong memory;
  // The defaults let a test write only the first four fields; the 256 values reappear in the
  // expected device records and in the engine information text.
  size_t workGroup = 256;
  size_t items[3] = {256, 256, 256};
};

struct FakePlatform {
  std::string name;
  std::vector<FakeDevice> devices;
  // Checked before `deviceQueryCode`, so a platform with both set throws.
  bool deviceQueryThrows = false;
  cl_int deviceQueryCode = CL_SUCCESS;
};

// A machine described in plain data, answered through the OpenCL query table.
struct FakeMachine {
  std::vector<FakePlatform> platforms;
  bool platformQueryThrows = false;
  // Affects only the device name; vendor and platform name are still answered.
  bool nameQueryFails = false;
};

// The replacement lambdas capture nothing and reach the current test's data through this pointer.
// It is valid only between the fixture's SetUp and TearDown.
FakeMachine* machine = nullptr;

// The offset keeps the handle of platform 0 from being null. These handles are numbers in disguise
// and must go only to the fake queries, not to a real OpenCL call.
cl_platform_id platformHandle(size_t i) { return reinterpret_cast<cl_platform_id>(0x100 + i); }
size_t platformIndex(cl_platform_id p) { return reinterpret_cast<size_t>(p) - 0x100; }
// Each platform has 16 slots, so `j` must stay below 16 or the handle would name a device of the
// next platform. Device 2 of platform 1 becomes 0x1000 + 16 + 2 = 0x1012.
cl_device_id deviceHandle(size_t platform, size_t j) {
  return reinterpret_cast<cl_device_id>(0x1000 + platform * 16 + j);
}
// Reverses `deviceHandle`: 0x1012 leaves 18, and 18 / 16 = 1 gives the platform while 18 % 16 = 2
// gives the device. Indices are not range-checked, so only handles built from the current machine
// may come in.
const FakeDevice& deviceOf(cl_device_id d) {
  const size_t v = reinterpret_cast<size_t>(d) - 0x1000;
  return machine->platforms[v / 16].devices[v % 16];
}

// Follows the OpenCL convention for strings: a call with a null `value` learns the needed size,
// terminating zero included. The size is reported even when the buffer turns out too small, and in
// that case nothing is copied.
cl_int answerText(const std::string& text, size_t size, void* value, size_t* sizeRet) {
  if (sizeRet != nullptr) *sizeRet = text.size() + 1;
  if (value != nullptr) {
    if (size < text.size() + 1) return CL_INVALID_VALUE;
    std::memcpy(value, text.c_str(), text.size() + 1);
  }
  return CL_SUCCESS;
}

template <typename T>
cl_int answerValue(const T& v, size_t size, void* value) {
  // Unlike `answerText`, a null buffer is an error here, because fixed-size values need no
  // preceding size query.
  if (value == nullptr || size < sizeof(T)) return CL_INVALID_VALUE;
  std::memcpy(value, &v, sizeof(T));
  return CL_SUCCESS;
}

// Replaces the four query entries and leaves context and queue creation alone. The lambdas read
// `machine` at call time, so a test can still change its platforms after SetUp.
void installFakeMachine() {
  OpenCLDeviceApi& api = openCLDeviceApi();
  api.getPlatformIDs = [](cl_uint n, cl_platform_id* ids, cl_uint* count) -> cl_int {
    if (machine->platformQueryThrows) throw std::runtime_error("no ICD");
    // Writes at most `n` handles while `count` reports the full number, as OpenCL does. With 7
    // platforms and room for 5, the caller gets 5 handles and a count of 7, and has to limit its
    // own loop.
    for (size_t i = 0; i < machine->platforms.size() && i < n; ++i) ids[i] = platformHandle(i);
    *count = static_cast<cl_uint>(machine->platforms.size());
    // An empty machine reports an error code as well as a count of zero.
    return machine->platforms.empty() ? CL_DEVICE_NOT_FOUND : CL_SUCCESS;
  };
  // The requested property is ignored: whichever one is asked for, the answer is the platform
  // name.
  api.getPlatformInfo = [](cl_platform_id p, cl_platform_info, size_t size, void* value,
                           size_t* sizeRet) {
    return answerText(machine->platforms[platformIndex(p)].name, size, value, sizeRet);
  };
  // The requested device type is ignored too, so the whole device list is returned and any
  // filtering seen in a test comes from the code under test.
  api.getDeviceIDs = [](cl_platform_id p, cl_device_type, cl_uint n, cl_device_id* ids,
                        cl_uint* count) -> cl_int {
    const FakePlatform& platform = machine->platforms[platformIndex(p)];
    if (platform.deviceQueryThrows) throw std::runtime_error("driver crashed");
    // Returns before `count` and `ids` are written, so the caller has to go by the code alone.
    if (platform.deviceQueryCode != CL_SUCCESS) return platform.deviceQueryCode;
    for (size_t j = 0; j < platform.devices.size() && j < n; ++j)
      ids[j] = deviceHandle(platformIndex(p), j);
    *count = static_cast<cl_uint>(platform.devices.size());
    return CL_SUCCESS;
  };
  api.getDeviceInfo = [](cl_device_id d, cl_device_info what, size_t size, void* value,
                         size_t* sizeRet) -> cl_int {
    const FakeDevice& device = deviceOf(d);
    switch (what) {
      case CL_DEVICE_TYPE:
        return answerValue(device.type, size, value);
      case CL_DEVICE_NAME:
        if (machine->nameQueryFails) return CL_INVALID_VALUE;
        return answerText(device.name, size, value, sizeRet);
      case CL_DEVICE_VENDOR:
        return answerText(device.vendor, size, value, sizeRet);
      case CL_DEVICE_GLOBAL_MEM_SIZE:
        return answerValue(device.memory, size, value);
      case CL_DEVICE_MAX_WORK_GROUP_SIZE:
        return answerValue(device.workGroup, size, value);
      case CL_DEVICE_MAX_WORK_ITEM_SIZES:
        // The answer is an array of three `size_t`, so the buffer must hold all three; a shorter
        // one is refused rather than partly filled.
        if (value == nullptr || size < sizeof(device.items)) return CL_INVALID_VALUE;
        std::memcpy(value, device.items, sizeof(device.items));
        return CL_SUCCESS;
      // A newly queried property fails here until it gets its own case.
      default:
        return CL_INVALID_VALUE;
    }
  };
}

// A real PoCL device stands in for whichever fake device a context is asked for, so a started
// context is a working one.
cl_device_id realDevice() {
  // Calls OpenCL directly instead of through the table, so the fakes cannot intercept it. It takes
  // the first device of the first platform on each call; the context and the queue need the same
  // device, since a queue's device must belong to its context.
  cl_platform_id platform = nullptr;
  cl_uint count = 0;
  clGetPlatformIDs(1, &platform, &count);
  cl_device_id device = nullptr;
  clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &count);
  return device;
}

// Both replacements ignore the device handle they receive, because a fake handle would mean
// nothing to the real runtime. The fixture's TearDown undoes them together with the fake queries.
void startContextsOnRealDevice() {
  OpenCLDeviceApi& api = openCLDeviceApi();
  api.createContext = [](cl_device_id, cl_int* code) {
    cl_device_id d = realDevice();
    return clCreateContext(nullptr, 1, &d, nullptr, nullptr, code);
  };
  api.createCommandQueue = [](cl_context c, cl_device_id, cl_int* code) {
    return clCreateCommandQueue(c, realDevice(), 0, code);
  };
}

class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = &fake;
    installFakeMachine();
    oclErrorLog.clear();
    oclErrorPrefix = "GPU ";
    currentPrefix.clear();
  }
  void TearDown() override {
    // Restoring the whole table also removes creation functions that single tests replaced. It
    // comes before the pointer is cleared, so no fake answer is left that would read a null
    // `machine`.
    openCLDeviceApi() = realOpenCLDeviceApi();
    machine = nullptr;
    oclErrorLog.clear();
    oclErrorPrefix = "GPU ";
    currentPrefix.clear();
  }

  // The error text is not cleared between calls, so a test that lists repeatedly sees whatever
  // earlier calls left there.
  bool list(int mask, bool logging = false) {
    return listOpenCLDevices(devices, platforms, mask, logging, errorText, information);
  }
  // Copies the names into strings so that whole lists compare by text and order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const DEVICES& d : devices) out.push_back(d.deviceName);
    return out;
  }

  FakeMachine fake;
  std::vector<DEVICES> devices;
  cl_platform_id platforms[5] = {};
  std::string errorText;
  // A non-empty start value separates two outcomes: a successful listing clears it, while a
  // failure to find platforms leaves it as it was.
  std::string information = "stale";
};

struct RatingCase {
  cl_device_type type;
  const char* name;
  int32_t rating;
};

class RatingTest : public ::testing::TestWithParam<RatingCase> {};

TEST_P(RatingTest, RatesByExactTypeAndName) {
  EXPECT_EQ(rateDevice(GetParam().type, GetParam().name), GetParam().rating);
}

// The expected values fit a base rating by type, less 1000 for the Microsoft Basic Render names: 1
// - 1000 = -999 for a CPU, 1000 - 1000 = 0 for a GPU and 500 - 1000 = -500 for an Intel GPU.
// "Intel" is matched by case, so the lower-case name keeps 1000. The type must match exactly,
// which is why CPU and GPU bits combined rate 0.
INSTANTIATE_TEST_SUITE_P(
    Devices, RatingTest,
    ::testing::Values(RatingCase{CL_DEVICE_TYPE_GPU, "Radeon Pro", 1000},
                      RatingCase{CL_DEVICE_TYPE_GPU, "Intel(R) Iris", 500},
                      RatingCase{CL_DEVICE_TYPE_GPU, "intel lower case", 1000},
                      RatingCase{CL_DEVICE_TYPE_ACCELERATOR, "Accel", 100},
                      RatingCase{CL_DEVICE_TYPE_CPU, "Intel Core", 1},
                      RatingCase{CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU, "Combined", 0},
                      RatingCase{CL_DEVICE_TYPE_CUSTOM, "Custom", 0},
                      RatingCase{CL_DEVICE_TYPE_CPU, "Microsoft Basic Render Driver", -999},
                      RatingCase{CL_DEVICE_TYPE_GPU, "Microsoft Basic Render Driver", 0},
                      RatingCase{CL_DEVICE_TYPE_GPU, "Intel Microsoft Basic Render", -500}));

// The devices are declared in the reverse of the expected order, so the result cannot come from
// discovery order alone.
TEST_F(DeviceListTest, DiscreteGpuFirstThenIntelGpuThenCpu) {
  fake.platforms = {{"Platform A",
                     {{CL_DEVICE_TYPE_CPU, "Some CPU", "Maker", 16384 * kMB},
                      {CL_DEVICE_TYPE_GPU, "Intel(R) UHD", "Intel", 1536 * kMB},
                      {CL_DEVICE_TYPE_GPU, "Radeon Pro", "AMD", 8192 * kMB}}}};
  ASSERT_TRUE(list(0));
  EXPECT_EQ(names(), (std::vector<std::string>{"Radeon Pro", "Intel(R) UHD", "Some CPU"}));
  EXPECT_EQ(devices[0].rating, 1000);
  EXPECT_EQ(devices[1].rating, 500);
  EXPECT_EQ(devices[2].rating, 1);
  EXPECT_EQ(devices[0].memoryMB, 8192);
  EXPECT_STREQ(devices[0].displayName, "AMD - Radeon Pro");
  EXPECT_STREQ(devices[0].platformName, "Platform A");
  // The best device was declared third, so its id must have moved with its record during sorting.
  EXPECT_EQ(devices[0].deviceId, deviceHandle(0, 2));
  EXPECT_EQ(devices[0].maxWorkGroupSize, 256u);
  EXPECT_EQ(devices[0].maxWorkItemSizes[2], 256u);
  EXPECT_TRUE(errorText.empty());
  EXPECT_TRUE(information.empty());
}

// The limit counts whole megabytes: one byte short of 1401 MB is still dropped, and 1401 MB is
// kept. It applies to GPUs only, as the 100 MB CPU and the 10 MB accelerator stay in the list.
TEST_F(DeviceListTest, GpusOf1400MBOrLessAreDropped) {
  fake.platforms = {{"P",
                     {{CL_DEVICE_TYPE_GPU, "Intel small", "Intel", 1400 * kMB},
                      {CL_DEVICE_TYPE_GPU, "Intel enough", "Intel", 1401 * kMB},
                      {CL_DEVICE_TYPE_GPU, "Tiny discrete", "X", 1400 * kMB + kMB - 1},
                      {CL_DEVICE_TYPE_CPU, "Small CPU", "X", 100 * kMB},
                      {CL_DEVICE_TYPE_ACCELERATOR, "Small accel", "X", 10 * kMB}}}};
  ASSERT_TRUE(list(0));
  EXPECT_EQ(names(), (std::vector<std::string>{"Intel enough", "Small accel", "Small CPU"}));
  EXPECT_EQ(devices[0].rating, 500);
}

// Sorting has to be stable across platforms as well as within one, because a device is chosen by
// its index in this list.
TEST_F(DeviceListTest, EqualRatingsKeepDiscoveryOrder) {
  fake.platforms = {{"P0",
                     {{CL_DEVICE_TYPE_CPU, "cpu0", "X", 4096 * kMB},
                      {CL_DEVICE_TYPE_GPU, "gpu0", "X", 4096 * kMB},
                      {CL_DEVICE_TYPE_CPU, "cpu1", "X", 4096 * kMB}}},
                    {"P1",
                     {{CL_DEVICE_TYPE_CPU, "cpu2", "X", 4096 * kMB},
                      {CL_DEVICE_TYPE_GPU, "gpu1", "X", 4096 * kMB}}}};
  ASSERT_TRUE(list(0));
  EXPECT_EQ(names(), (std::vector<std::string>{"gpu0", "gpu1", "cpu0", "cpu1", "cpu2"}));
}

// Bit i of the mask leaves out platform i: 1 skips P0, 3 skips P0 and P1, and 2 skips only P1. The
// list is rebuilt by each call rather than extended.
TEST_F(DeviceListTest, SkipMaskLeavesOutPlatformsByBit) {
  fake.platforms = {{"P0", {{CL_DEVICE_TYPE_GPU, "gpu0", "X", 4096 * kMB}}},
                    {"P1", {{CL_DEVICE_TYPE_CPU, "cpu1", "X", 4096 * kMB}}},
                    {"P2", {{CL_DEVICE_TYPE_ACCELERATOR, "acc2", "X", 4096 * kMB}}}};
  ASSERT_TRUE(list(1));
  EXPECT_EQ(names(), (std::vector<std::string>{"acc2", "cpu1"}));
  ASSERT_TRUE(list(3));
  EXPECT_EQ(names(), (std::vector<std::string>{"acc2"}));
  ASSERT_TRUE(list(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"gpu0", "acc2"}));
  EXPECT_TRUE(errorText.empty());
  // Skipping all three platforms still counts as success; the empty list shows only in `devices`
  // and in the error text.
  ASSERT_TRUE(list(7));
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(errorText, "No suitable devices found.");
}

TEST_F(DeviceListTest, NoPlatformFails) {
  ASSERT_FALSE(list(0));
  EXPECT_EQ(errorText,
            "No OpenCL platforms found.\nPlease install OpenCL drivers for your hardware");
  EXPECT_EQ(information, "stale");
}

TEST_F(DeviceListTest, PlatformQueryExceptionFails) {
  fake.platforms = {{"P0", {{CL_DEVICE_TYPE_CPU, "cpu0", "X", 4096 * kMB}}}};
  fake.platformQueryThrows = true;
  // Text already present must survive, with the new message joined to it by a newline.
  errorText = "earlier";
  ASSERT_FALSE(list(0));
  EXPECT_EQ(errorText,
            "earlier\nException while trying to get OpenCL platform ids. Please check your OpenCL "
            "installation.");
}

// An exception ends the scan, so P2 is missing although it would have answered. The call still
// succeeds with the device found on P0.
TEST_F(DeviceListTest, DeviceQueryExceptionStopsScanningAndKeepsWhatWasFound) {
  fake.platforms = {{"P0", {{CL_DEVICE_TYPE_CPU, "cpu0", "X", 4096 * kMB}}},
                    {"P1", {{CL_DEVICE_TYPE_CPU, "cpu1", "X", 4096 * kMB}}},
                    {"P2", {{CL_DEVICE_TYPE_CPU, "cpu2", "X", 4096 * kMB}}}};
  fake.platforms[1].deviceQueryThrows = true;
  ASSERT_TRUE(list(0));
  EXPECT_EQ(names(), (std::vector<std::string>{"cpu0"}));
  EXPECT_EQ(errorText, "Exception in clGetDeviceIDs");
}

// An error code, unlike an exception, skips just that platform: the scan goes on and no error text
// is left.
TEST_F(DeviceListTest, PlatformWhoseDeviceQueryFailsContributesNothing) {
  fake.platforms = {{"P0", {{CL_DEVICE_TYPE_GPU, "gpu0", "X", 4096 * kMB}}},
                    {"P1", {{CL_DEVICE_TYPE_CPU, "cpu1", "X", 4096 * kMB}}}};
  fake.platforms[0].deviceQueryCode = CL_DEVICE_NOT_FOUND;
  ASSERT_TRUE(list(0));
  EXPECT_EQ(names(), (std::vector<std::string>{"cpu1"}));
  EXPECT_TRUE(errorText.empty());
}

// Seven platforms of seven devices exceed both limits, leaving 5 * 5 = 25. All rate equally and
// keep discovery order, so the last entry is device 4 of platform 4.
TEST_F(DeviceListTest, AtMostFivePlatformsAndFiveDevicesEach) {
  for (int i = 0; i < 7; ++i) {
    FakePlatform platform{"P" + std::to_string(i), {}};
    for (int j = 0; j < 7; ++j)
      platform.devices.push_back(
          {CL_DEVICE_TYPE_CPU, "d" + std::to_string(i) + std::to_string(j), "X", 4096 * kMB});
    fake.platforms.push_back(platform);
  }
  ASSERT_TRUE(list(0));
  ASSERT_EQ(devices.size(), 25u);
  EXPECT_STREQ(devices.front().deviceName, "d00");
  EXPECT_STREQ(devices.back().deviceName, "d44");
}

// Device and platform names keep 198 characters and the display name 398. The display name here
// holds 300 of the vendor, 3 for the separator and the first 95 of the device name.
TEST_F(DeviceListTest, LongNamesAreCut) {
  const std::string longName(300, 'n');
  const std::string longVendor(300, 'v');
  fake.platforms = {{std::string(250, 'p'), {{CL_DEVICE_TYPE_CPU, longName, longVendor, kMB}}}};
  ASSERT_TRUE(list(0));
  EXPECT_EQ(std::string(devices[0].deviceName), longName.substr(0, 198));
  EXPECT_EQ(std::string(devices[0].platformName), std::string(198, 'p'));
  EXPECT_EQ(std::string(devices[0].displayName), (longVendor + " - " + longName).substr(0, 398));
}

// A device whose name cannot be read stays in the list, and its display name still carries the
// vendor and separator.
TEST_F(DeviceListTest, FailedNameQueryLeavesTheNameEmpty) {
  fake.platforms = {{"P0", {{CL_DEVICE_TYPE_CPU, "cpu0", "Vendor", 4096 * kMB}}}};
  fake.nameQueryFails = true;
  ASSERT_TRUE(list(0));
  EXPECT_STREQ(devices[0].deviceName, "");
  EXPECT_STREQ(devices[0].displayName, "Vendor - ");
}

TEST_F(DeviceListTest, LogsDiscoveryOnlyWhenLoggingIsOn) {
  fake.platforms = {{"P0",
                     {{CL_DEVICE_TYPE_CPU, "cpu0", "X", 4096 * kMB},
                      {CL_DEVICE_TYPE_GPU, "small", "X", 1024 * kMB}}}};
  const std::string logPath = zvtest::testTempFolder() + "varnetic.log";
  // The silent run has to come first, because the check after it relies on no log file having been
  // written yet.
  ASSERT_TRUE(list(0, false));
  EXPECT_FALSE(zvtest::fileExists(logPath));
  ASSERT_TRUE(list(0, true));
  const std::string text = zvtest::readFile(logPath);
  EXPECT_NE(text.find(" Found platforms: 1\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Found devices: 2\n\n"), std::string::npos);
  EXPECT_NE(text.find(" Found device: cpu0 Rating:1  Memory:4096\n\n"), std::string::npos);
  // The GPU is logged with its rating before the memory check drops it. The "Device 0:" line
  // describes the final list, which is why no "Device 1:" may appear.
  EXPECT_NE(text.find(" Found device: small Rating:1000  Memory:1024\n\n"), std::string::npos);
  EXPECT_NE(text.find(" GPU memory is less than 1.5GB, skipped.\n\n"), std::string::npos);
  EXPECT_NE(text.find(" Device 0: cpu0 Rating:1  Memory:4096\n\n"), std::string::npos);
  EXPECT_EQ(text.find("Device 1:"), std::string::npos);
}

// Equal ratings must compare false both ways, as the standard sorting algorithms require of an
// ordering.
TEST(DeviceOrder, SortByRatingIsHigherFirst) {
  DEVICES a, b;
  a.rating = 5;
  b.rating = 3;
  EXPECT_TRUE(sortByRating(a, b));
  EXPECT_FALSE(sortByRating(b, a));
  EXPECT_FALSE(sortByRating(a, a));
}

// --- starting a context -------------------------------------------------------------------

class InitializeTest : public DeviceListTest {
 protected:
  // The base SetUp runs first to install the fake queries and reset the shared texts; the context
  // replacements go on top of it.
  void SetUp() override {
    DeviceListTest::SetUp();
    startContextsOnRealDevice();
    FakeDevice v{CL_DEVICE_TYPE_GPU, "Radeon", "AMD", 8192 * kMB};
    // After sorting, index 0 is the Radeon (1000), index 1 the accelerator (100) and index 2 the
    // CPU (1). The tests below choose devices by these indices.
    fake.platforms = {{"P0", {v, {CL_DEVICE_TYPE_CPU, "cpu", "Maker", 4096 * kMB}}},
                      {"P1", {{CL_DEVICE_TYPE_ACCELERATOR, "acc", "Maker", 4096 * kMB}}}};
  }
};

TEST_F(InitializeTest, StartsTheChosenDeviceAndDescribesIt) {
  NNInference inference;
  ASSERT_TRUE(inference.initialize(0, false, "Qosh", 0));
  EXPECT_TRUE(inference.initialized);
  EXPECT_NE(inference.context, nullptr);
  EXPECT_NE(inference.queue, nullptr);
  // The object keeps the handle of the chosen fake device, although its context runs on the real
  // one.
  EXPECT_EQ(inference.device, deviceHandle(0, 0));
  EXPECT_EQ(inference.devices.size(), 3u);
  EXPECT_EQ(inference.engineInformation,
            "AMD - Radeon\nMemory size: 8192 MB\nMax work group size: 256\nMax work item size: "
            "256/256/256\nNumber of devices: 3");
  EXPECT_EQ(inference.deviceDisplayName, "AMD - Radeon");
  // The prefix joins model and device name, so later OpenCL error reports say which of them
  // failed.
  EXPECT_EQ(oclErrorPrefix, "Qosh AMD - Radeon");
  EXPECT_EQ(inference.modelName, "Qosh");
  EXPECT_TRUE(inference.errorText.empty());
  // Starts at a value no device count can have, so the check below proves that it was written.
  int count = -1;
  EXPECT_EQ(inference.getNNEngineInformation(&count),
            inference.engineInformation + "\nMemory needed: 0 Mb");
  EXPECT_EQ(count, 3);
}

TEST_F(InitializeTest, IndexOutsideTheListFailsAndChangesNothing) {
  NNInference inference;
  ASSERT_TRUE(inference.initialize(1, false, "Qosh", 0));
  const std::string information = inference.engineInformation;
  // With three devices, -1 and 3 are the nearest indices outside the valid range 0 to 2.
  for (int index : {-1, 3}) {
    // Failed starts append to the text, so it is emptied for each index to compare one message at
    // a time.
    inference.errorText.clear();
    EXPECT_FALSE(inference.initialize(index, false, "Qosh", 0));
    EXPECT_EQ(inference.errorText, "All devices failed for Qosh: " + std::to_string(index) +
                                       "\nPlease install or update OpenCL drivers for your "
                                       "hardware\n");
    EXPECT_EQ(inference.engineInformation, information);
    EXPECT_EQ(inference.deviceDisplayName, "Maker - acc");
    EXPECT_EQ(inference.device, deviceHandle(1, 0));
    EXPECT_TRUE(inference.initialized);
  }
  inference.close();
}

// The mask counts only when the list is built. Mask 1 leaves just the accelerator, and `close`
// keeps that list, so the later mask 0 does not bring the other two devices back.
TEST_F(InitializeTest, LaterMaskDoesNotChangeTheList) {
  NNInference inference;
  ASSERT_TRUE(inference.initialize(0, false, "m", 1));
  EXPECT_EQ(inference.devices.size(), 1u);
  inference.close();
  ASSERT_TRUE(inference.initialize(0, false, "m", 0));
  EXPECT_EQ(inference.devices.size(), 1u);
  EXPECT_EQ(inference.deviceDisplayName, "Maker - acc");
}

// Mask 3 skips both platforms and leaves an empty list, which counts as not yet built. The next
// start therefore scans again with its own mask and finds all three devices.
TEST_F(InitializeTest, EmptyListIsBuiltAgainByTheNextStart) {
  NNInference inference;
  EXPECT_FALSE(inference.initialize(0, false, "m", 3));
  EXPECT_TRUE(inference.devices.empty());
  EXPECT_EQ(inference.errorText,
            "No suitable devices found.\nAll devices failed for m: 0\nPlease install or update "
            "OpenCL drivers for your hardware\n");
  EXPECT_TRUE(inference.initialize(0, false, "m", 0));
  EXPECT_EQ(inference.devices.size(), 3u);
}

TEST_F(InitializeTest, NoPlatformFailsTheStart) {
  fake.platforms.clear();
  NNInference inference;
  EXPECT_FALSE(inference.initialize(0, false, "m", 0));
  EXPECT_FALSE(inference.initialized);
  EXPECT_EQ(inference.errorText,
            "No OpenCL platforms found.\nPlease install OpenCL drivers for your hardware");
}

TEST_F(InitializeTest, FailedContextCreationIsReportedInTheOpenCLLog) {
  openCLDeviceApi().createContext = [](cl_device_id, cl_int* code) -> cl_context {
    *code = CL_OUT_OF_HOST_MEMORY;
    return nullptr;
  };
  NNInference inference;
  EXPECT_FALSE(inference.initialize(0, false, "m", 0));
  EXPECT_FALSE(inference.initialized);
  EXPECT_EQ(inference.context, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a "begins with"
  // test. The expected text stops before the line number, which changes whenever the reporting
  // source is edited.
  EXPECT_EQ(oclErrorLog.rfind("m AMD - Radeon!!! Error # -6 (CL_OUT_OF_HOST_MEMORY) at line ", 0),
            0u)
      << oclErrorLog;
  EXPECT_NE(oclErrorLog.find(", in file NNInference/NNInference !!!"), std::string::npos);
  // The device part names the device even though it could not be started.
  EXPECT_EQ(inference.deviceDisplayName, "AMD - Radeon");
}

TEST_F(InitializeTest, FailedQueueCreationFailsTheStart) {
  // Context creation still works here, so the failure comes from the queue step alone.
  openCLDeviceApi().createCommandQueue = [](cl_context, cl_device_id, cl_int* code) {
    *code = CL_INVALID_DEVICE;
    // Without the cast the lambda's return type would be deduced as `std::nullptr_t` instead of a
    // queue handle.
    return static_cast<cl_command_queue>(nullptr);
  };
  NNInference inference;
  EXPECT_FALSE(inference.initialize(0, false, "m", 0));
  EXPECT_FALSE(inference.initialized);
  EXPECT_NE(oclErrorLog.find("(CL_INVALID_DEVICE)"), std::string::npos);
}

TEST_F(InitializeTest, LoggingSetsTheGlobalFlagAndWritesTheStartLines) {
  // The fixture does not reset this process-wide flag, so the test sets it beforehand and switches
  // it off at the end.
  globalLogging = false;
  NNInference inference;
  ASSERT_TRUE(inference.initialize(0, true, "m", 0));
  EXPECT_TRUE(globalLogging);
  const std::string text = zvtest::readFile(zvtest::testTempFolder() + "varnetic.log");
  EXPECT_NE(text.find(" ***************Initializing NNInference ******************\n\n"),
            std::string::npos);
  EXPECT_NE(text.find(" Using device 0\n\n"), std::string::npos);
  EXPECT_NE(text.find(" Created Context: 0\n\n"), std::string::npos);
  EXPECT_NE(text.find(" Created queue: 0\n\n"), std::string::npos);
  globalLogging = false;
}

// --- the real OpenCL runtime of this machine ----------------------------------------------

TEST(RealDevices, PoclDevicesAreListedAsRatedCpus) {
  // No fixture is involved, so these tests need the real function table that earlier fixtures put
  // back.
  NNInference inference;
  ASSERT_TRUE(inference.getOpenCLDeviceList(inference.devices, 0));
  ASSERT_FALSE(inference.devices.empty());
  for (const DEVICES& d : inference.devices) {
    char vendor[400] = {};
    // Asks the runtime directly for the vendor, giving the display name an independent value to be
    // compared with.
    clGetDeviceInfo(d.deviceId, CL_DEVICE_VENDOR, sizeof(vendor), vendor, nullptr);
    EXPECT_EQ(std::string(d.displayName), std::string(vendor) + " - " + d.deviceName);
    EXPECT_EQ(d.rating, 1);
    EXPECT_GT(d.memoryMB, 0);
    EXPECT_GT(d.maxWorkGroupSize, 0u);
  }
  // Mask 1 leaves out only the first platform, so an empty result requires that the machine has no
  // second platform with usable devices.
  ASSERT_TRUE(inference.getOpenCLDeviceList(inference.devices, 1));
  EXPECT_TRUE(inference.devices.empty());
  EXPECT_EQ(inference.errorText, "No suitable devices found.");
}

TEST(RealDevices, StartsAContextOnTheFirstDevice) {
  NNInference inference;
  ASSERT_TRUE(inference.initialize(0, false, "Qosh", 0)) << oclErrorLog;
  EXPECT_TRUE(inference.initialized);
  EXPECT_EQ(inference.engineInformation.rfind(inference.devices[0].displayName, 0), 0u);
  // Starting a context changed the process-wide prefix, and without a fixture it has to be put
  // back by hand.
  oclErrorPrefix = "GPU ";
}

}  // namespace
