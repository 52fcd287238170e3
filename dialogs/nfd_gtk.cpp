// The file dialogs on GTK 3, loaded with dlopen on first use (see nfd.h).
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dialogs/nfd.h"

namespace {

// The GTK and GLib functions the dialogs call, resolved from the loaded library. decltype keeps
// each pointer's type that of the library's own declaration.
struct GtkApi {
  // The fields are null until resolve fills them. NFD_Init takes a non-null init_check as the sign
  // that the table is loaded, so a partly filled table must not be left behind.
  decltype(&gtk_disable_setlocale) disable_setlocale = nullptr;
  decltype(&gtk_init_check) init_check = nullptr;
  decltype(&gtk_file_chooser_dialog_new) dialog_new = nullptr;
  decltype(&gtk_file_chooser_set_select_multiple) set_select_multiple = nullptr;
  decltype(&gtk_file_chooser_set_current_folder) set_current_folder = nullptr;
  decltype(&gtk_file_chooser_set_current_name) set_current_name = nullptr;
  decltype(&gtk_file_chooser_set_do_overwrite_confirmation) set_overwrite_confirmation = nullptr;
  decltype(&gtk_file_chooser_add_filter) add_filter = nullptr;
  decltype(&gtk_file_chooser_get_filenames) get_filenames = nullptr;
  decltype(&gtk_file_chooser_get_filename) get_filename = nullptr;
  decltype(&gtk_file_filter_new) filter_new = nullptr;
  decltype(&gtk_file_filter_set_name) filter_set_name = nullptr;
  decltype(&gtk_file_filter_add_pattern) filter_add_pattern = nullptr;
  decltype(&gtk_window_set_keep_above) set_keep_above = nullptr;
  decltype(&gtk_dialog_run) dialog_run = nullptr;
  decltype(&gtk_widget_destroy) widget_destroy = nullptr;
  decltype(&gtk_events_pending) events_pending = nullptr;
  decltype(&gtk_main_iteration) main_iteration = nullptr;
  decltype(&g_free) free = nullptr;
  decltype(&g_slist_free) slist_free = nullptr;
};

// All of this layer's state belongs to the thread that shows the dialogs (the main thread).
GtkApi gtk;
// Becomes true only once gtk_init_check has succeeded, so a start that failed for want of a
// display is tried again by the next dialog, with the loaded functions kept.
bool started = false;
// Keeps its text through later successes until NFD_ClearError or another failure. NFD_GetError
// returns a pointer into it, which holds only until the text changes.
std::string lastError;

// The cast takes its type from the field passed in, while the name is a separate string. Nothing
// checks one against the other, so a name must be that of the function the field was declared
// from.
template <typename Pointer>
bool resolve(void* library, Pointer& pointer, const char* name) {
  pointer = reinterpret_cast<Pointer>(dlsym(library, name));
  if (pointer == nullptr) lastError = std::string("GTK 3 lacks ") + name;
  return pointer != nullptr;
}

// The chain of resolve calls stops at the first function that is missing, so lastError names that
// one and the later fields stay null. The two GLib functions are found through the GTK handle
// because dlsym also searches a library's dependencies.
bool loadGtk() {
  // RTLD_NOW makes an incomplete library fail here instead of in the middle of a dialog.
  // RTLD_LOCAL keeps GTK's symbols from serving libraries that are loaded later.
  void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, which must not be appended to a std::string.
    const char* reason = dlerror();
    lastError = std::string("GTK 3 is not available: ") + (reason ? reason : "");
    return false;
  }
  // The library stays loaded: GTK cannot be shut down once started.
  return resolve(library, gtk.disable_setlocale, "gtk_disable_setlocale") &&
         resolve(library, gtk.init_check, "gtk_init_check") &&
         resolve(library, gtk.dialog_new, "gtk_file_chooser_dialog_new") &&
         resolve(library, gtk.set_select_multiple, "gtk_file_chooser_set_select_multiple") &&
         resolve(library, gtk.set_current_folder, "gtk_file_chooser_set_current_folder") &&
         resolve(library, gtk.set_current_name, "gtk_file_chooser_set_current_name") &&
         resolve(library, gtk.set_overwrite_confirmation,
                 "gtk_file_chooser_set_do_overwrite_confirmation") &&
         resolve(library, gtk.add_filter, "gtk_file_chooser_add_filter") &&
         resolve(library, gtk.get_filenames, "gtk_file_chooser_get_filenames") &&
         resolve(library, gtk.get_filename, "gtk_file_chooser_get_filename") &&
         resolve(library, gtk.filter_new, "gtk_file_filter_new") &&
         resolve(library, gtk.filter_set_name, "gtk_file_filter_set_name") &&
         resolve(library, gtk.filter_add_pattern, "gtk_file_filter_add_pattern") &&
         resolve(library, gtk.set_keep_above, "gtk_window_set_keep_above") &&
         resolve(library, gtk.dialog_run, "gtk_dialog_run") &&
         resolve(library, gtk.widget_destroy, "gtk_widget_destroy") &&
         resolve(library, gtk.events_pending, "gtk_events_pending") &&
         resolve(library, gtk.main_iteration, "gtk_main_iteration") &&
         resolve(library, gtk.free, "g_free") && resolve(library, gtk.slist_free, "g_slist_free");
}

// The casts GTK's macros would make, without their run-time type checks (and without linking
// the type functions they call).
GtkFileChooser* chooser(GtkWidget* dialog) { return reinterpret_cast<GtkFileChooser*>(dialog); }

// Adds one GTK filter per item, in list order. A spec of "png,,jpg" gives the patterns
// "*.[pP][nN][gG]" and "*.[jJ][pP][gG]". Spaces are not trimmed and would become part of the
// pattern.
void addFilters(GtkWidget* dialog, const nfdnfilteritem_t* filters, nfdfiltersize_t count) {
  for (nfdfiltersize_t i = 0; filters != nullptr && i < count; ++i) {
    GtkFileFilter* filter = gtk.filter_new();
    gtk.filter_set_name(filter, filters[i].name ? filters[i].name : "");
    std::stringstream extensions(filters[i].spec ? filters[i].spec : "");
    std::string extension;
    while (std::getline(extensions, extension, ',')) {
      // An empty piece would give the pattern "*.", which matches names that end in a dot.
      if (extension.empty()) continue;
      gtk.filter_add_pattern(filter, NFD_CaseInsensitivePattern(extension).c_str());
    }
    gtk.add_filter(chooser(dialog), filter);  // the chooser takes the filter over
  }
}

// Shows the dialog until the user answers; true when the user accepted.
bool runDialog(GtkWidget* dialog) {
  // The dialogs are created without a parent window, so nothing else ties them to the front of the
  // application's windows.
  gtk.set_keep_above(reinterpret_cast<GtkWindow*>(dialog), TRUE);
  // Blocks in a nested GTK main loop. Closing the window or pressing Escape gives another response
  // than ACCEPT and so counts as a cancel. The dialog still exists afterwards, which lets the
  // callers read the chosen names from it.
  return gtk.dialog_run(reinterpret_cast<GtkDialog*>(dialog)) == GTK_RESPONSE_ACCEPT;
}

// Removes the dialog from the screen before the caller goes on.
void destroyDialog(GtkWidget* dialog) {
  // The window's removal still has to be carried out by GTK's event handling. No main loop runs
  // once the dialog has returned, so the pending events are worked off here; otherwise the window
  // could linger on the screen.
  gtk.widget_destroy(dialog);
  while (gtk.events_pending()) gtk.main_iteration();
}

// Allocates with malloc to match the std::free in NFD_FreePathN and NFD_PathSet_FreePathN. The
// extra byte carries the terminating zero. Returns null when memory runs out, which the callers
// turn into NFD_ERROR.
char* copyPath(const std::string& path) {
  char* copy = static_cast<char*>(std::malloc(path.size() + 1));
  if (copy != nullptr) std::memcpy(copy, path.c_str(), path.size() + 1);
  return copy;
}

// The object behind the opaque nfdpathset_t pointer. As that type is void, each function that
// receives one must cast it back to exactly this type, above all before deleting it.
struct PathSet {
  std::vector<std::string> paths;
};

}  // namespace

// Letters become a bracket pair and other characters are kept, so "7z" gives "*.7[zZ]" and
// "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
std::string NFD_CaseInsensitivePattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // bytes above 127.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      pattern += '[';  // a pattern character stands for itself inside brackets
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

nfdresult_t NFD_Init() {
  if (started) return NFD_OKAY;
  // A table loaded by an earlier call whose display failed is reused, and only the start below is
  // repeated.
  if (gtk.init_check == nullptr && !loadGtk()) {
    // init_check is resolved second, so it may be set although a later function was missing.
    // Clearing the table makes the next call load again instead of calling through null pointers.
    gtk = GtkApi();
    return NFD_ERROR;
  }
  // GTK would otherwise switch the whole process to the user's locale, and with it how every
  // number is printed and parsed (settings, JSON).
  gtk.disable_setlocale();
  // Unlike gtk_init, this returns false without a display instead of ending the process. The
  // locale call has to come before it to have any effect.
  if (!gtk.init_check(nullptr, nullptr)) {
    lastError = "GTK could not open the display";
    return NFD_ERROR;
  }
  started = true;
  return NFD_OKAY;
}

void NFD_Quit() {}

const char* NFD_GetError() { return lastError.empty() ? nullptr : lastError.c_str(); }

void NFD_ClearError() { lastError.clear(); }

void NFD_FreePathN(nfdnchar_t* path) { std::free(path); }

nfdresult_t NFD_OpenDialogMultipleN(const nfdpathset_t** outPaths,
                                    const nfdnfilteritem_t* filterList, nfdfiltersize_t filterCount,
                                    const nfdnchar_t* defaultPath) {
  if (outPaths == nullptr) {
    lastError = "No place for the chosen paths";
    return NFD_ERROR;
  }
  *outPaths = nullptr;
  if (NFD_Init() != NFD_OKAY) return NFD_ERROR;
  // The buttons are pairs of label and response, and the null ends the variable argument list. An
  // underscore marks the letter that serves as keyboard shortcut.
  GtkWidget* dialog = gtk.dialog_new("Open Files", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                     GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk.set_select_multiple(chooser(dialog), TRUE);
  addFilters(dialog, filterList, filterCount);
  // A null or empty folder leaves the starting place to GTK.
  if (defaultPath != nullptr && *defaultPath != '\0')
    gtk.set_current_folder(chooser(dialog), defaultPath);

  nfdresult_t result = NFD_CANCEL;
  if (runDialog(dialog)) {
    auto* set = new PathSet;
    // Must be read before destroyDialog. The caller owns both the list and its strings: g_free
    // releases each string, g_slist_free only the links.
    GSList* names = gtk.get_filenames(chooser(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
      set->paths.emplace_back(static_cast<const char*>(item->data));
      gtk.free(item->data);
    }
    gtk.slist_free(names);
    *outPaths = set;
    result = NFD_OKAY;
  }
  destroyDialog(dialog);
  return result;
}

nfdresult_t NFD_SaveDialogN(nfdnchar_t** outPath, const nfdnfilteritem_t* filterList,
                            nfdfiltersize_t filterCount, const nfdnchar_t* defaultPath,
                            const nfdnchar_t* defaultName) {
  if (outPath == nullptr) {
    lastError = "No place for the chosen path";
    return NFD_ERROR;
  }
  *outPath = nullptr;
  if (NFD_Init() != NFD_OKAY) return NFD_ERROR;
  GtkWidget* dialog = gtk.dialog_new("Save File", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                     GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  // Without this GTK would accept the name of an existing file without asking.
  gtk.set_overwrite_confirmation(chooser(dialog), TRUE);
  addFilters(dialog, filterList, filterCount);
  if (defaultPath != nullptr && *defaultPath != '\0')
    gtk.set_current_folder(chooser(dialog), defaultPath);
  // Sets the text of the name field, so the file need not exist.
  if (defaultName != nullptr && *defaultName != '\0')
    gtk.set_current_name(chooser(dialog), defaultName);

  nfdresult_t result = NFD_CANCEL;
  if (runDialog(dialog)) {
    gchar* name = gtk.get_filename(chooser(dialog));
    // GTK returns null when the choice has no local file name; the result then stays NFD_CANCEL
    // and *outPath stays null.
    if (name != nullptr) {
      *outPath = copyPath(name);
      // The string comes from GLib's allocator, so the caller gets a malloc copy that
      // NFD_FreePathN can release.
      gtk.free(name);
      result = *outPath != nullptr ? NFD_OKAY : NFD_ERROR;
      if (result == NFD_ERROR) lastError = "Out of memory";
    }
  }
  destroyDialog(dialog);
  return result;
}

nfdresult_t NFD_PathSet_GetCount(const nfdpathset_t* pathSet, nfdpathsetsize_t* count) {
  if (pathSet == nullptr || count == nullptr) {
    lastError = "No path set";
    return NFD_ERROR;
  }
  *count = static_cast<nfdpathsetsize_t>(static_cast<const PathSet*>(pathSet)->paths.size());
  return NFD_OKAY;
}

nfdresult_t NFD_PathSet_GetPathN(const nfdpathset_t* pathSet, nfdpathsetsize_t index,
                                 nfdnchar_t** outPath) {
  if (pathSet == nullptr || outPath == nullptr) {
    lastError = "No path set";
    return NFD_ERROR;
  }
  const auto& paths = static_cast<const PathSet*>(pathSet)->paths;
  // A set of 3 paths takes the indexes 0 to 2. On a bad index *outPath is left as it was.
  if (index >= paths.size()) {
    lastError = "Path index out of range";
    return NFD_ERROR;
  }
  *outPath = copyPath(paths[index]);
  if (*outPath == nullptr) {
    lastError = "Out of memory";
    return NFD_ERROR;
  }
  return NFD_OKAY;
}

void NFD_PathSet_FreePathN(const nfdnchar_t* path) { std::free(const_cast<nfdnchar_t*>(path)); }

// Paths handed out earlier are copies and outlive the set. Deleting null does nothing.
void NFD_PathSet_Free(const nfdpathset_t* pathSet) { delete static_cast<const PathSet*>(pathSet); }
