#pragma once
// What the image libraries report while the engine reads or writes a file. The image library
// (FreeImage) hands its messages to FreeImageErrorHandler; the TIFF library, which it reads and
// writes TIFF files with, reports warnings and errors through process-wide handlers of its own.
// Both go to the collector of the thread that works on the file, never to the standard error:
// a camera's TIFF carries dozens of tags the TIFF library does not know and warns about. With
// logging on, every message is also written to the diagnostic log.
#include <FreeImage.h>

#include <string>
#include <vector>

// Hands one message to the calling thread's collector (and to the log when logging is on): the
// libraries' handlers call it.
void collectImageMessage(bool fromTiff, bool error, const std::string& text);

// Collects, while it lives, the messages this thread's image-library calls report.
class ImageMessages {
 public:
  ImageMessages();
  ~ImageMessages();
  ImageMessages(const ImageMessages&) = delete;
  ImageMessages& operator=(const ImageMessages&) = delete;

  // The image library's messages, in order.
  const std::vector<std::string>& messages() const { return messages_; }
  // The TIFF library's errors (a strip it could not read, a directory out of the file).
  const std::vector<std::string>& tiffErrors() const { return tiffErrors_; }
  // The first message that tells a file of this format is damaged although the library gave
  // pixels for it (the rest of the picture then filled with grey or streaks); empty when none.
  std::string damage(FREE_IMAGE_FORMAT format) const;
  // The last message of either library, empty when none.
  std::string last() const { return last_; }

 private:
  friend void collectImageMessage(bool fromTiff, bool error, const std::string& text);
  std::vector<std::string> messages_;
  std::vector<std::string> tiffErrors_;
  std::string last_;
  ImageMessages* outer_ = nullptr;  // the collector this one interrupts on the same thread
};

// The image library's message handler (FreeImage_SetOutputMessage): hands the message to the
// calling thread's collector (and to the log when logging is on).
void FreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char* message);
