#include "engine/feedback_upload.h"

#include <curl/curl.h>
#include <lodepng.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

extern char** environ;

namespace {

std::string tooBigText(const char* what, const std::string& supportEmail) {
  // Without a support address the sentence ends after its first part.
  if (supportEmail.empty()) return std::string(what) + " is too big.";
  return std::string(what) + " is too big. Please, send it to our support email: " + supportEmail +
         ".";
}

unsigned char toByte(float v) {
  const float scaled = v * 255.0f + 0.5f;
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled >= 255.0f) return 255;
  return static_cast<unsigned char>(scaled);  // truncates toward zero
}

// libcurl's progress callback: tells the watching thread how far the form is, and stops the
// transfer when that thread asks.
int reportProgress(void* data, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
  auto* control = static_cast<UploadControl*>(data);
  if (control == nullptr) return 0;
  control->total = static_cast<int64_t>(total);
  control->sent = static_cast<int64_t>(sent);
  return control->cancel ? 1 : 0;
}

// Seconds as a reader takes them: one decimal below ten ("1.5"), whole ones above.
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 10.0 ? "%.1f" : "%.0f", seconds);
  return text;
}

// A reply to show: at most kShownFeedbackReplyBytes, cut at a character's start (UTF-8).
std::string shortened(std::string reply) {
  if (reply.size() <= kShownFeedbackReplyBytes) return reply;
  size_t end = kShownFeedbackReplyBytes;
  while (end > 0 && (static_cast<unsigned char>(reply[end]) & 0xC0) == 0x80) --end;
  reply.resize(end);
  return reply + "...";
}

}  // namespace

FeedbackSettings ReadFeedbackSettings(const std::string& section) {
  FeedbackSettings settings;
  settings.endpoint = getFromReg(section, SettingKey::kFeedbackUrl, "");
  settings.licencePage = getFromReg(section, SettingKey::kLicenceUrl, "");
  settings.supportEmail = getFromReg(section, SettingKey::kSupportEmail, "");
  return settings;
}

std::string AcceptedWebAddress(const std::string& url) {
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::string();  // no blanks
  // The host follows "scheme://" as written, so whoever reads the setting sees the host the
  // transfer uses (the parser also takes "https:///x" and "https:/x" as the host x).
  const size_t colon = url.find(':');
  if (colon == std::string::npos || url.compare(colon, 3, "://") != 0 || url.size() <= colon + 3 ||
      url[colon + 3] == '/')
    return std::string();
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_DISALLOW_USER) != CURLUE_OK)
    return std::string();
  // A part that is present comes back as a new text; absent ones give an error code.
  const auto part = [&](CURLUPart which, std::string& text) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return false;
    text = value;
    curl_free(value);
    return true;
  };
  std::string scheme, host, address, ignored;
  // User information sends a Basic authorisation and hides the real host from a reader's eye.
  if (part(CURLUPART_USER, ignored) || part(CURLUPART_PASSWORD, ignored) ||
      part(CURLUPART_OPTIONS, ignored))
    return std::string();
  if (!part(CURLUPART_SCHEME, scheme) || !part(CURLUPART_HOST, host) || host.empty() ||
      !part(CURLUPART_URL, address))
    return std::string();
  if (scheme == "https") return address;
  if (scheme == "http" && host == "127.0.0.1") return address;
  return std::string();
}

bool IsAcceptedWebAddress(const std::string& url) { return !AcceptedWebAddress(url).empty(); }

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

std::string FeedbackRgbBytes(const image_template<float>& image, const std::string& supportEmail,
                             std::vector<unsigned char>& rgb) {
  rgb.clear();
  try {
    if (!FeedbackPixelsAllowed(image.width, image.height)) return tooBigText("Image", supportEmail);
    if (image.data == nullptr || image.width <= 0 || image.height <= 0 || image.channels != 3)
      return "Encoding Failed";
    const int64_t pixels = int64_t(image.width) * int64_t(image.height);
    rgb.resize(static_cast<size_t>(pixels) * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = toByte(image.data[i]);
    return std::string();
  } catch (const std::exception& e) {
    rgb.clear();
    return std::string("Exception ") + e.what();
  }
}

std::string EncodeFeedbackPng(const std::vector<unsigned char>& rgb, int width, int height,
                              const std::string& supportEmail, std::vector<unsigned char>& png) {
  png.clear();
  try {
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3)
      return "Encoding Failed";
    const unsigned error = lodepng::encode(png, rgb, static_cast<unsigned>(width),
                                           static_cast<unsigned>(height), LCT_RGB, 8);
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
  if (data == nullptr || reply == nullptr) return n;
  auto* text = static_cast<std::string*>(reply);
  if (n > kMaxFeedbackReplyBytes - text->size()) return 0;  // too long: stop reading
  text->append(data, n);
  return n;
}

std::string SendImageToServer(const std::vector<unsigned char>& png, const std::string& endpoint,
                              const std::string& email, const std::string& product,
                              const std::string& supportEmail, const UploadLimits& limits,
                              UploadControl* control) {
  try {
    if (png.size() > kMaxFeedbackPngBytes) return tooBigText("Data", supportEmail);
    const std::string address = AcceptedWebAddress(endpoint);
    if (address.empty()) return "Failed";
    // Uploads run on threads of their own: the library is set up once for the process.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_ALL); });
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
    // The address as checked, written back by the parser: the transfer reads the same host.
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, VarneticWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, control);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A server that stops answering, or answers a few bytes at a time, must not hold the upload
    // for ever: the time to connect, the whole transfer and its pace are bounded.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.totalMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_ABORTED_BY_CALLBACK) return kCancelledUpload;
    // The status decides before the body: an error page is not the server's message.
    if (status != 0 && (status < 200 || status > 299))
      return "Failed: the server answered with status " + std::to_string(status) + ".";
    // Only the reply's length stops the write callback.
    if (result == CURLE_WRITE_ERROR) return "Failed: the server's reply is too long.";
    // One of the limits ended it: the time to connect, the whole upload or its pace.
    if (result == CURLE_OPERATION_TIMEDOUT) {
      double seconds = 0.0;
      curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &seconds);
      return "Failed: the upload timed out after " + secondsText(seconds) + " s.";
    }
    if (result != CURLE_OK) return "Failed";
    // The form arrived, but the server said nothing about the photo.
    if (reply.empty())
      return "Sent, but the server gave no reply (status " + std::to_string(status) +
             "): the photo may not have been taken.";
    return shortened(reply);
  } catch (const std::exception& e) {
    return std::string("Exception ") + e.what();
  }
}

bool OpenInBrowser(const std::string& url) {
  std::string address = AcceptedWebAddress(url);
  if (address.empty()) return false;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // The opener may wait for the browser; reap it whenever it ends.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}
