// The application: ZorvellineQosh [PHOTO] opens the window on the photograph (the desktop's
// "Open with" passes it the same way); ZorvellineQosh -i PHOTO ... is the input start-up.
#include "app/AppDelegate.h"

int main(int argc, char** argv) {
  AppDelegate delegate(argc, argv);
  if (argc > 1) delegate.openFile(argv[1]);
  return delegate.applicationDidFinishLaunching();
}
