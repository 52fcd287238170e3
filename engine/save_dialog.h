#pragma once
#include <string>

// What the " Save As " dialog answered.
enum class SaveChoice {
  kChosen,      // the user chose a file
  kCancelled,   // the user closed the dialog without choosing
  kUnavailable  // no dialog could be shown (no display, no GTK)
};

// Asks where " Save As " writes, starting in folder with the name proposed; chosen receives the
// path. Shows the desktop's save dialog, which asks before it replaces an existing file.
SaveChoice ChooseSavePathWithDialog(const std::string& folder, const std::string& name,
                                    std::string& chosen);
