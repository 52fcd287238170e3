// The photo feedback: the PNG, the form posted to a local server, the limits, every outcome
// toast, and the licence page handed to the desktop's opener.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "engine/feedback_upload.h"
#include "fixtures/ScreenEngine.h"
#include "platform/Settings.h"
#include "support/LocalHttpServer.h"
#include "support/TestFolders.h"

namespace {

using zvtest::LocalHttpServer;
const char* kSection = "Zorvelline Qosh";
const UploadLimits kQuick{2, 1};

TEST(FeedbackPng, SamplesRoundToEightBitRgb) {
  float samples[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, NAN, 0.2f, 0.998f, 1e30f, -1e30f, 0.25f, 0.75f};
  const image_template<float> image(2, 2, 3, samples);
  std::vector<unsigned char> png;
  ASSERT_EQ(EncodeFeedbackPng(image, "", png), "");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 2);  // colour type RGB
  std::vector<unsigned char> decoded;
  unsigned w = 0, h = 0;
  ASSERT_EQ(lodepng::decode(decoded, w, h, png, LCT_RGB, 8), 0u);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  const std::vector<unsigned char> expected = {0, 0, 128, 255, 255, 0, 51, 254, 255, 0, 64, 191};
  EXPECT_EQ(decoded, expected);
}

TEST(FeedbackPng, PixelLimitIsCheckedBeforeAnyPixelIsRead) {
  EXPECT_TRUE(FeedbackPixelsAllowed(6000, 6000));  // exactly 36,000,000
  EXPECT_FALSE(FeedbackPixelsAllowed(36000001, 1));
  EXPECT_FALSE(FeedbackPixelsAllowed(65536, 65536));  // beyond 32 bits
  float one[3] = {0, 0, 0};                           // far too small for the declared size
  std::vector<unsigned char> png;
  EXPECT_EQ(EncodeFeedbackPng(image_template<float>(36000001, 1, 3, one), "help@example.test", png),
            "Image is too big. Please, send it to our support email: help@example.test.");
  EXPECT_TRUE(png.empty());
  EXPECT_EQ(EncodeFeedbackPng(image_template<float>(6001, 6000, 3, one), "", png),
            "Image is too big.");
  EXPECT_EQ(EncodeFeedbackPng(image_template<float>(), "", png), "Encoding Failed");
}

TEST(FeedbackUpload, FormCarriesThePhotoTheHexEmailAndTheProduct) {
  LocalHttpServer server(LocalHttpServer::Mode::Answer, "ok");
  const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0, 1, 2, '\r', '\n', 255};
  EXPECT_EQ(SendImageToServer(png, server.Url(), "a@b.c", FeedbackProduct(kSection), "", kQuick),
            "ok");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.rfind("POST /submitimage.php HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(requests[0].head.find("Expect:"), std::string::npos);
  auto parts = zvtest::ParseMultipart(requests[0]);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts["userfile"].data, std::string(png.begin(), png.end()));
  EXPECT_NE(parts["userfile"].headers.find("filename=\"data\""), std::string::npos);
  EXPECT_NE(parts["userfile"].headers.find("Content-Type: image/png"), std::string::npos);
  EXPECT_EQ(parts["email"].data, "6140622E63");
  EXPECT_EQ(parts["product"].data, "Zorvelline Qosh Linux");
}

TEST(FeedbackUpload, DataLimitIsFortyMebibytesExactly) {
  LocalHttpServer server(LocalHttpServer::Mode::Answer, "ok");
  std::vector<unsigned char> png(kMaxFeedbackPngBytes + 1, 7);
  EXPECT_EQ(SendImageToServer(png, server.Url(), "", "p", "help@example.test", kQuick),
            "Data is too big. Please, send it to our support email: help@example.test.");
  EXPECT_EQ(server.Connections(), 0);
  png.pop_back();
  // Forty mebibytes take a while through the test's own server: patient limits here.
  EXPECT_EQ(SendImageToServer(png, server.Url(), "", "p", "", UploadLimits{10, 30}), "ok");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(zvtest::ParseMultipart(requests[0])["userfile"].data.size(), kMaxFeedbackPngBytes);
}

TEST(FeedbackUpload, AServerThatNeverAnswersEndsInFailedWithinTheBound) {
  LocalHttpServer server(LocalHttpServer::Mode::NeverAnswer, "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendImageToServer({1, 2, 3}, server.Url(), "", "p", "", kQuick), "Failed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(server.Requests().size(), 1u);  // the form went out; no answer came back
}

TEST(FeedbackUpload, OnlySecureOrLocalAddressesAreAccepted) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {{"https://feedback.example.test/submitimage.php", true},
                        {"HTTPS://feedback.example.test/", true},
                        {"http://127.0.0.1:8080/submitimage.php", true},
                        {"http://127.0.0.1/x", true},
                        {"http://feedback.example.test/submitimage.php", false},
                        {"http://127.0.0.10/x", false},
                        {"http://127.0.0.1.example.test/x", false},
                        {"ftp://feedback.example.test/", false},
                        {"file:///etc/passwd", false},
                        {"https://", false},
                        {"https:///path", false},
                        {"https://a.test/x y", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsAcceptedWebAddress(c.url), c.accepted) << c.url;
  EXPECT_EQ(SendImageToServer({1}, "http://feedback.example.test/x", "", "p", "", kQuick),
            "Failed");
}

TEST(FeedbackUpload, WriteCallbackTakesEveryByteButKeepsOnlyReasonableChunks) {
  std::string reply;
  char data[100001] = {'o', 'k'};
  EXPECT_EQ(VarneticWriteCallback(data, 1, 2, &reply), 2u);
  EXPECT_EQ(reply, "ok");
  EXPECT_EQ(VarneticWriteCallback(data, 1, 100001, &reply), 100001u);
  EXPECT_EQ(reply, "ok");
  EXPECT_EQ(VarneticWriteCallback(data, 2, 50000, &reply), 100000u);
  EXPECT_EQ(reply.size(), 100002u);
  EXPECT_EQ(VarneticWriteCallback(nullptr, 1, 5, &reply), 5u);
  EXPECT_EQ(VarneticWriteCallback(data, 1, 5, nullptr), 5u);
  EXPECT_EQ(reply.size(), 100002u);
}

class FeedbackScreen : public zvfix::ScreenTest {
 protected:
  void SetUp() override {
    zvfix::ScreenTest::SetUp();
    loadProcessedImage(24, 16);
  }
  // Opens the popup with its button, then presses one of its buttons.
  void press(const char* label) {
    const auto frame = [&] {
      engine->ShowNotHappyWindow();
      engine->ShowNotHappyButton();
    };
    gui.WindowFrame(frame);
    gui.Click("##MainWindow", {" Not happy? "}, frame);
    gui.WindowFrame(frame);
    ASSERT_TRUE(gui.IsPopupOpen(" Not happy? "));
    gui.Click(" Not happy? ", {label}, frame);
    gui.WindowFrame(frame);
  }
  std::string lastToast(std::string* title = nullptr, int* time = nullptr) {
    if (ImGui::notifications.empty()) return "(none)";
    const ImGuiToast& toast = ImGui::notifications.back();
    if (title) *title = toast.title;
    if (time) *time = toast.dismissTime;
    return toast.content;
  }
};

TEST_F(FeedbackScreen, EveryOutcomeEndsInItsToastAndClosesThePopup) {
  struct Case {
    const char* answer;  // null: no server listens
    const char* content;
    const char* title;
    int time;
  };
  const Case cases[] = {
      {"ok", "Thank you!", "Your photo has been uploaded", 5000},
      {"ok\n", "ok\n", "Zorvelline Qosh Error", 30000},  // a line break makes it another reply
      {"Upload refused", "Upload refused", "Zorvelline Qosh Error", 30000},
      {nullptr, "Failed", "Zorvelline Qosh Error", 30000},
  };
  for (const Case& c : cases) {
    std::unique_ptr<LocalHttpServer> server;
    if (c.answer) {
      server = std::make_unique<LocalHttpServer>(LocalHttpServer::Mode::Answer, c.answer);
      setToReg(kSection, "feedbackURL", server->Url());
    } else {
      // A port that was just free: nothing listens there any more.
      std::string url;
      {
        LocalHttpServer gone(LocalHttpServer::Mode::Answer, "");
        url = gone.Url();
      }
      setToReg(kSection, "feedbackURL", url);
    }
    ImGui::ClearAllNotifications();
    press(" Send photo ");
    std::string title;
    int time = 0;
    EXPECT_EQ(lastToast(&title, &time), c.content) << (c.answer ? c.answer : "no server");
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(time, c.time);
    EXPECT_EQ(ImGui::notifications.size(), 1u);
    EXPECT_FALSE(gui.IsPopupOpen(" Not happy? "));
    if (server) {
      const auto requests = server->Requests();
      ASSERT_EQ(requests.size(), 1u);
      // What was sent is the photograph as loaded, as a 24 x 16 PNG.
      const std::string file = zvtest::ParseMultipart(requests[0])["userfile"].data;
      std::vector<unsigned char> decoded;
      unsigned w = 0, h = 0;
      ASSERT_EQ(lodepng::decode(decoded, w, h, std::vector<unsigned char>(file.begin(), file.end()),
                                LCT_RGB, 8),
                0u);
      EXPECT_EQ(w, 24u);
      EXPECT_EQ(h, 16u);
      const float first = engine->imageHandler.loadedImage.data[0];
      EXPECT_EQ(decoded[0], static_cast<unsigned char>(first * 255 + 0.5f));
    }
  }
}

TEST_F(FeedbackScreen, WithoutAnEndpointNothingIsSentAndTheToastSaysSo) {
  LocalHttpServer server(LocalHttpServer::Mode::Answer, "ok");
  press(" Send photo ");
  std::string title;
  EXPECT_EQ(lastToast(&title),
            "Photos cannot be sent: no upload address is set (\"feedbackURL\" in the settings "
            "file).");
  EXPECT_EQ(title, "Zorvelline Qosh Error");
  EXPECT_EQ(getFromReg(kSection, "feedbackURL", "x"), "");  // the setting exists, empty
  setToReg(kSection, "feedbackURL", "http://feedback.example.test/submitimage.php");
  press(" Send photo ");
  EXPECT_NE(lastToast().find("must begin with https://"), std::string::npos);
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(FeedbackScreen, CloseSendsNothing) {
  LocalHttpServer server(LocalHttpServer::Mode::Answer, "ok");
  setToReg(kSection, "feedbackURL", server.Url());
  press("  Close  ");
  EXPECT_FALSE(gui.IsPopupOpen(" Not happy? "));
  EXPECT_TRUE(ImGui::notifications.empty());
  EXPECT_EQ(server.Connections(), 0);
}

class LicencePage : public FeedbackScreen {
 protected:
  void SetUp() override {
    FeedbackScreen::SetUp();
    // A stand-in for the desktop's opener that records its arguments, one per line.
    const std::string bin = zvtest::testFolder() + "/bin";
    mkdir(bin.c_str(), 0755);
    record = zvtest::testFolder() + "/opened.txt";
    const std::string script = "#!/bin/sh\n: > '" + record +
                               ".part'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record +
                               ".part'; done\nmv '" + record + ".part' '" + record + "'\n";
    zvtest::writeFile(bin + "/xdg-open", script);
    chmod((bin + "/xdg-open").c_str(), 0755);
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    FeedbackScreen::TearDown();
  }
  std::string waitForRecord() {
    for (int i = 0; i < 500 && !zvtest::fileExists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return zvtest::readFile(record);
  }
  std::string record;
  std::string oldPath;
};

TEST_F(LicencePage, TheAddressReachesTheOpenerAsOneArgumentWithoutAShell) {
  const std::string page = "https://example.test/EULA.html?a=1&b=$(touch${IFS}pwned);c='d'";
  setToReg(kSection, "licenseURL", page);
  press("End-User License Agreement.");
  EXPECT_EQ(waitForRecord(), page + "\n");
  EXPECT_FALSE(zvtest::fileExists("pwned"));
  EXPECT_TRUE(ImGui::notifications.empty());
  EXPECT_TRUE(gui.IsPopupOpen(" Not happy? "));  // the popup stays open
}

TEST_F(LicencePage, MissingOrInsecureAddressesOpenNothing) {
  press("End-User License Agreement.");
  EXPECT_EQ(lastToast(), "No licence page is set (\"licenseURL\" in the settings file).");
  setToReg(kSection, "licenseURL", "file:///etc/passwd");
  ImGui::ClearAllNotifications();
  press("End-User License Agreement.");
  EXPECT_NE(lastToast().find("must begin with https://"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(zvtest::fileExists(record));
}

}  // namespace
