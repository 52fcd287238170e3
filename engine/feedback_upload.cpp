#include "engine/feedback_upload.h"

#include <curl/curl.h>
#include <lodepng.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <exception>
#include <memory>
#include <thread>

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

extern char** environ;

namespace {

constexpr size_t kMaxReplyChunk = 100000;

std::string tooBigText(const char* what, const std::string& supportEmail) {
  // Without a support address the sentence ends after its first part.
  if (supportEmail.empty()) return std::string(what) + " is too big.";
  return std::string(what) + " is too big. Please, send it to our support email: " + supportEmail +
         ".";
}

bool startsWithIgnoringCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

unsigned char toByte(float v) {
  const float scaled = v * 255.0f + 0.5f;
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled >= 255.0f) return 255;
  return static_cast<unsigned char>(scaled);  // truncates toward zero
}

}  // namespace

FeedbackSettings ReadFeedbackSettings(const std::string& section) {
  FeedbackSettings settings;
  settings.endpoint = getFromReg(section, SettingKey::kFeedbackUrl, "");
  settings.licencePage = getFromReg(section, SettingKey::kLicenceUrl, "");
  settings.supportEmail = getFromReg(section, SettingKey::kSupportEmail, "");
  return settings;
}

bool IsAcceptedWebAddress(const std::string& url) {
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;  // no blanks, no controls
  if (startsWithIgnoringCase(url, "https://")) return url.size() > 8 && url[8] != '/';
  const char* local = "http://127.0.0.1";
  if (!startsWithIgnoringCase(url, local)) return false;
  const size_t end = std::char_traits<char>::length(local);
  return url.size() == end || url[end] == ':' || url[end] == '/';
}

std::string FeedbackProduct(const std::string& productName) {
#if defined(__linux__)
  return productName + " Linux";
#else
  return productName + " Unix";
#endif
}

std::string HexOfText(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

bool FeedbackPixelsAllowed(int width, int height) {
  return int64_t(width) * int64_t(height) <= kMaxFeedbackPixels;
}

std::string EncodeFeedbackPng(const image_template<float>& image, const std::string& supportEmail,
                              std::vector<unsigned char>& png) {
  png.clear();
  try {
    if (!FeedbackPixelsAllowed(image.width, image.height)) return tooBigText("Image", supportEmail);
    const int64_t pixels = int64_t(image.width) * int64_t(image.height);
    if (image.data == nullptr || image.width <= 0 || image.height <= 0 || image.channels != 3)
      return "Encoding Failed";
    unsigned error = 0;
    {
      std::vector<unsigned char> rgb(static_cast<size_t>(pixels) * 3);
      for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = toByte(image.data[i]);
      error = lodepng::encode(png, rgb, static_cast<unsigned>(image.width),
                              static_cast<unsigned>(image.height), LCT_RGB, 8);
    }  // the RGB bytes are freed as soon as the PNG exists
    if (error != 0) {
      png.clear();
      return "Encoding Failed";
    }
    if (png.size() > kMaxFeedbackPngBytes) return tooBigText("Data", supportEmail);
    return std::string();
  } catch (const std::exception& e) {
    png.clear();
    return std::string("Exception ") + e.what();
  }
}

size_t VarneticWriteCallback(char* data, size_t size, size_t count, void* reply) {
  const size_t n = size * count;
  if (data != nullptr && reply != nullptr && n >= 1 && n <= kMaxReplyChunk)
    static_cast<std::string*>(reply)->append(data, n);
  return n;
}

std::string SendImageToServer(const std::vector<unsigned char>& png, const std::string& endpoint,
                              const std::string& email, const std::string& product,
                              const std::string& supportEmail, const UploadLimits& limits) {
  try {
    if (png.size() > kMaxFeedbackPngBytes) return tooBigText("Data", supportEmail);
    if (!IsAcceptedWebAddress(endpoint)) return "Failed";
    curl_global_init(CURL_GLOBAL_ALL);
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return "Failed1";
    std::unique_ptr<curl_mime, void (*)(curl_mime*)> form(curl_mime_init(curl.get()),
                                                          curl_mime_free);
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, "userfile");
    curl_mime_data(part, reinterpret_cast<const char*>(png.data()), png.size());
    curl_mime_filename(part, "data");
    curl_mime_type(part, "image/png");
    const std::string hexEmail = HexOfText(email);
    part = curl_mime_addpart(form.get());
    curl_mime_name(part, "email");
    curl_mime_data(part, hexEmail.c_str(), CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(form.get());
    curl_mime_name(part, "product");
    curl_mime_data(part, product.c_str(), CURL_ZERO_TERMINATED);
    // An empty "Expect:" keeps the body from waiting for the server's go-ahead.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
        curl_slist_append(nullptr, "Expect:"), curl_slist_free_all);

    std::string reply;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, VarneticWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The upload blocks the window: a server that stops answering must not hold it for ever.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) return "Failed";
    return reply;
  } catch (const std::exception& e) {
    return std::string("Exception ") + e.what();
  }
}

bool OpenInBrowser(const std::string& url) {
  if (!IsAcceptedWebAddress(url)) return false;
  std::string program = "xdg-open";
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // The opener may wait for the browser; reap it whenever it ends.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}
