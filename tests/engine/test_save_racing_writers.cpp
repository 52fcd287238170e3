// Writers racing for one output file, as several processes or instances cleaning into one name:
// every file that exists at the output is whole, and no partial file is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/imageio/image_handler.h"
#include "engine/imageio/image_save.h"
#include "tests/engine/fixtures/EngineFixtures.h"

namespace {

// A handler holding a prepared PNG bitmap whose every pixel has the given grey value.
void prepare(ImageHandler& handler, int width, int height, BYTE value) {
  handler.outputFormat = FIF_PNG;
  handler.saveFlags = 0;
  handler.outputBitmap = FreeImage_Allocate(width, height, 32);
  ASSERT_NE(handler.outputBitmap, nullptr);
  for (int y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(handler.outputBitmap, y);
    for (int x = 0; x < width * 4; ++x) line[x] = (x % 4 == 3) ? 255 : value;
  }
}

TEST(SaveRacingWriters, EveryResultAtTheOutputIsWhole) {
  const std::string output = zvtest::testFolder() + "/result.png";
  constexpr int kWriters = 4;
  for (int round = 0; round < 6; ++round) {
    std::vector<ImageHandler> handlers(kWriters);
    for (int k = 0; k < kWriters; ++k) prepare(handlers[k], 900, 600, static_cast<BYTE>(40 * k));
    std::vector<std::string> errors(kWriters);
    std::vector<char> written(kWriters);  // one byte per writer: written from its own thread
    // Each writer may replace what was there when it began, and the other writers' results.
    const EntryIdentity before = entryIdentity(output);
    std::vector<std::thread> writers;
    for (int k = 0; k < kWriters; ++k)
      writers.emplace_back(
          [&, k] { written[k] = WriteOutputBitmap(handlers[k], output, before, errors[k]); });
    for (std::thread& t : writers) t.join();
    for (int k = 0; k < kWriters; ++k) EXPECT_TRUE(written[k]) << errors[k];

    // One writer's picture, whole: every pixel has that writer's value.
    const zvfix::Decoded result = zvfix::decode(output);
    ASSERT_EQ(result.width, 900) << "round " << round;
    ASSERT_EQ(result.height, 600);
    const float first = result.rgba[0];
    size_t other = 0;
    for (size_t i = 0; i < result.rgba.size(); i += 4) other += result.rgba[i] != first ? 1 : 0;
    EXPECT_EQ(other, 0u) << "round " << round;
  }
  for (const auto& entry : std::filesystem::directory_iterator(zvtest::testFolder()))
    EXPECT_EQ(entry.path().string().find(".zvpart"), std::string::npos) << entry.path();
}

}  // namespace
