// POSIX: the real library by absolute path from LD_LIBRARY_PATH, the
// loader's configured folders (/etc/ld.so.conf) and its default folders,
// leaving out the recorder's own folder, told by device and inode.
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "record/host.h"
#include "record/line.h"

namespace record {
namespace {

constexpr const char kLibraryName[] = "libSiUSBXp.so";

struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool valid = false;
  bool operator==(const FileKey&) const = default;
};

FileKey KeyOf(const std::string& path) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0) return {};
  return {s.st_dev, s.st_ino, true};
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string Trimmed(std::string text) {
  if (const std::size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

// The folders ldconfig is configured with, as it reads them: one a line,
// and "include PATTERN" (relative to /etc).
void ConfiguredFolders(const std::string& file, int depth, std::vector<std::string>* folders) {
  std::ifstream in(file);
  for (std::string line; depth < 8 && std::getline(in, line);) {
    line = Trimmed(line);
    if (line.rfind("include", 0) == 0 && line.size() > 7 &&
        std::isspace(static_cast<unsigned char>(line[7]))) {
      std::string pattern = Trimmed(line.substr(8));
      if (!pattern.empty() && pattern[0] != '/') pattern.insert(0, "/etc/");
      glob_t found{};
      if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
          ConfiguredFolders(found.gl_pathv[i], depth + 1, folders);
        }
      }
      globfree(&found);
    } else if (!line.empty() && line[0] == '/') {
      folders->push_back(line.substr(0, line.find('=')));
    }
  }
}

// The folders the dynamic linker searches for the program's libraries, in
// its order: LD_LIBRARY_PATH and the program's run path, the configured
// folders (its cache), its default folders.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> first;
  std::vector<std::string> defaults;
  void* program = dlopen(nullptr, RTLD_LAZY);
  Dl_serinfo size{};
  if (program != nullptr && dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0) {
    std::vector<unsigned char> area(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(area.data());
    *info = size;
    if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const Dl_serpath& p = info->dls_serpath[i];
        ((p.dls_flags & LA_SER_DEFAULT) != 0 ? defaults : first).emplace_back(p.dls_name);
      }
    }
  }
  std::vector<std::string> folders = first;
  ConfiguredFolders("/etc/ld.so.conf", 0, &folders);
  folders.insert(folders.end(), defaults.begin(), defaults.end());
  return folders;
}

// Loads `path`; nullptr and *why when it cannot be, or is a recorder.
void* LoadAt(const std::string& path, std::string* why) {
  if (IsRecorderFile(path)) {
    *why = path + " is a recorder";
    return nullptr;
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    *why = error != nullptr ? error : path;
  }
  return library;
}

std::string OwnPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadRealLibrary), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return info.dli_fname;
}

}  // namespace

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

FileId OpenTraceFile(const std::string& path, std::string* why) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  *why = std::strerror(errno);
  return kNoFile;
}

bool AppendLine(FileId file, std::string_view line, std::string* why) {
  for (;;) {
    const ssize_t n = write(static_cast<int>(file), line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    *why = n < 0 ? std::strerror(errno) : "the line was cut short";
    return false;
  }
}

void* LoadRealLibrary(const std::string& explicitPath, std::string* where) {
  const std::string own = OwnPath();
  const FileKey ownFile = KeyOf(own);
  if (!explicitPath.empty()) {
    if (explicitPath[0] != '/') {
      *where = "TESSAROUTE_LIBRARY is not an absolute path: " + explicitPath;
      return nullptr;
    }
    if (ownFile.valid && KeyOf(explicitPath) == ownFile) {
      *where = "TESSAROUTE_LIBRARY names the recorder itself: " + explicitPath;
      return nullptr;
    }
    void* library = LoadAt(explicitPath, where);
    if (library != nullptr) *where = explicitPath;
    return library;
  }
  const FileKey ownFolder = KeyOf(FolderOf(own));
  std::string firstError;
  for (const std::string& folder : SearchFolders()) {
    // Absolute folders only: a relative one would depend on the working folder.
    if (folder.empty() || folder[0] != '/') continue;
    const FileKey key = KeyOf(folder);
    if (!key.valid || (ownFolder.valid && key == ownFolder)) continue;
    const std::string path = folder + "/" + kLibraryName;
    const FileKey file = KeyOf(path);
    if (!file.valid || file == ownFile) continue;
    // As the loader does: a file it cannot load (another machine's, say)
    // is passed over for the next folder's.
    std::string why;
    if (void* library = LoadAt(path, &why)) {
      *where = path;
      return library;
    }
    if (firstError.empty()) firstError = why;
  }
  *where = !firstError.empty() ? firstError
                               : std::string("no ") + kLibraryName +
                                     " in the loader's folders but the recorder's own";
  return nullptr;
}

void* FindRealOperation(void* library, const char* name, std::uint16_t /*ordinal*/) {
  return dlsym(library, name);
}

std::string CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  std::string words = "argc=" + std::to_string(args.size());
  for (std::size_t i = 1; i < args.size(); ++i) {
    words += " arg" + std::to_string(i) + "=" + Quoted(args[i]);
  }
  return words;
}

std::string SystemName() {
  utsname u{};
  if (uname(&u) != 0) return "posix";
  std::string name = std::string(u.sysname) + "-" + u.machine;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace record
