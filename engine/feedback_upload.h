#pragma once
// The photo feedback: the loaded photograph as a PNG in memory, posted as a multipart form to the
// product's upload endpoint, and the licence page opened in the desktop's browser.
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

// Only secure addresses leave the machine: https, or plain http to 127.0.0.1 (local tests).
bool IsAcceptedWebAddress(const std::string& url);

constexpr int64_t kMaxFeedbackPixels = 36000000;
constexpr size_t kMaxFeedbackPngBytes = 41943040;  // 40 MiB

// Whether a photograph of that size may be sent (at most kMaxFeedbackPixels pixels).
bool FeedbackPixelsAllowed(int width, int height);

// How long an upload may wait: for the connection, and without any byte moving either way.
struct UploadLimits {
  long connectSeconds = 30;
  long stallSeconds = 60;
};

// The product field of the form: the product name and the platform it runs on.
std::string FeedbackProduct(const std::string& productName);

// The text in upper-case hexadecimal, two digits per byte, high half first.
std::string HexOfText(const std::string& text);

// An RGB float image as an 8-bit RGB PNG: every sample v becomes trunc(v x 255 + 0.5) limited to
// [0, 255]. Returns the failure text (empty on success): the image-too-big text when it has more
// than kMaxFeedbackPixels pixels (checked before any pixel is read), "Encoding Failed", or the
// data-too-big text when the PNG has more than kMaxFeedbackPngBytes bytes.
std::string EncodeFeedbackPng(const image_template<float>& image, const std::string& supportEmail,
                              std::vector<unsigned char>& png);

// Posts the PNG ("userfile", file name "data", image/png), the e-mail text (in hexadecimal) and
// the product as a multipart form and returns the server's reply, or the failure text: the
// data-too-big text, "Failed1" (no transfer handle), "Failed" (no answer, refused, too slow) or
// "Exception " and its message. The reply "ok" means the photo was taken.
std::string SendImageToServer(const std::vector<unsigned char>& png, const std::string& endpoint,
                              const std::string& email, const std::string& product,
                              const std::string& supportEmail, const UploadLimits& limits = {});

// libcurl's write callback: appends 1 to 100,000 bytes to the std::string reply points to and
// always reports every byte as taken.
size_t VarneticWriteCallback(char* data, size_t size, size_t count, void* reply);

// Starts the desktop's opener (xdg-open) on the address, handed over as one argument without any
// shell, and does not wait for it. False when the address is not accepted or the opener could
// not be started.
bool OpenInBrowser(const std::string& url);
