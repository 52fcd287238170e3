#pragma once
// One photo upload at a time on a thread of its own, so the window stays live while the photo is
// encoded and sent: the screen starts the job with the photograph's RGB bytes, shows its stage
// and share sent each frame, and takes the outcome once it has ended. Ending the job object
// cancels a running transfer and waits for the thread (an encoding under way is finished first).
//
// Threads: Start, Cancel, TakeOutcome and the destructor on the owner's thread (the main
// thread); the job's thread writes outcome_ before it sets the stage to ended, and the owner
// reads it only after it has seen that stage. control_ and stage_ are atomics.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/feedback_upload.h"

// What is sent and where.
struct FeedbackRequest {
  std::vector<unsigned char> rgb;  // packed 8-bit RGB, rows from the top (FeedbackRgbBytes)
  int width = 0;
  int height = 0;
  std::string endpoint;
  std::string email;
  std::string product;
  std::string supportEmail;
};

class FeedbackJob {
 public:
  enum class Stage { idle, encoding, sending, ended };

  FeedbackJob() = default;
  ~FeedbackJob();
  FeedbackJob(const FeedbackJob&) = delete;
  FeedbackJob& operator=(const FeedbackJob&) = delete;

  // Starts encoding and sending; false, with nothing started, while an earlier job has not been
  // taken (TakeOutcome) yet.
  bool Start(FeedbackRequest request, const UploadLimits& limits = {});
  Stage stage() const { return stage_.load(); }
  bool busy() const { return stage() == Stage::encoding || stage() == Stage::sending; }
  // The share of the form sent, 0 to 1 (0 until the transfer knows its size).
  float SentShare() const;
  // Asks a running job to stop; it then ends with the outcome "Cancelled" as soon as the
  // transfer notices (within about a second), or after its encoding.
  void Cancel() { control_.cancel = true; }
  // Once the job has ended: its outcome (as SendImageToServer's, or an encoding failure), and the
  // job is idle again. False while it runs or when there is none.
  bool TakeOutcome(std::string& outcome);

 private:
  void Run(FeedbackRequest request, UploadLimits limits);

  std::thread thread_;
  std::atomic<Stage> stage_{Stage::idle};
  UploadControl control_;
  std::string outcome_;
};
