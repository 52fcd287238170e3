// zvclean: cleans photographs from the command line through the plug-in's C interface.
//
//   zvclean [--size coarse|medium|fine] [--strength S] [--mask] [--output PATH]
//           [--plugin PATH] PHOTO...
//
// The plug-in bundle is loaded with dlopen, as any host of its C interface does; by default the
// one built beside this tool (../ZorvellineQoshPlugin.plugin). Each photograph is written, unless
// --output names the file (one photograph) or a folder, as <its folder>/Retouched/<name>_retouched
// <.extension>, with its colour profile and metadata, upright.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "plugin/Kestrobin.h"

namespace {

struct Api {
  decltype(&createInstance) create = nullptr;
  decltype(&clearInstance) clear = nullptr;
  decltype(&setSettingsFromJson) setJson = nullptr;
  decltype(&getTextError) textError = nullptr;
  decltype(&processImageFromFile) fromFile = nullptr;
};

std::string currentName;

// Progress of the model run in percent (the call adds 99 and 100 at its end).
void progressBar(void*, float percent) {
  if (percent < 0.0f) percent = 0.0f;
  if (percent > 100.0f) percent = 100.0f;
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

bool isFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Modification time of a file, 0 when it does not exist.
time_t modified(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

// Where the plug-in writes a photograph when no output is given.
std::string defaultOutput(const std::string& input) {
  const size_t slash = input.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : input.substr(0, slash);
  const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  return folder + "/Retouched/" + base + "_retouched" + extension;
}

// The C interface narrows paths character by character: only plain ASCII survives.
bool asciiOnly(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void usage() {
  std::fprintf(
      stderr,
      "usage: zvclean [--size coarse|medium|fine] [--strength S] [--mask] [--output PATH]\n"
      "               [--plugin PATH] PHOTO...\n"
      "  --size      dirt size to remove (default fine)\n"
      "  --strength  strength of the correction, 0 to 1 (default 1)\n"
      "  --mask      with formats that have alpha: the retouched pixels as the alpha\n"
      "  --output    output file (one photograph) or folder; default: Retouched/ beside each\n"
      "  --plugin    the plug-in's shared object (default: the bundle built beside zvclean)\n");
}

}  // namespace

int main(int argc, char** argv) {
  int size = 3;
  float strength = 1.0f;
  bool mask = false;
  std::string output;
  std::string plugin =
      executableFolder() + "/../ZorvellineQoshPlugin.plugin/Contents/MacOS/ZorvellineQoshPlugin";
  std::vector<std::string> photos;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* option) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zvclean: %s needs a value\n", option);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--size") {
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
      if (!end || *end || !(strength >= 0.0f && strength <= 100.0f)) {
        std::fprintf(stderr, "zvclean: strength must be a number from 0 to 1\n");
        return 2;
      }
    } else if (arg == "--mask") {
      mask = true;
    } else if (arg == "--output") {
      output = value("--output");
    } else if (arg == "--plugin") {
      plugin = value("--plugin");
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "zvclean: unknown option %s\n", arg.c_str());
      usage();
      return 2;
    } else {
      photos.push_back(arg);
    }
  }
  if (photos.empty()) {
    usage();
    return 2;
  }
  // An output without an extension names a folder: make it, as the plug-in would.
  if (!output.empty() && !isFolder(output)) {
    const size_t slash = output.find_last_of('/');
    const std::string last = slash == std::string::npos ? output : output.substr(slash + 1);
    if (last.find('.') == std::string::npos) ::mkdir(output.c_str(), 0777);
  }
  if (!output.empty() && photos.size() > 1 && !isFolder(output)) {
    std::fprintf(stderr, "zvclean: with several photographs --output must be an existing folder\n");
    return 2;
  }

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

  void* instance = api.create();
  if (!instance) {
    std::fprintf(stderr, "zvclean: the plug-in could not start (no OpenCL device or no model)\n");
    dlclose(library);
    return 1;
  }
  if (mask) api.setJson(instance, "{\"Layer\":1}");

  int failures = 0;
  for (const std::string& photo : photos) {
    std::string target = output.empty() ? defaultOutput(photo) : output;
    if (!output.empty() && isFolder(output)) {
      const size_t slash = photo.find_last_of('/');
      target = output + "/" + (slash == std::string::npos ? photo : photo.substr(slash + 1));
    }
    if (!asciiOnly(photo) || !asciiOnly(target)) {
      std::fprintf(stderr, "zvclean: %s: only plain ASCII paths can be handed to the plug-in\n",
                   photo.c_str());
      ++failures;
      continue;
    }
    currentName = photo;
    const time_t before = modified(target);
    const time_t start = std::time(nullptr);
    api.fromFile(instance, widen(photo).c_str(), widen(output.empty() ? "" : target).c_str(), size,
                 mask, progressBar, strength, 1.0f);
    std::fputc('\n', stderr);
    const time_t after = modified(target);
    if (after != 0 && (after != before || after >= start)) {
      std::printf("%s -> %s\n", photo.c_str(), target.c_str());
    } else {
      char reason[1024];
      api.textError(instance, reason, sizeof reason);
      std::fprintf(stderr, "zvclean: %s was not cleaned%s%s\n", photo.c_str(),
                   reason[0] ? ": " : "", reason);
      ++failures;
    }
  }
  api.clear(instance);
  dlclose(library);
  return failures == 0 ? 0 : 1;
}
