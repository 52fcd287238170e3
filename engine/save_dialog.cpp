/*
 * Maps the native save dialog's outcome to a SaveChoice and writes chosen only when a file was
 * picked.
 */
#include "engine/save_dialog.h"

#include "dialogs/nfd.h"

SaveChoice ChooseSavePathWithDialog(const std::string& folder, const std::string& name,
                                    std::string& chosen) {
  const nfdnfilteritem_t filter = {"All images", "bmp,png,tif,jpg,jpeg,tiff"};
  nfdnchar_t* path = nullptr;
  switch (NFD_SaveDialogN(&path, &filter, 1, folder.c_str(), name.c_str())) {
    case NFD_OKAY:
      chosen = path;
      // The dialog library allocated path; chosen already holds its own copy.
      NFD_FreePathN(path);
      return SaveChoice::kChosen;
    case NFD_CANCEL:
      return SaveChoice::kCancelled;
    default:
      return SaveChoice::kUnavailable;
  }
}
