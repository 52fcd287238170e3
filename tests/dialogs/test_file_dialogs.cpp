// The GTK file dialogs on a display of the test's own: the filters, multiple selection, the
// save dialog's proposal, cancel and accept by keyboard (xdotool), and the engine's open dialog.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "XvfbDisplay.h"
#include "dialogs/nfd.h"
#include "engine/photo_creator.h"
#include "support/TestFolders.h"

extern char** environ;

namespace {

const nfdnfilteritem_t kImages = {"All images", "bmp,png,tif,jpg,jpeg,tiff"};

// The file chooser on screen, or null.
GtkFileChooser* openChooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
      found = GTK_FILE_CHOOSER(item->data);
  g_list_free(windows);
  return found;
}

// Acts on the dialog from inside GTK's loop once it is on screen: step is called every 50 ms
// with the chooser until it returns true.
struct DialogScript {
  std::function<bool(GtkFileChooser*)> step;
  int ticks = 0;
};

// Shows the folder, selects everything the filter lets through and accepts once that is the
// expected number of files.
bool selectAllAndAccept(GtkFileChooser* chooser, const std::string& folder, guint expected) {
  gchar* current = gtk_file_chooser_get_current_folder(chooser);
  const bool there = current != nullptr && folder == current;
  g_free(current);
  if (!there) {
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    return false;
  }
  gtk_file_chooser_select_all(chooser);
  GSList* selected = gtk_file_chooser_get_filenames(chooser);
  const guint count = g_slist_length(selected);
  g_slist_free_full(selected, g_free);
  if (count < expected) return false;  // the folder is still being read
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return true;
}

gboolean runScript(gpointer data) {
  auto* script = static_cast<DialogScript*>(data);
  if (++script->ticks > 400) {  // 20 s: give up and close whatever is open
    if (GtkFileChooser* chooser = openChooser())
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }
  GtkFileChooser* chooser = openChooser();
  if (chooser == nullptr) return G_SOURCE_CONTINUE;
  return script->step(chooser) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Whether the chooser's filter would show a file of that name.
bool shows(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info = {};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

// Runs xdotool with these arguments in the background; wait() collects it.
class XdoTool {
 public:
  explicit XdoTool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = posix_spawnp(&pid_, "xdotool", nullptr, nullptr, argv.data(), environ) == 0;
  }
  bool Started() const { return started_; }
  int Wait() {
    int status = -1;
    if (started_) waitpid(pid_, &status, 0);
    started_ = false;
    return status;
  }
  ~XdoTool() { Wait(); }

 private:
  pid_t pid_ = 0;
  bool started_ = false;
};

// Cancels a dialog still open after a minute, so a test whose input went astray fails instead
// of waiting for ever.
class Watchdog {
 public:
  Watchdog() { timer_ = g_timeout_add(100, tick, this); }
  ~Watchdog() { g_source_remove(timer_); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<Watchdog*>(data);
    GtkFileChooser* chooser = openChooser();
    if (++self->ticks_ > 600 && chooser != nullptr)
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
  }
  guint timer_ = 0;
  int ticks_ = 0;
};

class FileDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display = std::make_unique<zvtest::XvfbDisplay>();
    ASSERT_TRUE(display->Running()) << "Xvfb could not be started";
  }
  static void TearDownTestSuite() { display.reset(); }

  void SetUp() override {
    // GTK keeps its settings and recently used files in memory and in the test's folder,
    // never in the user's own.
    const std::string home = zvtest::testFolder();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  }

  std::string file(const std::string& name) {
    const std::string path = zvtest::testFolder() + "/" + name;
    zvtest::writeFile(path, "x");
    return path;
  }
  std::vector<std::string> paths(const nfdpathset_t* set) {
    std::vector<std::string> out;
    nfdpathsetsize_t count = 0;
    EXPECT_EQ(NFD_PathSet_GetCount(set, &count), NFD_OKAY);
    for (nfdpathsetsize_t i = 0; i < count; ++i) {
      nfdnchar_t* path = nullptr;
      EXPECT_EQ(NFD_PathSet_GetPathN(set, i, &path), NFD_OKAY);
      out.emplace_back(path);
      NFD_FreePathN(path);
    }
    nfdnchar_t* beyond = nullptr;
    EXPECT_EQ(NFD_PathSet_GetPathN(set, count, &beyond), NFD_ERROR);
    return out;
  }

  static std::unique_ptr<zvtest::XvfbDisplay> display;
};
std::unique_ptr<zvtest::XvfbDisplay> FileDialogs::display;

TEST_F(FileDialogs, InitKeepsTheProcessLocale) {
  setenv("LC_ALL", "C.UTF-8", 1);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_EQ(NFD_Init(), NFD_OKAY) << (NFD_GetError() ? NFD_GetError() : "");
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
  EXPECT_EQ(NFD_Init(), NFD_OKAY);
}

TEST_F(FileDialogs, PatternsMatchEveryCase) {
  EXPECT_EQ(NFD_CaseInsensitivePattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(NFD_CaseInsensitivePattern("j2k"), "*.[jJ]2[kK]");
  EXPECT_EQ(NFD_CaseInsensitivePattern("a*"), "*.[aA][*]");
}

TEST_F(FileDialogs, OpenDialogOffersOneImageFilterAndTakesSeveralFiles) {
  const std::string a = file("a.png"), b = file("B.JPG");
  file("notes.txt");
  bool checked = false;
  DialogScript script{[&](GtkFileChooser* chooser) {
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    EXPECT_EQ(g_slist_length(filters), 1u);
    if (filters != nullptr) {
      auto* filter = GTK_FILE_FILTER(filters->data);
      EXPECT_STREQ(gtk_file_filter_get_name(filter), "All images");
      for (const char* name : {"a.png", "B.JPG", "c.Tiff", "d.tif", "e.jpeg", "f.BMP"})
        EXPECT_TRUE(shows(filter, name)) << name;
      for (const char* name : {"notes.txt", "x.tif.bak", "png", "x.webp"})
        EXPECT_FALSE(shows(filter, name)) << name;
    }
    g_slist_free(filters);
    checked = true;
    // notes.txt is in the folder too: the filter keeps it out of the selection.
    return selectAllAndAccept(chooser, zvtest::testFolder(), 2);
  }};
  ASSERT_EQ(NFD_Init(), NFD_OKAY);
  g_timeout_add(50, runScript, &script);
  const nfdpathset_t* set = nullptr;
  Watchdog watchdog;
  ASSERT_EQ(NFD_OpenDialogMultipleN(&set, &kImages, 1, zvtest::testFolder().c_str()), NFD_OKAY);
  EXPECT_TRUE(checked);
  std::vector<std::string> chosen = paths(set);
  NFD_PathSet_Free(set);
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{b, a}));
  EXPECT_EQ(openChooser(), nullptr);  // gone from the screen
}

TEST_F(FileDialogs, EscapeCancelsAndNothingIsChosen) {
  ASSERT_EQ(NFD_Init(), NFD_OKAY);
  XdoTool escape({"search", "--sync", "--onlyvisible", "--name", "Open Files", "windowfocus",
                  "--sync", "key", "Escape"});
  ASSERT_TRUE(escape.Started());
  Watchdog watchdog;
  const nfdpathset_t* set = reinterpret_cast<const nfdpathset_t*>(1);
  EXPECT_EQ(NFD_OpenDialogMultipleN(&set, &kImages, 1, nullptr), NFD_CANCEL);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(escape.Wait(), 0);
}

TEST_F(FileDialogs, SaveDialogProposesTheNameAndReturnsWhatIsTyped) {
  ASSERT_EQ(NFD_Init(), NFD_OKAY);
  bool checked = false;
  std::unique_ptr<XdoTool> typing;
  DialogScript script{[&](GtkFileChooser* chooser) {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    if (folder == nullptr) return false;  // still being set up
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    const std::string current = name ? name : "";
    g_free(name);
    if (!checked) {
      EXPECT_EQ(std::string(folder), zvtest::testFolder());
      EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
      EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
      EXPECT_EQ(current, "holiday_retouched.png");
      checked = true;
      // Now that the dialog is set up, the name field (which has the focus) gets real keys:
      // the proposal is selected and another name typed over it.
      typing = std::make_unique<XdoTool>(std::vector<std::string>{
          "search", "--sync", "--onlyvisible", "--name", "Save File", "windowfocus", "--sync",
          "sleep", "0.5", "key", "ctrl+a", "type", "typed.tif"});
    }
    g_free(folder);
    if (current != "typed.tif") return false;  // the keys are still on their way
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return true;
  }};
  g_timeout_add(50, runScript, &script);
  Watchdog watchdog;
  nfdnchar_t* path = nullptr;
  ASSERT_EQ(
      NFD_SaveDialogN(&path, &kImages, 1, zvtest::testFolder().c_str(), "holiday_retouched.png"),
      NFD_OKAY);
  EXPECT_TRUE(checked);
  EXPECT_EQ(std::string(path), zvtest::testFolder() + "/typed.tif");
  NFD_FreePathN(path);
  ASSERT_NE(typing, nullptr);
  EXPECT_EQ(typing->Wait(), 0);
}

TEST_F(FileDialogs, EngineOpenDialogFillsTheBatchListWithTheChosenFiles) {
  const std::string a = file("a.png"), b = file("b.tif");
  DialogScript script{[&](GtkFileChooser* chooser) {
    return selectAllAndAccept(chooser, zvtest::testFolder(), 2);
  }};
  ASSERT_EQ(NFD_Init(), NFD_OKAY);
  g_timeout_add(50, runScript, &script);
  ZoruzEvodove engine(true);
  Watchdog watchdog;
  engine.postFrameAction = kActionAddImages;
  engine.PostWindowRender();  // the " Add Images " request runs the dialog after the frame
  {
    std::lock_guard<std::mutex> lock(engine.batchMutex);
    ASSERT_EQ(engine.batchList.size(), 2u);
    std::vector<std::string> listed = {engine.batchList[0].path, engine.batchList[1].path};
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{a, b}));
  }
  engine.ClearBatching();
}

}  // namespace
