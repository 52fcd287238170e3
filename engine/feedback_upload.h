#pragma once
// The photo feedback: the loaded photograph as a PNG in memory, posted as a multipart form to the
// product's upload endpoint, and the licence page opened in the desktop's browser.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NNInference/image_template.h"

// Addresses of the product's web pages, stored in the settings file (the engine's section):
// "feedbackURL" (the upload endpoint), "licenseURL" (the licence agreement) and "supportEmail".
// None is built in: while the endpoint is empty nothing is sent.
struct FeedbackSettings {
  std::string endpoint;
  std::string licencePage;
  std::string supportEmail;
};
FeedbackSettings ReadFeedbackSettings(const std::string& section);

// Only secure addresses leave the machine: https, or plain http to 127.0.0.1 (local tests). The
// address is read with libcurl's URL parser, the one the transfer uses, and its scheme and real
// host are checked; an address with user information ("http://127.0.0.1:x@elsewhere/") is
// refused whatever its host. Returns the address as the parser writes it back (what the
// transfer and the browser are given), or empty when it is refused.
std::string AcceptedWebAddress(const std::string& url);
bool IsAcceptedWebAddress(const std::string& url);

constexpr int64_t kMaxFeedbackPixels = 36000000;
constexpr size_t kMaxFeedbackPngBytes = 41943040;  // 40 MiB
// The server's reply is read up to this many bytes: "ok" or a short message. A longer one stops
// the transfer.
constexpr size_t kMaxFeedbackReplyBytes = 4096;
// A reply shown to the user is cut to this many bytes.
constexpr size_t kShownFeedbackReplyBytes = 200;
// The outcome of an upload stopped through its UploadControl.
constexpr const char* kCancelledUpload = "Cancelled";

// Whether a photograph of that size may be sent (at most kMaxFeedbackPixels pixels).
bool FeedbackPixelsAllowed(int width, int height);

// How long an upload may take: to reach the server, in all (the reply included), and how slow it
// may move (fewer than lowSpeedBytes a second, both ways together, for lowSpeedSeconds).
struct UploadLimits {
  long connectMs = 30000;
  long totalMs = 600000;
  long lowSpeedBytes = 1000;
  long lowSpeedSeconds = 60;
};

// What a running upload shares with the thread that watches it: a request to stop, and the bytes
// of the form sent so far out of all of them (0 of 0 until the transfer starts). Any thread.
struct UploadControl {
  std::atomic<bool> cancel{false};
  std::atomic<int64_t> sent{0};
  std::atomic<int64_t> total{0};
};

// The product field of the form: the product name and the platform it runs on.
std::string FeedbackProduct(const std::string& productName);

// The text in upper-case hexadecimal, two digits per byte, high half first.
std::string HexOfText(const std::string& text);

// An RGB float image as packed 8-bit RGB: every sample v becomes trunc(v x 255 + 0.5) limited to
// [0, 255]. Returns the failure text (empty on success): the image-too-big text when it has more
// than kMaxFeedbackPixels pixels (checked before any pixel is read), or "Encoding Failed" for no
// image.
std::string FeedbackRgbBytes(const image_template<float>& image, const std::string& supportEmail,
                             std::vector<unsigned char>& rgb);

// Packed 8-bit RGB of width x height as a PNG. Returns the failure text (empty on success):
// "Encoding Failed", or the data-too-big text when the PNG has more than kMaxFeedbackPngBytes.
std::string EncodeFeedbackPng(const std::vector<unsigned char>& rgb, int width, int height,
                              const std::string& supportEmail, std::vector<unsigned char>& png);

// Posts the PNG ("userfile", file name "data", image/png), the e-mail text (in hexadecimal) and
// the product as a multipart form and returns the server's reply (cut to
// kShownFeedbackReplyBytes), or the failure text: the data-too-big text, "Failed1" (no transfer
// handle), "Failed" (an address that is not accepted, no server reached), "Failed: the upload
// timed out after N s." (beyond a limit of UploadLimits), "Failed: the server answered with
// status N." (a status other than 2xx), "Failed: the server's reply is too long." (more than
// kMaxFeedbackReplyBytes), "Sent, but the server gave no reply (status N): the photo may not have
// been taken." (a 2xx status with an empty reply), "Cancelled" (control's cancel was set) or
// "Exception " and its message. The reply "ok" means the photo was taken.
std::string SendImageToServer(const std::vector<unsigned char>& png, const std::string& endpoint,
                              const std::string& email, const std::string& product,
                              const std::string& supportEmail, const UploadLimits& limits = {},
                              UploadControl* control = nullptr);

// libcurl's write callback: appends the bytes to the std::string reply points to while it holds
// at most kMaxFeedbackReplyBytes; a chunk beyond that stops the transfer (returns 0).
size_t VarneticWriteCallback(char* data, size_t size, size_t count, void* reply);

// Starts the desktop's opener (xdg-open) on the accepted address, handed over as one argument
// without any shell, and does not wait for it. False when the address is not accepted or the
// opener could not be started.
bool OpenInBrowser(const std::string& url);
