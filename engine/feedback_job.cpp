/*
 * Encodes a picture as PNG and sends it to a server on a worker thread, one job at a time. Run
 * moves the stage from encoding to sending to ended, skipping sending after an error or cancel.
 * Start refuses new work until TakeOutcome has collected the text and set idle again.
 */
#include "engine/feedback_job.h"

#include <utility>

FeedbackJob::~FeedbackJob() {
  Cancel();
  // Destroying a joinable std::thread would terminate the program.
  if (thread_.joinable()) thread_.join();
}

bool FeedbackJob::Start(FeedbackRequest request, const UploadLimits& limits) {
  if (stage() != Stage::idle) return false;
  if (thread_.joinable()) thread_.join();
  control_.cancel = false;
  control_.sent = 0;
  control_.total = 0;
  outcome_.clear();
  stage_ = Stage::encoding;
  thread_ = std::thread(&FeedbackJob::Run, this, std::move(request), limits);
  return true;
}

float FeedbackJob::SentShare() const {
  // 50 of 200 sent gives 0.25; a total still at 0 gives 0, not a division by zero.
  const int64_t total = control_.total;
  const int64_t sent = control_.sent;
  return total > 0 ? static_cast<float>(static_cast<double>(sent) / static_cast<double>(total))
                   : 0.0f;
}

bool FeedbackJob::TakeOutcome(std::string& outcome) {
  if (stage() != Stage::ended) return false;
  if (thread_.joinable()) thread_.join();
  outcome = std::move(outcome_);
  outcome_.clear();
  stage_ = Stage::idle;
  return true;
}

void FeedbackJob::Run(FeedbackRequest request, UploadLimits limits) {
  std::string outcome;
  try {
    std::vector<unsigned char> png;
    outcome =
        EncodeFeedbackPng(request.rgb, request.width, request.height, request.supportEmail, png);
    std::vector<unsigned char>().swap(request.rgb);  // the RGB bytes go as soon as the PNG exists
    // A cancel during encoding takes effect only here, and an encoding error takes precedence.
    if (outcome.empty() && control_.cancel) outcome = kCancelledUpload;
    if (outcome.empty()) {
      stage_ = Stage::sending;
      outcome = SendImageToServer(png, request.endpoint, request.email, request.product,
                                  request.supportEmail, limits, &control_);
    }
  } catch (...) {
    outcome = "Exception";  // nothing may leave the thread
  }
  outcome_ = std::move(outcome);
  // Set last, because TakeOutcome reads outcome_ once it sees this stage.
  stage_ = Stage::ended;
}
