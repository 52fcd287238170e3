#pragma once
// The application's start-up: makes the engine, prepares the models, opens the photograph given
// at launch and shows the window, which runs the application from then on.
#include <string>

class ZoruzEvodove;

class AppDelegate {
 public:
  // The arguments as main hands them over.
  AppDelegate(int argc, char** argv);

  // The launch file (the desktop's "Open with", or the command line): read once, when launching
  // finishes.
  bool openFile(const std::string& path);

  // Makes the engine and shows the window. Returns only when the window cannot be shown (the
  // program then exits with the returned status); otherwise the program ends from inside the
  // window's run through applicationShouldTerminate.
  int applicationDidFinishLaunching();

  // Closes and deletes the engine; the program then exits.
  void applicationShouldTerminate();

 private:
  int inputStartup();

  int argc_ = 0;
  char** argv_ = nullptr;
  std::string filename_;
  ZoruzEvodove* creator_ = nullptr;  // owned; deleted when the application terminates
};
