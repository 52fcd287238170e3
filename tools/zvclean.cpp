// zvclean: cleans photographs from the command line through the plug-in's C interface.
//
//   zvclean [--size coarse|medium|fine] [--strength S] [--mask] [--output PATH] [--overwrite]
//           [--plugin PATH] [--] PHOTO...
//
// The plug-in bundle is loaded with dlopen, as any host of its C interface does; by default the
// one built beside this tool (../ZorvellineQoshPlugin.plugin). Each photograph is written, unless
// --output names the file (one photograph) or a folder, as <its folder>/Retouched/<name>_retouched
// <.extension>, with its colour profile and metadata, upright. A result never replaces a
// photograph of the run, another result of the same run, or, without --overwrite, any file that
// was there before the run or appears while it runs (camera names repeat: such a photograph is
// refused, naming the file).
// A result name is the run's once its result is written: a photograph that fails holds none.
// Folders made for --output that hold no result when the run ends are removed again.
// SIGINT, SIGTERM and SIGHUP (the terminal closed) while a result is written remove its partial
// file, and the folders made that hold no result. An option with a value given twice is refused
// (--plugin takes its last). The exit status is 0 only when every photograph was cleaned.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/imageio/image_handler.h"
#include "engine/imageio/image_save.h"
#include "engine/imageio/output_formats.h"
#include "engine/strength.h"
#include "platform/FileIdentity.h"
#include "platform/FilePlacement.h"
#include "platform/Utf8.h"
#include "plugin/Kestrobin.h"

namespace {

namespace fs = std::filesystem;

struct Api {
  decltype(&createInstance) create = nullptr;
  decltype(&clearInstance) clear = nullptr;
  decltype(&setSettingsFromJson) setJson = nullptr;
  decltype(&getTextError) textError = nullptr;
  decltype(&processImageFromFile) fromFile = nullptr;
};

// The photograph being cleaned and the highest progress shown for it (main thread only).
std::string currentName;
float shownPercent = 0.0f;

// The partial files the plug-in may be writing for the current photograph, and the finished
// result waiting under its own name to be put in place: their names are known before it starts
// (PartialFilePath), so a signal handler removes them with unlink alone, which is safe in a
// handler. Filled with the signals blocked; read only by the handler.
constexpr int kPartialNames = 8;
char partialNames[kPartialNames + 1][PATH_MAX];

// The folders this run made for its results, innermost last (FoldersMadeForResults); changed
// with the signals blocked, read only by the handler.
const std::vector<std::string>* foldersMadeForResults = nullptr;

void removePartialFilesAndStop(int signalNumber) {
  for (char* name : partialNames)
    if (name[0] != 0) ::unlink(name);
  // Then the folders made for results that hold none (rmdir takes an empty folder only).
  if (foldersMadeForResults)
    for (auto k = foldersMadeForResults->rbegin(); k != foldersMadeForResults->rend(); ++k)
      ::rmdir(k->c_str());
  // The default action then ends the process as the signal meant (exit status and all).
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// The signals that stop zvclean with its partial files removed: Ctrl+C, a kill, and the
// terminal closing (SIGHUP).
constexpr int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void blockStoppingSignals(sigset_t& previous) {
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int s : kStoppingSignals) sigaddset(&stopping, s);
  sigprocmask(SIG_BLOCK, &stopping, &previous);
}

void setPartialName(int k, const std::string& name) {
  const size_t n = name.size() < PATH_MAX ? name.size() : 0;
  std::memcpy(partialNames[k], name.data(), n);
  partialNames[k][n] = 0;
}

// Names the partial files of a result written to target, and the result staged under its own
// name (none: empty), for the handler.
void expectPartialFilesFor(const std::string& target, const std::string& staged) {
  sigset_t previous;
  blockStoppingSignals(previous);
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  for (int k = 0; k < kPartialNames; ++k)
    setPartialName(k, target.empty() ? std::string()
                                     : PartialFilePath(folder, static_cast<long>(::getpid()), k));
  setPartialName(kPartialNames, staged);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void removePartialFilesOnSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removePartialFilesAndStop;
  sigemptyset(&action.sa_mask);
  for (int s : kStoppingSignals) sigaddset(&action.sa_mask, s);
  for (int s : kStoppingSignals) {
    // Under nohup the terminal's closing stays ignored.
    struct sigaction before;
    if (s == SIGHUP && sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    sigaction(s, &action, nullptr);
  }
}

// While it lives, the standard output goes nowhere: the plug-in prints its failures there, and
// zvclean says each one once, on the standard error, from getTextError.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nowhere >= 0) ::dup2(nowhere, 1);
    if (nowhere >= 0) ::close(nowhere);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

// Progress of the model run in percent. The call adds 99 and 100 at its end, after the run has
// reached 100: the bar keeps the highest value shown, so it never goes back.
void progressBar(void*, float percent) {
  if (!(percent >= 0.0f)) percent = 0.0f;
  if (percent > 100.0f) percent = 100.0f;
  percent = shownPercent = std::max(percent, shownPercent);
  const int cells = 40;
  const int done = static_cast<int>(cells * percent / 100.0f);
  std::string bar = "\r[";
  for (int i = 0; i < cells; ++i) bar += i < done ? '=' : (i == done ? '>' : ' ');
  bar += "] " + std::to_string(static_cast<int>(percent)) + " % " + currentName;
  std::fputs(bar.c_str(), stderr);
  std::fflush(stderr);
}

std::string executableFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s(path);
  const size_t slash = s.find_last_of('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

std::string fileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folders this run made for its results. Those still empty when it ends (every photograph
// refused or failed, or the plug-in never started) are taken away again: a run that writes
// nothing leaves the disk as it found it. Folders that were there before are never touched.
// A signal that stops the run takes them away as well.
class FoldersMadeForResults {
 public:
  FoldersMadeForResults() { foldersMadeForResults = &made_; }
  FoldersMadeForResults(const FoldersMadeForResults&) = delete;
  FoldersMadeForResults& operator=(const FoldersMadeForResults&) = delete;
  ~FoldersMadeForResults() {
    removeEmpty();
    foldersMadeForResults = nullptr;
  }

  // Makes a folder and the folders above it; false with the reason, and none of them left.
  bool make(const std::string& folder, std::string& reason) {
    fs::path prefix;
    for (const fs::path& part : fs::path(folder)) {
      prefix /= part;
      // "." and ".." name folders on the way that exist already (or the next step fails).
      if (part.empty() || part == "." || part == ".." || part == prefix.root_path()) continue;
      if (isExistingFolder(prefix.string())) continue;
      // Noted before it is made, so that a stop between the two takes it away too.
      noteMade(prefix.string());
      if (!makeFolder(prefix.string(), reason)) {
        removeEmpty();
        return false;
      }
    }
    return true;
  }

 private:
  // The signal handler reads the list: it changes only while the stopping signals are blocked.
  void noteMade(const std::string& folder) {
    sigset_t previous;
    blockStoppingSignals(previous);
    made_.push_back(folder);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }

  // Innermost first; rmdir takes only a folder that is empty.
  void removeEmpty() {
    sigset_t previous;
    blockStoppingSignals(previous);
    for (auto k = made_.rbegin(); k != made_.rend(); ++k) ::rmdir(k->c_str());
    made_.clear();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }

  std::vector<std::string> made_;
};

// Without --overwrite a result takes its name only while nothing holds it, decided at the moment
// it is put in place: the plug-in writes it under a name of this process's own beside the result
// (".zv<process>-result<.extension>", the extension choosing the format), and zvclean gives it
// the result's name with a rename that refuses to replace. A result name without an extension
// (a photograph without one, whose result keeps its format) is staged with its photograph's
// format's extension. Empty where no format is known (the plug-in then refuses the photograph).
std::string stagedPathFor(const std::string& target, const std::string& photo) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string name = fileName(target);
  const size_t dot = name.find_last_of('.');
  const std::string extension = dot == std::string::npos || dot == 0
                                    ? ExtensionForFormat(OutputFormatOf(name, FileFormatOf(photo)))
                                    : name.substr(dot);
  if (extension.empty()) return std::string();
  return folder + "/.zv" + std::to_string(static_cast<long>(::getpid())) + "-result" + extension;
}

// The text with every occurrence of from spelled as to.
std::string replacedIn(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The same path however spelled, as far as the folders on the way exist.
std::string spelledOnce(const std::string& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path : canonical.string();
}

void usage() {
  std::fprintf(
      stderr,
      "usage: zvclean [--size coarse|medium|fine] [--strength S] [--mask] [--output PATH]\n"
      "               [--overwrite] [--plugin PATH] [--] PHOTO...\n"
      "  --size      dirt size to remove (default fine)\n"
      "  --strength  strength of the correction, 0 to 1 (default 1)\n"
      "  --mask      with formats that have alpha: the retouched pixels as the alpha\n"
      "  --output    output file (one photograph) or folder; default: Retouched/ beside each\n"
      "  --overwrite replace a result file that exists already (only an image of the result's\n"
      "              format; without it such a photograph is refused and the file kept)\n"
      "  --plugin    the plug-in's shared object (default: the bundle built beside zvclean)\n"
      "  --          every argument after it is a photograph\n"
      "each option once (--plugin: the last counts)\n"
      "exit status: 0 every photograph cleaned, 1 some were not, 2 wrong arguments\n");
}

// Where each photograph's result goes, and why a photograph is not handed to the plug-in.
struct Job {
  std::string photo;
  std::string target;         // the result file
  bool defaultTarget = true;  // the plug-in's own default (Retouched/ beside the photograph)
  std::string refusal;        // non-empty: not cleaned, for this reason
};

// Decides every photograph's result before any is written: a result never replaces a photograph
// of the run (compared as files, not as spellings) nor, without --overwrite, a file that was there
// before the run. Results of the run itself are kept apart as they are written (ResultsWritten).
std::vector<Job> planJobs(const std::vector<std::string>& photos, const std::string& output,
                          bool outputIsFolder, bool overwrite) {
  std::vector<Job> jobs;
  for (const std::string& photo : photos) {
    Job job;
    job.photo = photo;
    if (output.empty()) {
      job.target = DefaultRetouchedPath(photo);
    } else {
      job.defaultTarget = false;
      job.target = outputIsFolder ? output + "/" + WritableOutputName(fileName(photo)) : output;
    }
    for (const std::string& other : photos) {
      if (sameFile(job.target, other)) {
        job.refusal = "its result " + job.target + " would replace the photograph " + other;
        break;
      }
    }
    // A file that was there before the run is not this run's to replace, unless asked.
    if (job.refusal.empty() && !overwrite && entryExists(job.target))
      job.refusal = job.target + " exists already (--overwrite replaces it)";
    jobs.push_back(job);
  }
  return jobs;
}

// The results this run has written: a later photograph's result never replaces one of them. A
// name counts once its result is written; a photograph that fails holds none.
class ResultsWritten {
 public:
  // Why target would replace a result of this run; empty when it would not.
  std::string clash(const std::string& target) const {
    const std::string spelled = spelledOnce(target);
    for (const Written& w : written_)
      if (w.spelled == spelled || sameFile(w.spelled, target))
        return "its result " + target + " would replace the result of " + w.photo;
    return std::string();
  }
  void add(const std::string& target, const std::string& photo) {
    written_.push_back({spelledOnce(target), photo});
  }

 private:
  struct Written {
    std::string spelled;  // the result's path, spelled once
    std::string photo;
  };
  std::vector<Written> written_;
};

}  // namespace

int main(int argc, char** argv) {
  int size = 3;
  float strength = 1.0f;
  bool mask = false;
  bool overwrite = false;
  std::string output;
  std::string plugin =
      executableFolder() + "/../ZorvellineQoshPlugin.plugin/Contents/MacOS/ZorvellineQoshPlugin";
  std::vector<std::string> photos;

  bool optionsEnded = false;
  std::vector<std::string> given;  // the options with a value seen so far
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Two values of one option contradict each other: neither is taken silently. (--plugin, the
    // host's own setting rather than the photographs', takes its last value.)
    auto value = [&](const char* option) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zvclean: %s needs a value\n", option);
        std::exit(2);
      }
      if (std::string(option) != "--plugin") {
        if (std::find(given.begin(), given.end(), option) != given.end()) {
          std::fprintf(stderr, "zvclean: %s is given more than once; give it once\n", option);
          std::exit(2);
        }
        given.push_back(option);
      }
      return argv[++i];
    };
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      photos.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--size") {
      const std::string v = value("--size");
      if (v == "coarse" || v == "1")
        size = 1;
      else if (v == "medium" || v == "2")
        size = 2;
      else if (v == "fine" || v == "3")
        size = 3;
      else {
        std::fprintf(stderr, "zvclean: unknown dirt size '%s' (coarse, medium, fine)\n", v.c_str());
        return 2;
      }
    } else if (arg == "--strength") {
      const std::string v = value("--strength");
      char* end = nullptr;
      strength = std::strtof(v.c_str(), &end);
      if (v.empty() || !end || *end || !StrengthInRange(strength)) {
        std::fprintf(stderr, "zvclean: strength must be a number from %g to %g, not '%s'\n",
                     kStrengthLowest, kStrengthHighest, v.c_str());
        return 2;
      }
    } else if (arg == "--mask") {
      mask = true;
    } else if (arg == "--overwrite") {
      overwrite = true;
    } else if (arg == "--output") {
      output = value("--output");
      if (output.empty()) {
        std::fprintf(stderr, "zvclean: --output needs a file or folder name\n");
        return 2;
      }
    } else if (arg == "--plugin") {
      plugin = value("--plugin");
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "zvclean: unknown option %s\n", arg.c_str());
      usage();
      return 2;
    }
  }
  if (photos.empty()) {
    usage();
    return 2;
  }

  // An output without an extension names a folder, made with the folders above it when missing;
  // an output file's folder is made the same way. Both are made before the results are planned,
  // so that a result is compared with the photographs as the file it will be.
  FoldersMadeForResults foldersMade;
  const bool outputIsFolder =
      !output.empty() && (isExistingFolder(output) || !PathNamesFile(output));
  if (!outputIsFolder && !output.empty() && photos.size() > 1) {
    std::fprintf(stderr, "zvclean: with several photographs --output must be a folder\n");
    return 2;
  }
  if (!output.empty()) {
    if (outputIsFolder && fs::exists(output) && !isExistingFolder(output)) {
      std::fprintf(stderr,
                   "zvclean: --output %s is a file without extension; name a folder, or a file "
                   "with an extension such as .png, .tif or .jpg\n",
                   output.c_str());
      return 2;
    }
    const std::string folder =
        outputIsFolder ? output : output.substr(0, output.size() - fileName(output).size());
    std::string reason;
    if (!folder.empty() && !foldersMade.make(folder, reason)) {
      std::fprintf(stderr, "zvclean: cannot make the folder %s: %s\n", folder.c_str(),
                   reason.c_str());
      return 1;
    }
  }

  // zvclean reads nothing from its standard input; an empty one keeps the plug-in's console
  // pause (after a folder it cannot make) from ever stopping a run.
  if (!std::freopen("/dev/null", "r", stdin)) std::fclose(stdin);

  void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "zvclean: cannot load the plug-in %s: %s\n", plugin.c_str(), dlerror());
    return 1;
  }
  Api api;
  api.create = reinterpret_cast<decltype(api.create)>(dlsym(library, "createInstance"));
  api.clear = reinterpret_cast<decltype(api.clear)>(dlsym(library, "clearInstance"));
  api.setJson = reinterpret_cast<decltype(api.setJson)>(dlsym(library, "setSettingsFromJson"));
  api.textError = reinterpret_cast<decltype(api.textError)>(dlsym(library, "getTextError"));
  api.fromFile = reinterpret_cast<decltype(api.fromFile)>(dlsym(library, "processImageFromFile"));
  if (!api.create || !api.clear || !api.setJson || !api.textError || !api.fromFile) {
    std::fprintf(stderr, "zvclean: %s does not export the C interface\n", plugin.c_str());
    dlclose(library);
    return 1;
  }

  removePartialFilesOnSignals();
  std::fflush(stdout);
  void* instance = api.create();
  if (!instance) {
    // The plug-in printed its reason (the device list or the model) on the standard output.
    std::fprintf(stderr, "zvclean: the plug-in %s could not start (its reason is above)\n",
                 plugin.c_str());
    dlclose(library);
    return 1;
  }
  if (mask) api.setJson(instance, "{\"Layer\":1}");

  int failures = 0;
  ResultsWritten written;
  for (const Job& job : planJobs(photos, output, outputIsFolder, overwrite)) {
    std::wstring photo, target;
    std::string refusal = job.refusal;
    if (refusal.empty()) refusal = written.clash(job.target);
    if (refusal.empty() &&
        (!utf8ToWide(job.photo, photo) || !utf8ToWide(job.defaultTarget ? "" : job.target, target)))
      refusal = "its path is not valid UTF-8";
    const std::string staged = overwrite ? std::string() : stagedPathFor(job.target, job.photo);
    if (refusal.empty() && !staged.empty()) {
      // The result's folder (Retouched/ for a default result) holds the staged file; it is
      // made as the plug-in makes it, and refused with the plug-in's words.
      std::string why;
      const size_t slash = job.target.find_last_of('/');
      const std::string folder = slash == std::string::npos ? "" : job.target.substr(0, slash);
      if (!folder.empty() && !foldersMade.make(folder, why))
        refusal = "Error creating output path " + folder + ": " + why;
      else if (!utf8ToWide(staged, target))
        refusal = "its path is not valid UTF-8";
    }
    // A result the plug-in writes under its own name: looked at once more just before.
    if (refusal.empty() && staged.empty() && !overwrite && entryExists(job.target))
      refusal = job.target + " exists already (--overwrite replaces it)";
    if (!refusal.empty()) {
      std::fprintf(stderr, "zvclean: %s was not cleaned: %s\n", job.photo.c_str(), refusal.c_str());
      ++failures;
      continue;
    }
    currentName = job.photo;
    shownPercent = 0.0f;
    expectPartialFilesFor(job.target, staged);
    int code = 0;
    {
      const QuietStandardOutput quiet;
      code = api.fromFile(instance, photo.c_str(), target.c_str(), size, mask, progressBar,
                          strength, 1.0f);
    }
    std::fputc('\n', stderr);
    // Success is what the plug-in reports: code 0 and no error text for this call.
    char text[4096];
    api.textError(instance, text, sizeof text);
    std::string reason = replacedIn(text, staged, job.target);
    if (code != 0 && code != KESTROBIN_OUTPUT_IS_FOLDER && reason.empty())
      reason = "the plug-in answered " + std::to_string(code);
    if (code == KESTROBIN_OUTPUT_IS_FOLDER)
      reason =
          "the plug-in takes " + job.target + " for a folder (a result name needs an extension)";
    if (reason.empty() && !staged.empty()) {
      std::string why;
      switch (placeWithoutReplacing(staged, job.target, why)) {
        case Placement::Placed:
          break;
        case Placement::Taken:
          reason = job.target +
                   " appeared while the photograph was cleaned; it is left as it is (--overwrite "
                   "replaces it)";
          break;
        case Placement::Failed:
          reason = "its result could not take the name " + job.target + " (" + why + ")";
          break;
      }
    }
    if (!staged.empty() && !reason.empty()) ::unlink(staged.c_str());
    expectPartialFilesFor(std::string(), std::string());
    if (reason.empty()) {
      written.add(job.target, job.photo);
      std::printf("%s -> %s\n", job.photo.c_str(), job.target.c_str());
    } else {
      std::fprintf(stderr, "zvclean: %s was not cleaned: %s\n", job.photo.c_str(), reason.c_str());
      ++failures;
    }
    std::fflush(stdout);
  }
  api.clear(instance);
  dlclose(library);
  return failures == 0 ? 0 : 1;
}
