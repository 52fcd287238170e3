// The photo feedback: the PNG, the form posted to a local server, the address rule, the limits
// (time, pace, reply), every outcome toast with the window live during the upload, and the
// licence page handed to the desktop's opener.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "engine/feedback_job.h"
#include "engine/feedback_upload.h"
#include "engine/screens/gui_keys.h"
#include "fixtures/ScreenEngine.h"
#include "platform/Settings.h"
#include "support/LocalHttpServer.h"
#include "support/TestFolders.h"

namespace {

using zvtest::LocalHttpServer;
const char* kSection = "Zorvelline Qosh";
// Limits a test can wait for: 2 s to connect, 10 s in all, 1 s at less than 1 byte a second.
const UploadLimits kQuick{2000, 10000, 1, 1};

// Encodes an image as the screen and the upload's thread do.
std::string encode(const image_template<float>& image, const std::string& supportEmail,
                   std::vector<unsigned char>& png) {
  std::vector<unsigned char> rgb;
  png.clear();
  const std::string failure = FeedbackRgbBytes(image, supportEmail, rgb);
  if (!failure.empty()) return failure;
  return EncodeFeedbackPng(rgb, image.width, image.height, supportEmail, png);
}

TEST(FeedbackPng, SamplesRoundToEightBitRgb) {
  float samples[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, NAN, 0.2f, 0.998f, 1e30f, -1e30f, 0.25f, 0.75f};
  const image_template<float> image(2, 2, 3, samples);
  std::vector<unsigned char> png;
  ASSERT_EQ(encode(image, "", png), "");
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
  EXPECT_EQ(encode(image_template<float>(36000001, 1, 3, one), "help@example.test", png),
            "Image is too big. Please, send it to our support email: help@example.test.");
  EXPECT_TRUE(png.empty());
  EXPECT_EQ(encode(image_template<float>(6001, 6000, 3, one), "", png), "Image is too big.");
  EXPECT_EQ(encode(image_template<float>(), "", png), "Encoding Failed");
  std::vector<unsigned char> rgb(11);  // not 2 x 2 pixels
  EXPECT_EQ(EncodeFeedbackPng(rgb, 2, 2, "", png), "Encoding Failed");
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
  EXPECT_EQ(SendImageToServer(png, server.Url(), "", "p", "", UploadLimits{10000, 120000, 1, 30}),
            "ok");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(zvtest::ParseMultipart(requests[0])["userfile"].data.size(), kMaxFeedbackPngBytes);
}

// "Failed: the upload timed out after N s.": the seconds it says, or -1 for another text.
double timedOutAfter(const std::string& outcome) {
  const std::string start = "Failed: the upload timed out after ";
  if (outcome.rfind(start, 0) != 0 || outcome.size() < start.size() + 4 ||
      outcome.compare(outcome.size() - 3, 3, " s.") != 0)
    return -1.0;
  return std::stod(outcome.substr(start.size(), outcome.size() - 3 - start.size()));
}

TEST(FeedbackUpload, AServerThatNeverAnswersEndsInFailedWithinTheBound) {
  LocalHttpServer server(LocalHttpServer::Mode::NeverAnswer, "");
  const auto start = std::chrono::steady_clock::now();
  const std::string outcome =
      SendImageToServer({1, 2, 3}, server.Url(), "", "p", "", UploadLimits{2000, 1500, 1, 60});
  // The time it says is the bound of the whole upload that ended it.
  EXPECT_GE(timedOutAfter(outcome), 1.4) << outcome;
  EXPECT_LT(timedOutAfter(outcome), 15.0) << outcome;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(server.Requests().size(), 1u);  // the form went out; no answer came back
}

// Addresses as a hostile settings file may hold them: the scheme and the real host decide, as
// the transfer reads them, and user information is refused whatever the host.
TEST(FeedbackUpload, OnlySecureOrLocalAddressesAreAccepted) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {{"https://feedback.example.test/submitimage.php", true},
                        {"HTTPS://feedback.example.test/", true},
                        {"http://127.0.0.1:8080/submitimage.php", true},
                        {"http://127.0.0.1/x", true},
                        {"HTTP://127.0.0.1/x", true},
                        {"http://127.0.0.1#@elsewhere.example.test/", true},  // a fragment
                        {"http://127.0.0.1:x@127.0.0.2:8080/submitimage.php", false},
                        {"http://127.0.0.1:@localhost/", false},
                        {"http://127.0.0.1@127.0.0.2/", false},
                        {"http://user@127.0.0.1/", false},
                        {"http://:secret@127.0.0.1/", false},
                        {"https://user:secret@feedback.example.test/", false},
                        {"http://feedback.example.test/submitimage.php", false},
                        {"http://localhost/x", false},
                        {"http://127.0.0.10/x", false},
                        {"http://127.0.0.2/x", false},
                        {"http://[::1]/x", false},
                        {"http://127.0.0.1.example.test/x", false},
                        {"http://127.0.0.1:99999/x", false},
                        {"http://127.0.0.1:8080\\@127.0.0.2/x", false},
                        {"ftp://feedback.example.test/", false},
                        {"file:///etc/passwd", false},
                        {"//127.0.0.1/x", false},
                        {"127.0.0.1/x", false},
                        {"https://", false},
                        {"https:///path", false},
                        {"https:/feedback.example.test/", false},
                        {"http://0x7f.1/x", true},  // the parser reads 127.0.0.1
                        {"https://a.test/x y", false},
                        {"https://a.test/x\ty", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsAcceptedWebAddress(c.url), c.accepted) << c.url;
  EXPECT_EQ(SendImageToServer({1}, "http://feedback.example.test/x", "", "p", "", kQuick),
            "Failed");
}

TEST(FeedbackUpload, AnAddressWithUserInformationSendsNothing) {
  LocalHttpServer server(LocalHttpServer::Mode::Answer, "ok");
  const std::string port = server.Url().substr(std::string("http://127.0.0.1:").size());
  // The real host is this server's; the user part alone refuses the address.
  for (const std::string& url :
       {"http://127.0.0.1:x@127.0.0.1:" + port, "http://a@127.0.0.1:" + port,
        "http://127.0.0.1:@127.0.0.1:" + port})
    EXPECT_EQ(SendImageToServer({1, 2, 3}, url, "", "p", "", kQuick), "Failed") << url;
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_EQ(SendImageToServer({1, 2, 3}, server.Url(), "", "p", "", kQuick), "ok");
}

TEST(FeedbackUpload, TheStatusDecidesAndOnlyAShortReplyIsRead) {
  struct Case {
    const char* name;
    LocalHttpServer::Mode mode;
    std::string answer;
    int status;
    std::string outcome;
  };
  const std::string page = "<html><body>" + std::string(3000, 'E') + "</body></html>";
  const Case cases[] = {
      {"ok", LocalHttpServer::Mode::Answer, "ok", 200, "ok"},
      {"a server error's page", LocalHttpServer::Mode::Answer, page, 500,
       "Failed: the server answered with status 500."},
      {"ok refused by its status", LocalHttpServer::Mode::Answer, "ok", 403,
       "Failed: the server answered with status 403."},
      {"a long message is cut", LocalHttpServer::Mode::Answer, page, 200,
       page.substr(0, kShownFeedbackReplyBytes) + "..."},
      {"300 MB", LocalHttpServer::Mode::Flood, "", 200, "Failed: the server's reply is too long."},
      {"an empty reply", LocalHttpServer::Mode::Answer, "", 200,
       "Sent, but the server gave no reply (status 200): the photo may not have been taken."},
      {"an empty reply, accepted", LocalHttpServer::Mode::Answer, "", 202,
       "Sent, but the server gave no reply (status 202): the photo may not have been taken."},
  };
  for (const Case& c : cases) {
    LocalHttpServer server(c.mode, c.answer, c.status);
    EXPECT_EQ(SendImageToServer({1, 2, 3}, server.Url(), "", "p", "", kQuick), c.outcome) << c.name;
    // The client stops reading early: what the server could push is what the sockets hold.
    EXPECT_LT(server.BytesSent(), int64_t(16) << 20) << c.name;
  }
}

// A server that answers two bytes a second keeps above any pace a slow line may have: the whole
// upload is bounded all the same. And a pace below the limit ends the upload sooner.
TEST(FeedbackUpload, ADrippingServerIsGivenUpAtTheLimits) {
  struct Case {
    const char* name;
    UploadLimits limits;
  };
  const Case cases[] = {
      {"the whole upload", UploadLimits{2000, 1500, 1, 60}},
      {"the pace", UploadLimits{2000, 60000, 10000, 1}},
  };
  for (const Case& c : cases) {
    LocalHttpServer server(LocalHttpServer::Mode::Drip, "");
    const auto start = std::chrono::steady_clock::now();
    const std::string outcome = SendImageToServer({1, 2, 3}, server.Url(), "", "p", "", c.limits);
    EXPECT_GT(timedOutAfter(outcome), 0.5) << c.name << ": " << outcome;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << c.name;
    EXPECT_GE(server.BytesSent(), 1) << c.name << ": the server did answer";
  }
}

TEST(FeedbackUpload, ARunningUploadStopsWhenCancelled) {
  LocalHttpServer server(LocalHttpServer::Mode::Drip, "");
  UploadControl control;
  // Cancelled once the form has gone out and the upload waits for the dripping reply (on a busy
  // machine the form can take longer than any fixed delay).
  std::atomic<int64_t> cancelledAt{0};
  std::thread canceller([&] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((control.total.load() == 0 || control.sent.load() < control.total.load()) &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
    control.cancel = true;
  });
  EXPECT_EQ(SendImageToServer({1, 2, 3}, server.Url(), "", "p", "", UploadLimits{}, &control),
            "Cancelled");
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_LT(returned - std::chrono::steady_clock::time_point(
                           std::chrono::steady_clock::duration(cancelledAt.load())),
            std::chrono::seconds(5))
      << "the upload ends soon after the cancel";
  EXPECT_GT(control.total.load(), 0) << "the form's size was known";
  EXPECT_EQ(control.sent.load(), control.total.load()) << "the form had gone out";
}

TEST(FeedbackUpload, WriteCallbackKeepsAtMostTheReplyLimit) {
  std::string reply;
  std::vector<char> data(kMaxFeedbackReplyBytes + 1, 'r');
  data[0] = 'o';
  data[1] = 'k';
  EXPECT_EQ(VarneticWriteCallback(data.data(), 1, 2, &reply), 2u);
  EXPECT_EQ(reply, "ok");
  EXPECT_EQ(VarneticWriteCallback(data.data(), 1, kMaxFeedbackReplyBytes - 1, &reply), 0u)
      << "beyond the limit: the transfer stops";
  EXPECT_EQ(reply, "ok");
  EXPECT_EQ(VarneticWriteCallback(data.data(), 2, (kMaxFeedbackReplyBytes - 2) / 2, &reply),
            kMaxFeedbackReplyBytes - 2);
  EXPECT_EQ(reply.size(), kMaxFeedbackReplyBytes);
  EXPECT_EQ(VarneticWriteCallback(nullptr, 1, 5, &reply), 5u);
  EXPECT_EQ(VarneticWriteCallback(data.data(), 1, 5, nullptr), 5u);
  EXPECT_EQ(reply.size(), kMaxFeedbackReplyBytes);
}

class FeedbackScreen : public zvfix::ScreenTest {
 protected:
  void SetUp() override {
    zvfix::ScreenTest::SetUp();
    loadProcessedImage(24, 16);
  }
  void frame() {
    gui.WindowFrame([&] {
      engine->ShowNotHappyWindow();
      engine->ShowNotHappyButton();
    });
  }
  // Opens the popup with its button, then presses one of its buttons.
  void press(const char* label) {
    const auto body = [&] {
      engine->ShowNotHappyWindow();
      engine->ShowNotHappyButton();
    };
    frame();
    gui.Click("##MainWindow", {" Not happy? "}, body);
    frame();
    ASSERT_TRUE(gui.IsPopupOpen(" Not happy? "));
    gui.Click(" Not happy? ", {label}, body);
    frame();
  }
  // Runs frames until the upload has ended and its popup closed (at most 20 s).
  void finishUpload() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((engine->feedbackJob.stage() != FeedbackJob::Stage::idle ||
            gui.IsPopupOpen(" Not happy? ")) &&
           std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
      {"", "Sent, but the server gave no reply (status 200): the photo may not have been taken.",
       "Zorvelline Qosh Error", 30000},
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
    finishUpload();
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

// A server's error page and a flood of a reply end in short messages.
TEST_F(FeedbackScreen, ServerErrorsEndInShortMessages) {
  struct Case {
    LocalHttpServer::Mode mode;
    int status;
    const char* content;
  };
  const Case cases[] = {
      {LocalHttpServer::Mode::Answer, 500, "Failed: the server answered with status 500."},
      {LocalHttpServer::Mode::Flood, 200, "Failed: the server's reply is too long."},
  };
  for (const Case& c : cases) {
    LocalHttpServer server(c.mode, "<html><body><h1>Internal Server Error</h1></body></html>",
                           c.status);
    setToReg(kSection, "feedbackURL", server.Url());
    ImGui::ClearAllNotifications();
    press(" Send photo ");
    finishUpload();
    EXPECT_EQ(lastToast(), c.content);
    EXPECT_FALSE(gui.IsPopupOpen(" Not happy? "));
  }
}

// The upload runs beside the frames: while a server answers two bytes a second, every frame
// returns at once and the popup shows the upload's progress; "  Close  " stops the upload and
// nothing is shown of it.
TEST_F(FeedbackScreen, TheWindowStaysLiveDuringTheUploadAndCloseStopsIt) {
  LocalHttpServer server(LocalHttpServer::Mode::Drip, "");
  setToReg(kSection, "feedbackURL", server.Url());
  const auto before = std::chrono::steady_clock::now();
  press(" Send photo ");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  const auto watch = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  auto longest = std::chrono::steady_clock::duration::zero();
  while (std::chrono::steady_clock::now() < watch) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(longest, std::chrono::milliseconds(500)) << "a frame waited for the server";
  EXPECT_TRUE(gui.IsPopupOpen(" Not happy? "));
  EXPECT_EQ(engine->feedbackJob.stage(), FeedbackJob::Stage::sending);
  EXPECT_EQ(engine->feedbackJob.SentShare(), 1.0f) << "the form went out; the reply is awaited";
  EXPECT_EQ(server.Requests().size(), 1u);

  const auto body = [&] {
    engine->ShowNotHappyWindow();
    engine->ShowNotHappyButton();
  };
  gui.Click(" Not happy? ", {"  Close  "}, body);
  frame();
  EXPECT_FALSE(gui.IsPopupOpen(" Not happy? "));
  finishUpload();
  EXPECT_EQ(engine->feedbackJob.stage(), FeedbackJob::Stage::idle) << "the upload stopped";
  EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(FeedbackScreen, CloseSendsNothing) {
  LocalHttpServer server(LocalHttpServer::Mode::Answer, "ok");
  setToReg(kSection, "feedbackURL", server.Url());
  press("  Close  ");
  EXPECT_FALSE(gui.IsPopupOpen(" Not happy? "));
  EXPECT_TRUE(ImGui::notifications.empty());
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(FeedbackScreen, EscapeClosesThePopupAndSendsNothing) {
  LocalHttpServer server(LocalHttpServer::Mode::Answer, "ok");
  setToReg(kSection, "feedbackURL", server.Url());
  frame();
  gui.Click("##MainWindow", {" Not happy? "}, [&] {
    engine->ShowNotHappyWindow();
    engine->ShowNotHappyButton();
  });
  frame();
  ASSERT_TRUE(gui.IsPopupOpen(" Not happy? "));
  gui.Key(GuiKey::kEscape, true);
  frame();
  gui.Key(GuiKey::kEscape, false);
  frame();
  EXPECT_FALSE(gui.IsPopupOpen(" Not happy? "));
  EXPECT_TRUE(ImGui::notifications.empty());
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(FeedbackScreen, InTheSmallestWindowThePopupStaysInsideItWithItsButtons) {
  // 420 x 320 and the default size: the popup, its picture and its buttons lie inside the view.
  for (const ImVec2 size : {ImVec2(420.0f, 320.0f), ImVec2(900.0f, 720.0f)}) {
    SCOPED_TRACE(size.x);
    gui.io().DisplaySize = size;
    const auto body = [&] {
      engine->ShowNotHappyWindow();
      engine->ShowNotHappyButton();
    };
    frame();
    gui.Click("##MainWindow", {" Not happy? "}, body);
    for (int i = 0; i < 3; ++i) frame();  // the popup sizes itself to its contents
    ASSERT_TRUE(gui.IsPopupOpen(" Not happy? "));
    ImVec2 min, max;
    ASSERT_TRUE(gui.WindowRect(" Not happy? ", min, max));
    EXPECT_GE(min.x, 0.0f);
    EXPECT_GE(min.y, 0.0f);
    EXPECT_LE(max.x, size.x);
    EXPECT_LE(max.y, size.y);
    // The popup's size is held to the view: what it holds must fit it, not be cut off (a line,
    // the picture, the buttons).
    const ImGuiWindow* popup = gui.FindWindow(" Not happy? ");
    ASSERT_NE(popup, nullptr);
    EXPECT_LE(popup->ContentSize.x, popup->Size.x - 2.0f * popup->WindowPadding.x + 0.5f);
    EXPECT_LE(popup->ContentSize.y + popup->TitleBarHeight(),
              popup->Size.y - 2.0f * popup->WindowPadding.y + 0.5f);
    gui.Click(" Not happy? ", {"  Close  "}, body);
    frame();
    EXPECT_FALSE(gui.IsPopupOpen(" Not happy? "));
  }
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
  // The licence page's address keeps the upload's rule.
  for (const char* page :
       {"file:///etc/passwd", "http://127.0.0.1:x@127.0.0.2:8080/EULA.html",
        "http://127.0.0.1:@localhost/EULA.html", "https://user:secret@example.test/EULA.html"}) {
    setToReg(kSection, "licenseURL", page);
    ImGui::ClearAllNotifications();
    press("End-User License Agreement.");
    EXPECT_NE(lastToast().find("must begin with https://"), std::string::npos) << page;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(zvtest::fileExists(record));
}

}  // namespace
