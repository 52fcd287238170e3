#include "app/AppDelegate.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ZVWindowController.h"
#include "engine/photo_creator.h"

namespace {

bool isInputOption(const char* argument) {
  return std::strcmp(argument, "-i") == 0 || std::strcmp(argument, "-input") == 0;
}

// Gives the user a chance to read a start-up error in a terminal; without one (a desktop start,
// a pipe, no standard input) there is nobody to wait for.
void waitForKeyInTerminal() {
  if (isatty(STDIN_FILENO)) std::getchar();
}

}  // namespace

AppDelegate::AppDelegate(int argc, char** argv) : argc_(argc), argv_(argv) {}

bool AppDelegate::openFile(const std::string& path) {
  filename_ = path;
  return true;
}

int AppDelegate::applicationDidFinishLaunching() {
  creator_ = new ZoruzEvodove(true);

  bool inputOptions = false;
  for (int i = 1; i < argc_; ++i) inputOptions = inputOptions || isInputOption(argv_[i]);
  if (inputOptions) {
    // The input start-up reads its photographs before any window: the models first.
    creator_->InitVarnetic(MODEL_SYSTEM_OPENCL);
    creator_->LoadModelSystem(MODEL_SYSTEM_OPENCL);
    creator_->LoadModel(MODEL_SYSTEM_OPENCL, false);
    creator_->PrepareNetworkRun();
    const int status = inputStartup();
    if (status != 0) {
      applicationShouldTerminate();
      return status;
    }
  } else {
    // The window opens at once on the start screen; after its first frame the models load
    // (InitVarnetic, LoadModelSystem, LoadModel, in that order) and the photograph handed over
    // at launch is read with the progress window showing, while the network's kernels compile.
    // A file that cannot be read leaves the window without an image and says so in a toast.
    creator_->StartUpAfterFrame(filename_);
  }

  if (ZVWindowController::Shared() == nullptr) {
    std::fprintf(stderr,
                 "Zorvelline Qosh: no display to open the window on (is DISPLAY or "
                 "WAYLAND_DISPLAY set?)\n");
    applicationShouldTerminate();
    return 1;
  }
  InstallWindowLayer();
  ZVWindowController::applicationTerminate() = [this]() {
    applicationShouldTerminate();
    ZVWindowController::ShutdownShared();
    std::exit(0);
  };
  creator_->Show(false, false);
  // Show returns only when the window could not run the application.
  applicationShouldTerminate();
  return 1;
}

int AppDelegate::inputStartup() {
  // Every -i/-input names the main image.
  for (int i = 1; i + 1 < argc_; ++i) {
    if (!isInputOption(argv_[i])) continue;
    if (!creator_->LoadMainTextureFromFile(argv_[i + 1])) {
      std::printf("Error input path!\n");
      std::fflush(stdout);
      waitForKeyInTerminal();
      return 1;
    }
  }
  // Then the first argument that opens is the photograph the window shows (the option words
  // themselves are not photographs).
  for (int i = 1; i < argc_; ++i) {
    if (isInputOption(argv_[i])) continue;
    if (creator_->LoadMainTextureFromFile(argv_[i])) return 0;
  }
  std::printf("Image file not found!\nArguments:\n");
  for (int i = 1; i < argc_; ++i) std::printf("%d - %s\n", i, argv_[i]);
  std::fflush(stdout);
  waitForKeyInTerminal();
  return 1;
}

void AppDelegate::applicationShouldTerminate() {
  if (creator_ == nullptr) return;
  creator_->Close();
  delete creator_;
  creator_ = nullptr;
}
