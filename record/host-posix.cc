// POSIX: the real library by absolute path where the dynamic linker would
// find it (platform/load/library_search-posix.h: LD_LIBRARY_PATH's folders,
// the entries of its cache, its default folders), leaving out the
// recorder's own folder, told by device and inode. Every file is opened
// without waiting and used only if it is a regular one.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/load/elf_machine.h"
#include "platform/load/library_search-posix.h"
#include "platform/load/siusbxp.h"
#include "platform/whole-posix.h"
#include "record/host.h"
#include "record/line.h"
#include "record/recorder.h"

namespace record {
namespace {

// Runs when the recorder is loaded, and only sets up its end: the exit
// status as exit() is given it. It is never unloaded (linked with -z
// nodelete), so the handler outlives a dlclose.
__attribute__((constructor)) void Loaded() {
  on_exit([](int status, void*) { Finish(status); }, nullptr);
}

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

std::string LoopAt(const std::string& path) { return path + " is a loop of symbolic links"; }

// Opens `path` for reading without waiting (a FIFO has no writer to wait
// for), and keeps it only if it is a regular file; -1 and *why otherwise. A
// device is not even opened (opening some does something); what takes the
// name's place before the open is told by the descriptor.
int OpenRegular(const std::string& path, std::string* why) {
  struct stat before {};
  if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    *why = path + " is not a regular file";
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ELOOP ? LoopAt(path) : path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat s {};
  if (fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) return fd;
  close(fd);
  *why = path + " is not a regular file";
  return -1;
}

// While the system's loader maps or starts a candidate: the line the
// recording is to end with if it crashes, and where it goes. Only the
// handler reads them.
FileId gCrashRecording = kNoFile;
const char* gCrashLine = nullptr;
std::size_t gCrashLength = 0;
struct sigaction gBusBefore {};
struct sigaction gSegvBefore {};

// The loader crashed on the file: the recording's last line says so, and
// the crash is left to whoever handled it before (the program ends the run
// with the load's warning), by handing the signal back and returning to
// the fault, which comes again. Only what is safe in a signal handler.
void LoaderCrashed(int /*signal*/) {
  if (gCrashRecording != kNoFile) {
    platform::posix::Whole(gCrashLength, [](std::size_t done) {
      return write(static_cast<int>(gCrashRecording), gCrashLine + done, gCrashLength - done);
    });
  }
  gCrashRecording = kNoFile;
  sigaction(SIGBUS, &gBusBefore, nullptr);
  sigaction(SIGSEGV, &gSegvBefore, nullptr);
}

// dlopen, with LoaderCrashed handling SIGBUS and SIGSEGV meanwhile.
void* GuardedOpen(const std::string& path, FileId recording, std::string_view crashLine) {
  gCrashRecording = recording;
  gCrashLine = crashLine.data();
  gCrashLength = crashLine.size();
  struct sigaction crashed {};
  crashed.sa_handler = LoaderCrashed;
  sigemptyset(&crashed.sa_mask);
  sigaction(SIGBUS, &crashed, &gBusBefore);
  sigaction(SIGSEGV, &crashed, &gSegvBefore);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  sigaction(SIGBUS, &gBusBefore, nullptr);
  sigaction(SIGSEGV, &gSegvBefore, nullptr);
  gCrashRecording = kNoFile;
  return library;
}

// Loads `path`; nullptr and *why when it is no regular file, is a recorder,
// or cannot be loaded. The file dlopen opens is the one looked at here
// unless it is swapped in between, which only a user who may write its
// folder can do, and who could put any library there anyway.
void* LoadAt(const std::string& path, std::string* why, FileId recording,
             std::string_view crashLine) {
  const int candidate = OpenRegular(path, why);
  if (candidate < 0) return nullptr;
  // One of another machine the loader would refuse, saying at most "wrong
  // ELF class": it is named as what it is.
  const std::optional<platform::elf::Machine> machine =
      platform::posix::MachineOfDescriptor(candidate);
  const platform::elf::Machine own = platform::posix::ThisMachine();
  const bool recorder = IsRecorder(candidate);
  close(candidate);
  if (machine && *machine != own) {
    *why = platform::elf::NotForThisProgram(path, *machine, own);
    return nullptr;
  }
  if (recorder) {
    *why = path + " is a recorder";
    return nullptr;
  }
  dlerror();
  void* library = GuardedOpen(path, recording, crashLine);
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

FileId OpenRecordingFile(const std::string& path, std::string* why) {
  // A device is not even opened (opening some does something); what takes
  // the name's place before the open is told by the descriptor.
  struct stat s {};
  if (stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
    *why = "not a regular file";
    return kNoFile;
  }
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = std::strerror(errno);
    return kNoFile;
  }
  if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    close(fd);
    *why = "not a regular file";
    return kNoFile;
  }
  return fd;
}

bool AppendLine(FileId file, std::string_view line, std::string* why) {
  // A line cut short (at the file size limit, on a full disk) is carried on
  // with, to learn why from the write that then fails.
  std::size_t done = 0;
  for (;;) {
    const ssize_t n = write(static_cast<int>(file), line.data() + done, line.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    if (done == line.size()) return true;
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    *why = n < 0 ? std::strerror(errno) : "the line was cut short";
    return false;
  }
}

std::size_t ReadPiece(FileId file, std::span<char> into) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(file), into.data(), into.size());
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

void* LoadRealLibrary(const std::string& explicitPath, std::string* where, FileId recording,
                      std::string_view crashLine) {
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
    void* library = LoadAt(explicitPath, where, recording, crashLine);
    if (library != nullptr) *where = explicitPath;
    return library;
  }
  const FileKey ownFolder = KeyOf(FolderOf(own));
  const platform::loader_cache::Finding cached =
      platform::loader_cache::Find(platform::posix::ReadLoaderCache(), siusbxp::kFileName);
  std::string firstError;
  for (const std::string& path : platform::posix::LoaderCandidates(siusbxp::kFileName, cached)) {
    // Absolute paths only: a relative one would depend on the working folder.
    if (path[0] != '/') continue;
    const FileKey key = KeyOf(FolderOf(path));
    if (!key.valid || (ownFolder.valid && key == ownFolder)) continue;
    const FileKey file = KeyOf(path);
    // The loader passes over a loop of symbolic links as over no file at
    // all, but it is what a user must hear of.
    if (!file.valid && errno == ELOOP && firstError.empty()) firstError = LoopAt(path);
    if (!file.valid || file == ownFile) continue;
    // As the loader does: a file it cannot load (another machine's, say)
    // is passed over for the next folder's.
    std::string why;
    if (void* library = LoadAt(path, &why, recording, crashLine)) {
      *where = path;
      return library;
    }
    if (firstError.empty()) firstError = why;
  }
  *where = !firstError.empty() ? firstError
                               : std::string("no ") + siusbxp::kFileName +
                                     " in the loader's folders but the recorder's own";
  return nullptr;
}

void* FindRealOperation(void* library, const siusbxp::Operation& operation, std::string* why) {
  dlerror();
  void* found = dlsym(library, operation.name);
  const char* error = dlerror();
  if (found == nullptr && error != nullptr) *why = error;
  return found;
}

void FreeRealLibrary(void* library) { dlclose(library); }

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
