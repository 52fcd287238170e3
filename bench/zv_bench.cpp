// Side-by-side benchmark of the inference engine against OpenCV DNN, the tiled photograph run,
// the re-blend and engine start-up. Prints a markdown table (and writes it with --out FILE).
//
//   zv_bench [--quick] [--out FILE] [--model FILE] [--threads 8,2] [--wide-model FILE]
//            [--network-tables]
//
// --wide-model times a second network's tiles and tiled run beside the first; --network-tables
// stops after the network, tiled-run and single-layer tables.
// Each measurement that depends on the OpenCL thread count or on a fresh process runs in a
// child process of this executable, started with POCL_MAX_PTHREAD_COUNT and private folders.
#include <CL/cl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NNInference/NNModel.h"
#include "NNInference/VarneticClass.h"
#include "bench/support/BenchNetworks.h"
#include "bench/support/Measure.h"
#include "bench/support/OpenCvNetwork.h"
#include "bench/support/WorkerThreads.h"
#include "engine/blend.h"
#include "engine/dirt_run.h"

namespace {

using zvbench::medianSeconds;
using zvbench::secondsSince;
using Clock = std::chrono::steady_clock;

// Tile side and step handed to the tiled run: 480 - 384 leaves 96 pixels of overlap between
// neighbouring tiles.
constexpr int kTile = 480;
constexpr int kStep = 384;

// Filled once by main and then read by whichever mode it picks, the driver or one of the children.
struct Options {
  bool quick = false;
  std::string out;
  std::string model;
  // The driver starts one network child per entry, in this order, and takes the smallest entry as
  // the base of the speed-up columns.
  std::vector<int> threads = {8, 2};
  // When empty, the driver makes its own folder under /tmp and finish() removes it; a folder named
  // here is kept.
  std::string scratch;
  bool layersOnly = false;     // child runs: skip the whole network
  bool networkOnly = false;    // child runs: skip the single layers
  std::string wideModel;       // a second network, timed beside the first (tiles only)
  bool networkTables = false;  // only the network, tiled-run and layer tables
};

// Falls back to the generated network when the path is empty or the file yields no bytes, and
// records in label which of the two was used, so label must not be null.
std::string modelBytes(const std::string& path, std::string* label) {
  if (!path.empty()) {
    std::string bytes = zvbench::readFileBytes(path);
    if (!bytes.empty()) {
      *label = path;
      return bytes;
    }
  }
  *label = "stand-in (dirt architecture, random weights)";
  return zvbench::dirtNetworkStandIn();
}

// A photograph-like test picture: smooth gradients with fine texture and a few dark specks.
std::vector<float> testPicture(int width, int height, uint32_t seed) {
  std::vector<float> samples(static_cast<size_t>(width) * height * 3);
  // The fixed seed makes separate child processes of the same build work on identical pictures, so
  // their timings compare.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float* p = &samples[(static_cast<size_t>(y) * width + x) * 3];
      // u and v run from 0 to just below 1. With the noise the three channels stay within about
      // 0.07..0.93, 0.17..0.83 and 0.37..0.73, so nothing needs clamping and the 0.05 of the
      // specks is darker than any of the texture.
      const float u = static_cast<float>(x) / width, v = static_cast<float>(y) / height;
      p[0] = 0.5f + 0.4f * std::sin(6.0f * u + 2.0f * v) + noise(random);
      p[1] = 0.5f + 0.3f * std::cos(4.0f * v - u) + noise(random);
      p[2] = 0.4f + 0.3f * u * v + noise(random);
    }
  std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1);
  // One speck per 20000 pixels: 11 in a 480 x 480 tile, 1200 in a 6000 x 4000 picture.
  const int specks = width * height / 20000;
  for (int s = 0; s < specks; ++s) {
    const int cx = px(random), cy = py(random);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int x = cx + dx, y = cy + dy;
        // Speck centres may lie on the border, so the 5 x 5 square is clipped to the picture here
        // instead of writing outside the samples.
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        float* p = &samples[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = p[1] = p[2] = 0.05f;
      }
  }
  return samples;
}

// The first OpenCL CPU device with a context and an in-order queue.
struct OpenCLDevice {
  cl_context context = nullptr;
  cl_device_id device = nullptr;
  cl_command_queue queue = nullptr;
  OpenCLDevice() {
    cl_platform_id platforms[8];
    cl_uint count = 0;
    if (clGetPlatformIDs(8, platforms, &count) != CL_SUCCESS || count == 0)
      throw std::runtime_error("no OpenCL platform");
    // Stops at the first platform that offers a CPU device, since the loop condition also tests
    // device.
    for (cl_uint p = 0; p < count && device == nullptr; ++p) {
      cl_uint devices = 0;
      // A platform without a CPU device reports an error; device is put back to null so that the
      // search goes on to the next platform.
      if (clGetDeviceIDs(platforms[p], CL_DEVICE_TYPE_CPU, 1, &device, &devices) != CL_SUCCESS)
        device = nullptr;
    }
    if (device == nullptr) throw std::runtime_error("no OpenCL CPU device");
    cl_int status = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (status != CL_SUCCESS) throw std::runtime_error("clCreateContext failed");
    queue = clCreateCommandQueue(context, device, 0, &status);
    if (status != CL_SUCCESS) throw std::runtime_error("clCreateCommandQueue failed");
  }
  ~OpenCLDevice() {
    if (queue) clReleaseCommandQueue(queue);
    if (context) clReleaseContext(context);
  }
};

// A loaded and sized engine model on the bench's own device.
std::unique_ptr<NNModel> sizedModel(OpenCLDevice& cl, const std::string& bytes, int width,
                                    int height, int channels) {
  // Engine messages go to stderr, which keeps them out of the key and value lines that print()
  // writes to stdout.
  auto model = std::make_unique<NNModel>([](std::string text) { std::cerr << text; });
  std::istringstream stream(bytes);
  if (!model->loadModelFromStream(cl.context, cl.device, stream))
    throw std::runtime_error("model stream not loaded");
  // One entry, because the networks timed here take a single input image. The size has to be set
  // before calculateImageSizes works from it.
  model->setInputsSizes({image_sizes{width, height, channels}});
  if (!model->calculateImageSizes(cl.context, cl.device, channels))
    throw std::runtime_error("model sizing failed");
  return model;
}

// Writes one "key value" line with six significant digits, the form in which a child hands a
// result to the driver. The flush gets the line out at once, so results printed before a later
// failure are not lost in the buffer.
void print(const std::string& key, double value) {
  std::printf("%s %.6g\n", key.c_str(), value);
  std::fflush(stdout);
}

// The convolutions of the narrower network (widths 24, 32, 48, 64) and of the wider one (32, 48,
// 64, 80, the shipped one's), each at the input size it has in a 480 x 480 tile.
struct LayerCase {
  const char* name;  // the layer in the network (see tools/training/qosh_net.py)
  // size is the side of the square input. The name serves the table alone; layerKey builds the
  // result key from these numbers.
  int cin, cout, kernel, strides, dilation, size;
};

// The child walks this list to time the layers and the driver walks it again to print the rows, so
// a case added here appears in both. Two cases must differ in at least one number, or their
// results would share a key.
const std::vector<LayerCase>& layerCases() {
  static const std::vector<LayerCase> cases = {
      {"e1", 3, 32, 3, 2, 1, 480},           {"e2, d2", 32, 32, 3, 1, 1, 240},
      {"e3", 32, 48, 3, 2, 1, 240},          {"e4, d1", 48, 48, 3, 1, 1, 120},
      {"e5", 48, 64, 3, 2, 1, 120},          {"e6", 64, 64, 3, 1, 1, 60},
      {"e7", 64, 64, 3, 1, 2, 60},           {"t1", 64, 48, 1, 1, 1, 60},
      {"t2", 48, 32, 1, 1, 1, 120},          {"t3", 32, 24, 1, 1, 1, 240},
      {"d3", 27, 24, 3, 1, 1, 480},          {"delta", 24, 3, 3, 1, 1, 480},
      {"mask", 24, 1, 3, 1, 1, 480},         {"wide e2, d2", 48, 48, 3, 1, 1, 240},
      {"wide e4, d1", 64, 64, 3, 1, 1, 120}, {"wide e6", 80, 80, 3, 1, 1, 60},
      {"wide d3", 35, 32, 3, 1, 1, 480},     {"wide e1", 3, 48, 3, 2, 1, 480},
      {"wide e3", 48, 64, 3, 2, 1, 240},     {"wide e5", 64, 80, 3, 2, 1, 120},
      {"wide e7", 80, 80, 3, 1, 2, 60},      {"wide t1", 80, 64, 1, 1, 1, 60},
      {"wide t2", 64, 48, 1, 1, 1, 120},     {"wide t3", 48, 32, 1, 1, 1, 240}};
  return cases;
}

// The first case, for example, gives "conv3x3_3to32_s2_d1_480". Dilation has to be part of the
// key: e6 and e7 differ in nothing else.
std::string layerKey(const LayerCase& c) {
  std::ostringstream key;
  key << "conv" << c.kernel << "x" << c.kernel << "_" << c.cin << "to" << c.cout << "_s"
      << c.strides << "_d" << c.dilation << "_" << c.size;
  return key.str();
}

// Timings of one engine model beside its OpenCV DNN twin on the same input, run in turn so that
// both see the same load. "With transfer": ours uploads the input, runs and reads the output
// back; OpenCV copies the input in (setInput), runs and the output is copied out. "Compute
// only": the same runs with the input given beforehand, outside the clock, and no read-back.
struct SideBySide {
  // All four times are median seconds per run.
  double oursWithTransfer = 0.0, openCvWithTransfer = 0.0;
  double oursCompute = 0.0, openCvCompute = 0.0;
  // The largest absolute difference between the two outputs, and the largest absolute value in
  // OpenCV's output as the scale to judge it by.
  double maxDifference = 0.0, maxMagnitude = 0.0;
  int outputChannels = 0;
};

// Expects a model already sized to size x size x channels and an interleaved input of that many
// samples. It first compares the outputs of both runtimes, then checks the compute-only path
// against the full one, and only then starts the clock, so a failed run or a changed result ends
// in an exception instead of a figure.
SideBySide timeSideBySide(OpenCLDevice& cl, NNModel& model, const std::vector<float>& input,
                          int size, int channels, double minSeconds, int minRuns) {
  NNImage& output = *model.images.back();
  cv::dnn::Net net = zvbench::openCvNetworkFromModel(model);
  // Pins OpenCV to its own CPU code, so that the comparison does not depend on which backend an
  // OpenCV build prefers.
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  // The layout change from interleaved to planar is done once, here, and is not charged to OpenCV
  // in any of the timings.
  const cv::Mat blob = zvbench::blobFromInterleaved(input.data(), size, size, channels);
  std::vector<float> theirOutput;

  const auto check = [](bool ok) {
    if (!ok) throw std::runtime_error("engine run failed");
  };
  const auto oursWithTransfer = [&] {
    // Each run gets the same input, so the results of the previous run are invalidated first;
    // otherwise the timing could measure cached layers.
    model.invalidateLayer(0);
    check(model.processImage(cl.queue, input.data(), false) &&
          output.readFromGPU(cl.queue, nullptr));
  };
  // The input's block may be shared with later layers, so it is uploaded again before each run.
  const auto oursUpload = [&] {
    check(model.images[0]->copyFrom(input.data(), cl.queue));
    // Waits for the upload to complete, so that none of its cost slips into the timed run that
    // follows.
    clFinish(cl.queue);
  };
  const auto oursCompute = [&] {
    model.invalidateLayer(0);
    // The input is already in place from oursUpload, so layer 0 is marked valid again. This has to
    // follow invalidateLayer(0), which covers the same layer.
    model.layers[0]->cacheValid = true;
    check(model.processLayers(cl.queue, false));
    // Enqueued OpenCL work may still be running when processLayers returns; without this wait the
    // clock would stop too early.
    clFinish(cl.queue);
  };
  const auto openCvWithTransfer = [&] {
    net.setInput(blob);
    const cv::Mat result = net.forward();
    // The size is the same in each run, so the buffer is allocated in the first, untimed or timed,
    // and later calls pay for the copy alone.
    theirOutput.resize(result.total());
    std::memcpy(theirOutput.data(), result.ptr<float>(), result.total() * sizeof(float));
  };
  const auto openCvInput = [&] { net.setInput(blob); };
  const auto openCvCompute = [&] { net.forward(); };

  SideBySide timing;
  // Runs the engine once before the clock starts and leaves its output in output.hostData for the
  // comparison below.
  oursWithTransfer();
  net.setInput(blob);
  const cv::Mat theirs = net.forward();
  // The blob is 1 x C x H x W, so dimension 1 is the channel count.
  timing.outputChannels = theirs.size[1];
  std::vector<float> theirsInterleaved(theirs.total());
  zvbench::interleavedFromBlob(theirs, theirsInterleaved.data());
  // The comparison indexes hostData by OpenCV's element count. A larger engine buffer is accepted,
  // and what lies beyond that count is not compared.
  if (output.hostData.size() < theirsInterleaved.size())
    throw std::runtime_error("engine output smaller than OpenCV's");
  for (size_t i = 0; i < theirsInterleaved.size(); ++i) {
    timing.maxDifference =
        std::max(timing.maxDifference,
                 static_cast<double>(std::fabs(output.hostData[i] - theirsInterleaved[i])));
    timing.maxMagnitude =
        std::max(timing.maxMagnitude, static_cast<double>(std::fabs(theirsInterleaved[i])));
  }
  // The compute-only run computes what the whole run does.
  const std::vector<float> expected(output.hostData.begin(),
                                    output.hostData.begin() + theirsInterleaved.size());
  // The expected values were copied first because the read-back below overwrites hostData.
  oursUpload();
  oursCompute();
  check(output.readFromGPU(cl.queue, nullptr));
  // Exact equality, with no tolerance: both paths run the same model on the same input, so any
  // difference means that the compute-only path skipped or reused something it should not have.
  if (!std::equal(expected.begin(), expected.end(), output.hostData.begin()))
    throw std::runtime_error("the compute-only run computed something else");

  // The second list pairs each run with the preparation made before it, outside the clock; nullptr
  // means none. Both lists and the medians read below share one order, so a run added or moved
  // must change in all three places.
  const std::vector<double> medians = zvbench::interleavedMedianSeconds(
      {oursWithTransfer, openCvWithTransfer, oursCompute, openCvCompute}, minSeconds, minRuns,
      {nullptr, nullptr, oursUpload, openCvInput});
  timing.oursWithTransfer = medians[0];
  timing.openCvWithTransfer = medians[1];
  timing.oursCompute = medians[2];
  timing.openCvCompute = medians[3];
  return timing;
}

// Keeps this process on the first `count` processors it may run on, so that every thread pool in
// it (PoCL's, OpenCV's, the resampling bands) sees a machine of that many cores.
void keepToProcessors(int count) {
  cpu_set_t allowed;
  // Leaves the mask alone when it cannot be read or already holds no more than count processors,
  // so a small machine runs with what it has.
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= count) return;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  // Takes the lowest-numbered allowed processors: from {2, 3, 5, 7} with count 2 it keeps 2 and 3.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &kept);
      ++taken;
    }
  // Process id 0 means the calling thread, and threads created later inherit its mask. The
  // function therefore has to run before any thread pool starts.
  if (sched_setaffinity(0, sizeof kept, &kept) != 0) throw std::runtime_error("sched_setaffinity");
}

// Progress callback for the tiled run. The function is static so that it can be passed as a plain
// function pointer; the counter itself comes back through context.
struct TileCounter {
  int calls = 0;
  static bool record(void* context, float) {
    ++static_cast<TileCounter*>(context)->calls;
    return false;
  }
};

// Child: the network and single layers in both runtimes, and the tiled run of a photograph at
// "Medium dirt", at one thread count.
int childNetwork(const Options& options, int threads) {
  // Comes before any OpenCV or OpenCL call, so that their pools are created under the restricted
  // mask.
  keepToProcessors(threads);
  cv::setNumThreads(threads);
  // One core's peak times the cores: a loaded machine rarely gives all cores at once.
  print("fma256", threads * zvbench::fmaPeakGflops(256, 1));
  // The driver prints "n/a" in the 512-bit column when this value is not above zero.
  print("fma512", threads * zvbench::fmaPeakGflops(512, 1));
  const double minSeconds = options.quick ? 1.0 : 3.0;

  std::string label;
  const std::string bytes = modelBytes(options.model, &label);
  // Declared outside the scopes of the models below, so the context and queue outlive each model
  // that uses them.
  OpenCLDevice cl;
  if (!options.layersOnly) {
    const std::vector<float> tile = testPicture(kTile, kTile, 3);
    auto model = sizedModel(cl, bytes, kTile, kTile, 3);
    // The whole network gets twice the measuring time of a single layer and at least nine runs
    // instead of five.
    const SideBySide net = timeSideBySide(cl, *model, tile, kTile, 3, minSeconds * 2, 9);
    print("net_maxdiff", net.maxDifference);
    print("net_maxabs", net.maxMagnitude);
    print("net_outchannels", net.outputChannels);
    // Tiles per second is the inverse of the median time: 0.05 s per tile gives 20.
    print("net_ours_tps", 1.0 / net.oursWithTransfer);
    print("net_cv_tps", 1.0 / net.openCvWithTransfer);
    print("net_graph_tps", 1.0 / net.oursCompute);
    print("net_cvcompute_tps", 1.0 / net.openCvCompute);
    // Drops the bench's own copy of the network before the facade loads another, so that the two
    // do not exist side by side during the tiled run.
    model.reset();

    // The tiled run as the product makes it, through the facade.
    const int width = options.quick ? 3000 : 6000, height = options.quick ? 2000 : 4000;
    std::vector<float> picture = testPicture(width, height, 11);
    Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
    char buildId[15];
    facade.initializeVarnetic("Qosh", buildId);
    if (!facade.loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", ""))
      throw std::runtime_error("facade load failed: " + facade.getErrorText(2048));
    // Puts one tile through the facade first, so that loading and sizing problems show up here
    // with the engine's error text.
    if (!facade.predictFloat(tile.data(), kTile, kTile, 3, false, true))
      throw std::runtime_error("tile run failed: " + facade.getErrorText(2048));
    // The first run builds the programs of the edge tiles' sizes; the second is timed.
    double seconds = 0.0;
    TileCounter counter;
    for (int run = 0; run < 2; ++run) {
      // Restarted for each run, so the count printed below belongs to the second run alone, as the
      // time does.
      counter.calls = 0;
      const auto start = Clock::now();
      const image_template<float> result = facade.predictByTilesImageFloat(
          image_template<float>(width, height, 3, picture.data()), kTile, kStep, DirtRunFactor(2),
          TileCounter::record, &counter);
      seconds = secondsSince(start);
      // A null data pointer is how a failed tiled run shows itself here.
      if (result.data == nullptr) throw std::runtime_error("tiled run failed");
    }
    print("tiled_seconds", seconds);
    print("tiled_tiles", counter.calls - 1);  // one call per tile and the final one
    print("tiled_megapixels", width * static_cast<double>(height) / 1e6);
  }

  for (const LayerCase& c : layerCases()) {
    // The driver asks for this with the second network: its layer table reads the results of the
    // first one only.
    if (options.networkOnly) break;
    const std::string key = layerKey(c);
    // A model of just this one convolution, so that the engine and the OpenCV twin are both timed
    // without neighbouring layers.
    const std::string stream =
        zvbench::singleConvolutionStream(c.cin, c.cout, c.kernel, c.strides, c.dilation, "relu");
    auto model = sizedModel(cl, stream, c.size, c.size, c.cin);
    std::vector<float> input(static_cast<size_t>(c.size) * c.size * c.cin);
    // Seeded anew for each layer, so a layer's input does not depend on which cases come before
    // it.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (float& v : input) v = uniform(random);
    const NNImage& output = *model->images.back();
    const SideBySide layer = timeSideBySide(cl, *model, input, c.size, c.cin, minSeconds, 5);
    // Counts two operations per multiply-add and leaves out bias and activation. For t1, a 1x1
    // kernel from 64 to 48 channels on 60 x 60, that is 2 * 60 * 60 * 48 * 64 = 22118400, so a run
    // of 1 ms means 22.1 GFLOP/s. Starting with 2.0 keeps the whole product in double.
    const double flops = 2.0 * output.width * output.height * c.cout * c.cin * c.kernel * c.kernel;
    print(key + "_ours_gflops", flops / layer.oursWithTransfer / 1e9);
    print(key + "_cv_gflops", flops / layer.openCvWithTransfer / 1e9);
    print(key + "_ourscompute_gflops", flops / layer.oursCompute / 1e9);
    print(key + "_cvcompute_gflops", flops / layer.openCvCompute / 1e9);
    print(key + "_maxdiff", layer.maxDifference);
  }
  return 0;
}

// Child: one whole photograph through the tiled run at one dirt size.
int childPhoto(const Options& options, int dirtSize) {
  std::string label;
  const std::string bytes = modelBytes(options.model, &label);
  const int width = options.quick ? 3000 : 6000, height = options.quick ? 2000 : 4000;
  std::vector<float> picture = testPicture(width, height, 11);
  Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
  char buildId[15];
  facade.initializeVarnetic("Qosh", buildId);
  if (!facade.loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", ""))
    throw std::runtime_error("facade load failed");
  // Compile and size once, as an engine that already showed a result would have.
  if (!facade.predictFloat(picture.data(), kTile, kTile, 3, false, true))
    throw std::runtime_error("tile run failed");
  // Read before the reset below discards it: the peak reached by building the picture, loading the
  // model and running the first tile.
  const double baseMegabytes = zvbench::peakResidentMegabytes();
  // From here the peak covers the tiled run, on top of what is still resident, such as the picture
  // and the loaded model.
  zvbench::resetPeakResident();
  // Maps the dirt size to the divisor of the scale: 1 (Coarse) to 4, 2 (Medium) to 2, and anything
  // else, in practice 3 (Fine), to 1.
  const int factor = DirtRunFactor(dirtSize == 1 ? 4 : dirtSize == 2 ? 2 : 1);
  const auto start = Clock::now();
  const image_template<float> result =
      facade.predictByTilesImageFloat(image_template<float>(width, height, 3, picture.data()),
                                      kTile, kStep, factor, nullptr, nullptr);
  const double seconds = secondsSince(start);
  if (result.data == nullptr) throw std::runtime_error("photo run failed");
  print("photo_seconds", seconds);
  print("photo_peak_mb", zvbench::peakResidentMegabytes());
  print("photo_base_mb", baseMegabytes);
  print("photo_megapixels", width * static_cast<double>(height) / 1e6);
  return 0;
}

// Child: engine start (facade, model load, program build) to the first tile result, or to a
// whole photograph at Fine, with whatever program caches the folders in the environment hold.
int childStartup(const Options& options, bool wholePhoto) {
  std::string label;
  const std::string bytes = modelBytes(options.model, &label);
  const int width = options.quick ? 3000 : 6000, height = options.quick ? 2000 : 4000;
  // Built before the clock starts, so that generating the picture does not count as start-up time.
  std::vector<float> picture = testPicture(width, height, 11);
  const auto start = Clock::now();
  Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
  char buildId[15];
  facade.initializeVarnetic("Qosh", buildId);
  if (!facade.loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", ""))
    throw std::runtime_error("facade load failed");
  if (!wholePhoto) {
    // The tile is the first 480 * 480 * 3 floats of the picture, which are consecutive rows and
    // not a square crop. That is enough here because the time is reported and the content is not.
    if (!facade.predictFloat(picture.data(), kTile, kTile, 3, false, true))
      throw std::runtime_error("tile run failed");
    print("first_result_seconds", secondsSince(start));
    return 0;
  }
  // No tile has been run before this, so the time includes building the programs as well as the
  // photograph itself.
  const image_template<float> result = facade.predictByTilesImageFloat(
      image_template<float>(width, height, 3, picture.data()), kTile, kStep, -1, nullptr, nullptr);
  if (result.data == nullptr) throw std::runtime_error("photo run failed");
  print("photo_from_start_seconds", secondsSince(start));
  return 0;
}

// Re-blend of a whole photograph against plain copies of the same number of bytes.
void measureReblend(const Options& options, std::map<std::string, double>& results) {
  // The size stays at 24 megapixels in a quick run too, as the table heading says; quick shortens
  // the measuring time instead.
  const int width = 6000, height = 4000;
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<float> net(pixels * 4, 0.6f), source(pixels * 3, 0.4f), out(pixels * 3, 0.0f);
  std::vector<uint8_t> mask(pixels, 200);
  // Gives every seventh pixel another value in the fourth channel, so that this channel is not
  // constant over the picture.
  for (size_t i = 0; i < pixels; i += 7) net[i * 4 + 3] = 0.5f;
  image_template<float> netImage(width, height, 4, net.data());
  image_template<float> sourceImage(width, height, 3, source.data());
  image_template<float> outImage(width, height, 3, out.data());
  // Per pixel the blend reads four network floats, three source floats and one mask byte, and
  // writes three floats. For 24 million pixels that is 696 MB read and 288 MB written.
  const double readBytes = pixels * (4 + 3) * sizeof(float) + pixels;
  const double writeBytes = pixels * 3 * sizeof(float);
  const double minSeconds = options.quick ? 1.0 : 3.0;
  const double blend = medianSeconds(
      [&] { ElementThreadLinearBlendRun(netImage, sourceImage, outImage, mask.data(), 0.7f); },
      minSeconds, 5);
  // A copy that reads and writes N bytes moves 2N: N = (read + write) / 2.
  const size_t copyBytes = static_cast<size_t>((readBytes + writeBytes) / 2);
  // Filling both buffers touches their pages now, so that first-use page faults are not part of
  // the copy times. With the sizes above each buffer holds 492 MB.
  std::vector<char> from(copyBytes, 1), to(copyBytes, 0);
  const double copy =
      medianSeconds([&] { std::memcpy(to.data(), from.data(), copyBytes); }, minSeconds, 5);
  const double copyThreads = medianSeconds(
      [&] {
        // The threads are started and joined inside the timed body, so their start-up cost is part
        // of the ten-thread figure.
        std::vector<std::thread> workers;
        for (int t = 0; t < kWorkerThreads; ++t)
          workers.emplace_back([&, t] {
            // The ranges do not overlap, so the workers need no locking. The index t is captured
            // by value because the loop changes it while earlier workers are running.
            size_t first = 0, end = 0;
            WorkerRange(copyBytes, t, first, end);
            std::memcpy(to.data() + first, from.data() + first, end - first);
          });
        for (std::thread& w : workers) w.join();
      },
      minSeconds, 5);
  results["reblend_seconds"] = blend;
  results["copy_seconds"] = copy;
  results["copy10_seconds"] = copyThreads;
  results["reblend_gb"] = (readBytes + writeBytes) / 1e9;
}

// A missing key becomes NaN, which passes through ratios and percentages and ends up as "n/a" in
// fixed(). A run that skipped some measurements can thus be printed without special cases.
double number(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto found = values.find(key);
  if (found == values.end()) return std::nan("");
  return std::atof(found->second.c_str());
}

std::string fixed(double value, int digits) {
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string makeFolder(const std::string& path) {
  // The result is not looked at, because the folder may exist already. mkdir makes a single level,
  // so callers create the parent first.
  mkdir(path.c_str(), 0755);
  return path;
}

void removeTree(const std::string& path) {
  // The command below deletes recursively, so short paths and paths without "zv_bench" in them are
  // refused. The folder name chosen in driver() has to keep that text or it will be left behind.
  if (path.size() < 8 || path.find("zv_bench") == std::string::npos) return;
  const std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) std::cerr << "could not remove " << path << "\n";
}

// Gives a child its own settings, temporary files and PoCL cache. A fresh folder means empty
// caches, and passing the same folder again means the caches of the previous run, which is how the
// driver gets its cold and warm starts.
std::vector<std::string> folderEnvironment(const std::string& folder) {
  makeFolder(folder);
  makeFolder(folder + "/tmp");
  makeFolder(folder + "/pocl");
  return {"ZORVELLINE_SETTINGS_FILE=" + folder + "/settings.plist",
          "ZORVELLINE_TMP_DIR=" + folder + "/tmp/", "POCL_CACHE_DIR=" + folder + "/pocl",
          "XDG_CONFIG_HOME=" + folder + "/config"};
}

// Called right after each child returns, since its missing values would otherwise turn into "n/a"
// cells and hide the failure.
void failIfChildFailed(const std::map<std::string, std::string>& values, const std::string& what) {
  if (values.count("child_failed"))
    throw std::runtime_error(what + " failed (status " + values.at("child_failed") + ")");
}

// Prints the tables, writes them to --out and removes the scratch folder the driver made.
int finish(const Options& options, const std::string& text, const std::string& scratch) {
  if (options.scratch.empty()) removeTree(scratch);
  std::cout << text;
  if (!options.out.empty()) {
    std::ofstream file(options.out);
    // The stream is tested after the write, so a file that could not be opened is reported here as
    // well. The table is on stdout by then and is not lost.
    file << text;
    if (!file) {
      std::cerr << "cannot write " << options.out << "\n";
      return 1;
    }
  }
  return 0;
}

// Runs the children one after another, reads their values back as maps and collects the tables in
// one string. Progress goes to stderr, and the finished text reaches stdout in finish().
int driver(const Options& options) {
  std::string label;
  // Called for the label alone; the bytes are dropped, as each child loads the model itself.
  modelBytes(options.model, &label);
  char hostName[256] = {};
  // One byte less than the zero-filled buffer, so the name stays terminated even if it is cut off.
  gethostname(hostName, sizeof hostName - 1);
  const unsigned cores = std::thread::hardware_concurrency();
  // The process id keeps concurrent runs apart, and the prefix satisfies the check in removeTree.
  const std::string scratch =
      options.scratch.empty() ? "/tmp/zv_bench." + std::to_string(getpid()) : options.scratch;
  makeFolder(scratch);
  // Shared by the network and photograph children, so later ones find the programs that earlier
  // ones left in the PoCL cache.
  const std::vector<std::string> warmEnv = folderEnvironment(scratch + "/warm");
  std::vector<std::string> childArgs;
  if (options.quick) childArgs.push_back("--quick");
  if (!options.model.empty()) childArgs.insert(childArgs.end(), {"--model", options.model});

  std::ostringstream table;
  table << "Machine: " << zvbench::processorName() << ", " << cores << " logical CPUs (" << hostName
        << "); OpenCV " << CV_VERSION << "; model: " << label
        << (options.quick ? "; quick run" : "")
        << "; each thread count runs on that many processors (affinity)\n\n";

  // Network and single layers, per thread count, and the wider network's tiles.
  struct NetworkRuns {
    std::string label;
    std::vector<std::map<std::string, std::string>> perThreads;
  };
  std::vector<NetworkRuns> networks(1);
  // For a name without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole name is
  // kept.
  const auto fileName = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  networks[0].label = fileName(label);
  if (!options.wideModel.empty()) networks.push_back({fileName(options.wideModel), {}});
  for (size_t n = 0; n < networks.size(); ++n)
    for (int threads : options.threads) {
      std::cerr << networks[n].label << " at " << threads << " threads...\n";
      std::vector<std::string> env = warmEnv;
      env.push_back("POCL_MAX_PTHREAD_COUNT=" + std::to_string(threads));
      std::vector<std::string> args = childArgs;
      // This may be the second --model on the command line; main assigns in order, so the later
      // one wins.
      if (n > 0) args.insert(args.end(), {"--model", options.wideModel, "--network-only"});
      args.insert(args.end(), {"--child-network", std::to_string(threads)});
      // Results are appended in the order of options.threads, and the tables below rely on that
      // when they use one index for both.
      networks[n].perThreads.push_back(zvbench::runChild(args, env));
      failIfChildFailed(networks[n].perThreads.back(), "network child");
    }
  // NaN on either side gives "n/a". Values above 1.00 mean that the engine is faster when both
  // arguments are rates.
  const auto ratio = [](double ours, double theirs) { return fixed(ours / theirs, 2); };
  table << "| Network, 480 x 480 tile | threads | ours with transfer (tiles/s) | OpenCV with "
           "transfer (tiles/s) | ours / OpenCV with transfer | ours compute only (tiles/s) | "
           "OpenCV compute only (tiles/s) | ours / OpenCV compute only | max difference |\n"
        << "|---|---|---|---|---|---|---|---|---|\n";
  for (const NetworkRuns& network : networks)
    for (size_t t = 0; t < options.threads.size(); ++t) {
      const auto& v = network.perThreads[t];
      table << "| " << network.label << " | " << options.threads[t] << " | "
            << fixed(number(v, "net_ours_tps"), 2) << " | " << fixed(number(v, "net_cv_tps"), 2)
            << " | " << ratio(number(v, "net_ours_tps"), number(v, "net_cv_tps")) << " | "
            << fixed(number(v, "net_graph_tps"), 2) << " | "
            << fixed(number(v, "net_cvcompute_tps"), 2) << " | "
            << ratio(number(v, "net_graph_tps"), number(v, "net_cvcompute_tps")) << " | "
            << fixed(number(v, "net_maxdiff"), 6) << " |\n";
    }

  // The tiled run against the network alone: both should gain alike from more threads.
  const size_t fewest = static_cast<size_t>(
      std::min_element(options.threads.begin(), options.threads.end()) - options.threads.begin());
  // fewest is the index of the smallest thread count, 1 for the default {8, 2}; that run is the
  // base of both speed-up columns.
  table
      << "\n| Tiled run at Medium (factor -2), tile 480, step 384 | threads | megapixels | tiles | "
         "seconds | network alone with transfer (tiles/s) | tiled run: speed-up over "
      << options.threads[fewest] << " threads | network: speed-up over " << options.threads[fewest]
      << " threads |\n|---|---|---|---|---|---|---|---|\n";
  for (const NetworkRuns& network : networks)
    for (size_t t = 0; t < options.threads.size(); ++t) {
      const auto& v = network.perThreads[t];
      const auto& base = network.perThreads[fewest];
      // The two speed-ups divide in opposite directions because one compares seconds and the other
      // tiles per second. A tiled run of 40 s at the base and 10 s here gives 40 / 10 = 4.00, and
      // a network going from 5 to 20 tiles per second also gives 4.00.
      table << "| " << network.label << " | " << options.threads[t] << " | "
            << fixed(number(v, "tiled_megapixels"), 0) << " | "
            << fixed(number(v, "tiled_tiles"), 0) << " | " << fixed(number(v, "tiled_seconds"), 2)
            << " | " << fixed(number(v, "net_ours_tps"), 2) << " | "
            << ratio(number(base, "tiled_seconds"), number(v, "tiled_seconds")) << " | "
            << ratio(number(v, "net_ours_tps"), number(base, "net_ours_tps")) << " |\n";
    }

  // The second network is run with --network-only and has no layer values.
  const auto& layerRuns = networks[0].perThreads;
  table << "\n| Layer of a 480 x 480 tile | input | threads | ours with transfer GFLOP/s | OpenCV "
           "with transfer "
           "GFLOP/s | ours / OpenCV with transfer | ours compute only GFLOP/s | OpenCV compute "
           "only GFLOP/s | ours / OpenCV compute only | ours compute / FMA-256 peak | ours compute "
           "/ FMA-512 peak | max difference |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const LayerCase& c : layerCases()) {
    const std::string key = layerKey(c);
    for (size_t t = 0; t < options.threads.size(); ++t) {
      const auto& v = layerRuns[t];
      const double ours = number(v, key + "_ours_gflops"), cv = number(v, key + "_cv_gflops");
      const double oursCompute = number(v, key + "_ourscompute_gflops");
      const double cvCompute = number(v, key + "_cvcompute_gflops");
      std::ostringstream name;
      name << c.name << ": " << c.kernel << "x" << c.kernel << " conv " << c.cin << " -> "
           << c.cout;
      if (c.strides != 1) name << ", strides " << c.strides;
      if (c.dilation != 1) name << ", dilation " << c.dilation;
      // Peak shares use the peak measured in the same child, so both sides saw the same machine
      // state: 300 GFLOP/s against a peak of 600 prints 50.0 %. The 512-bit test is false for zero
      // and for NaN, and both print "n/a".
      table << "| " << name.str() << " | " << c.size << " x " << c.size << " | "
            << options.threads[t] << " | " << fixed(ours, 1) << " | " << fixed(cv, 1) << " | "
            << ratio(ours, cv) << " | " << fixed(oursCompute, 1) << " | " << fixed(cvCompute, 1)
            << " | " << ratio(oursCompute, cvCompute) << " | "
            << fixed(100.0 * oursCompute / number(v, "fma256"), 1) << " % | "
            << (number(v, "fma512") > 0 ? fixed(100.0 * oursCompute / number(v, "fma512"), 1) + " %"
                                        : std::string("n/a"))
            << " | " << fixed(number(v, key + "_maxdiff"), 6) << " |\n";
    }
  }
  table << "\nFMA peak (one core measured in the same runs, times the threads):";
  for (size_t t = 0; t < options.threads.size(); ++t)
    table << " " << options.threads[t] << " threads: " << fixed(number(layerRuns[t], "fma256"), 0)
          << " GFLOP/s (256-bit), " << fixed(number(layerRuns[t], "fma512"), 0)
          << " GFLOP/s (512-bit);";
  table << "\n\n";
  // Leaves through finish() like the full run, so that --out is written and the scratch folder is
  // removed here too.
  if (options.networkTables) return finish(options, table.str(), scratch);

  // Whole photographs at each dirt size (all cores).
  table << "| Photograph through predictByTilesImageFloat | megapixels | seconds | peak memory "
           "(MB) |\n|---|---|---|---|\n";
  // Indexed by the dirt size itself. Entry 0 is a filler, since sizes start at 1 and main reads a
  // --child-photo of 0 as no child mode.
  const char* sizeNames[] = {"", "Coarse (1/4 scale)", "Medium (1/2 scale)", "Fine (full scale)"};
  for (int size = 1; size <= 3; ++size) {
    std::cerr << "photograph at dirt size " << size << "...\n";
    std::vector<std::string> args = childArgs;
    args.insert(args.end(), {"--child-photo", std::to_string(size)});
    // warmEnv carries no POCL_MAX_PTHREAD_COUNT of its own, unlike the environment of the network
    // children.
    const auto v = zvbench::runChild(args, warmEnv);
    failIfChildFailed(v, "photo child");
    table << "| " << sizeNames[size] << " | " << fixed(number(v, "photo_megapixels"), 0) << " | "
          << fixed(number(v, "photo_seconds"), 2) << " | " << fixed(number(v, "photo_peak_mb"), 0)
          << " |\n";
  }

  // Re-blend against memory copies.
  std::cerr << "re-blend...\n";
  std::map<std::string, double> blend;
  // Runs in the driver process itself; no child is started for it.
  measureReblend(options, blend);
  table << "\n| Re-blend of 24 megapixels (" << fixed(blend["reblend_gb"], 2)
        << " GB read + written) | seconds | ratio to the copy |\n|---|---|---|\n"
        << "| ElementThreadLinearBlendRun (ten threads) | " << fixed(blend["reblend_seconds"], 3)
        << " | |\n"
        << "| memcpy of the same traffic, one thread | " << fixed(blend["copy_seconds"], 3) << " | "
        << fixed(blend["reblend_seconds"] / blend["copy_seconds"], 2) << " |\n"
        << "| memcpy of the same traffic, ten threads | " << fixed(blend["copy10_seconds"], 3)
        << " | " << fixed(blend["reblend_seconds"] / blend["copy10_seconds"], 2) << " |\n";

  // Start-up with empty and warm program caches (ours and PoCL's), each in a fresh process.
  std::cerr << "start-up with empty and warm caches...\n";
  // Each map gathers both kinds of start. They can share it because one prints
  // first_result_seconds and the other photo_from_start_seconds.
  std::map<std::string, std::string> empty, warm;
  for (const char* what : {"first", "photo"}) {
    // A folder for each kind, so that the photograph's first start does not find programs already
    // built by the "first" runs.
    const std::vector<std::string> coldEnv =
        folderEnvironment(scratch + "/startup-" + std::string(what));
    std::vector<std::string> args = childArgs;
    args.insert(args.end(), {"--child-startup", what});
    // The order matters: this run fills the caches in the folder, and the second run with the same
    // environment finds them filled.
    for (const auto& [key, value] : zvbench::runChild(args, coldEnv)) empty[key] = value;
    failIfChildFailed(empty, "start-up child");
    for (const auto& [key, value] : zvbench::runChild(args, coldEnv)) warm[key] = value;
    failIfChildFailed(warm, "start-up child");
  }
  // Has to agree with the 3000 x 2000 and 6000 x 4000 pictures in childStartup, as it is not read
  // from the child's results.
  const double photoMegapixels = (options.quick ? 6.0 : 24.0);
  table << "\n| Engine start (new process) | empty program cache (s) | warm program cache (s) | "
           "empty / warm |\n|---|---|---|---|\n"
        << "| start to first 480 x 480 result | " << fixed(number(empty, "first_result_seconds"), 2)
        << " | " << fixed(number(warm, "first_result_seconds"), 2) << " | "
        << fixed(number(empty, "first_result_seconds") / number(warm, "first_result_seconds"), 2)
        << " |\n"
        << "| start to whole " << fixed(photoMegapixels, 0) << "-megapixel photograph, Fine | "
        << fixed(number(empty, "photo_from_start_seconds"), 2) << " | "
        << fixed(number(warm, "photo_from_start_seconds"), 2) << " | "
        << fixed(
               number(empty, "photo_from_start_seconds") / number(warm, "photo_from_start_seconds"),
               2)
        << " |\n";
  return finish(options, table.str(), scratch);
}

}  // namespace

// One executable serves as driver and as child. The flags are read in order, so a repeated one
// overrides the earlier, and the mode is chosen after the loop. Exceptions from any mode end here
// as exit status 1.
int main(int argc, char** argv) {
  Options options;
#ifdef ZV_SOURCE_DIR
  options.model = std::string(ZV_SOURCE_DIR) + "/resources/Qosh.cnn";
#endif
  int childThreads = 0, childPhotoSize = 0;
  std::string startup;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Takes the argument after the current flag and moves i past it, so that the loop does not
      // read the value as a flag.
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
        return argv[++i];
      };
      if (a == "--quick") {
        options.quick = true;
      } else if (a == "--out") {
        options.out = next();
      } else if (a == "--model") {
        options.model = next();
      } else if (a == "--stand-in") {
        options.model.clear();
      } else if (a == "--wide-model") {
        options.wideModel = next();
      } else if (a == "--network-tables") {
        options.networkTables = true;
      } else if (a == "--scratch") {
        options.scratch = next();
      } else if (a == "--threads") {
        // The given list replaces the default instead of extending it.
        options.threads.clear();
        std::istringstream list(next());
        std::string item;
        while (std::getline(list, item, ',')) options.threads.push_back(std::atoi(item.c_str()));
      } else if (a == "--child-network") {
        childThreads = std::atoi(next().c_str());
      } else if (a == "--child-photo") {
        childPhotoSize = std::atoi(next().c_str());
      } else if (a == "--child-reblend") {
        std::map<std::string, double> blend;
        // Runs as soon as the flag is read, so --quick counts here only if it comes before it.
        measureReblend(options, blend);
        for (const auto& [key, value] : blend) print(key, value);
        return 0;
      } else if (a == "--layers-only") {
        options.layersOnly = true;
      } else if (a == "--network-only") {
        options.networkOnly = true;
      } else if (a == "--child-startup") {
        startup = next();
      } else {
        std::cerr << "usage: zv_bench [--quick] [--out FILE] [--model FILE | --stand-in] "
                     "[--threads 8,2] [--scratch FOLDER] [--wide-model FILE] "
                     "[--network-tables]\n";
        // Status 2 marks a wrong command line, apart from the 1 of a run that failed.
        return 2;
      }
    }
    // The child modes are tested before the driver, as a child that fell through to driver() would
    // start children of its own.
    if (childThreads > 0) return childNetwork(options, childThreads);
    if (childPhotoSize > 0) return childPhoto(options, childPhotoSize);
    // "photo" asks for the whole photograph; any other non-empty word, such as the driver's
    // "first", stops at the first tile.
    if (!startup.empty()) return childStartup(options, startup == "photo");
    return driver(options);
  } catch (const std::exception& error) {
    std::cerr << "zv_bench: " << error.what() << "\n";
    return 1;
  }
}
