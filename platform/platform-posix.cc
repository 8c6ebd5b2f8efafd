// POSIX: the bridge library through the dynamic linker by name, the standard
// streams, warnings on standard error, the monotonic clock and a mutex. The
// board lock is in board_lock-posix.cc.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_line.h"
#include "platform/load/bridge.h"
#include "platform/load/elf_machine.h"
#include "platform/load/library_search-posix.h"
#include "platform/load/loader_cache.h"
#include "platform/load/siusbxp.h"
#include "platform/platform.h"
#include "platform/tick.h"
#include "platform/whole-posix.h"

// What the build sets on every system (CMakeLists.txt): the board lock's
// ranges and the files read and written need 64-bit offsets, the clock a
// time_t past 2038 where the C library has one.
static_assert(sizeof(off_t) == 8, "64-bit file offsets (_FILE_OFFSET_BITS=64)");
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
static_assert(sizeof(time_t) == 8, "64-bit time (_TIME_BITS=64)");
#endif

namespace platform {
namespace {

std::optional<std::mutex> gLock;

// What the linker's cache says, where that explains the failure better than
// the linker's last error, which is from the last folder it tried: a
// library installed as name.N only, its link under the plain name missing,
// one this user cannot read, or one removed since the cache was made.
std::string FromLoaderCache(const loader_cache::Finding& found) {
  if (!found.plain.empty()) {
    if (access(found.plain.c_str(), R_OK) == 0) return {};
    const int error = errno;  // before anything that may set it again
    const std::string has = "; the loader's cache has " + found.plain;
    if (error == ENOENT) return has + ", which is gone: the cache is out of date";
    return has + ", which this user cannot read (" + std::strerror(error) + ")";
  }
  if (found.versioned.empty()) return {};
  return "; the loader's cache has " + found.versioned + " but no " + siusbxp::kFileName +
         ": the link is missing";
}

// Why the loader found no library it could load, where the reason is a
// library of another machine in its way: the first one in its order (the
// folders it is given, the entries of its cache, its default folders),
// unless one for this program's machine lies there too, whose failure is
// another one. Empty otherwise. The loader passes such a file over without
// a word, or says only "wrong ELF class".
std::string OfAnotherMachine(const loader_cache::Finding& cached) {
  const elf::Machine own = posix::ThisMachine();
  std::string first;
  for (const std::string& path : posix::LoaderCandidates(siusbxp::kFileName, cached)) {
    const std::optional<elf::Machine> machine = posix::MachineOfFile(path);
    if (!machine) continue;
    if (*machine == own) return {};
    if (first.empty()) first = elf::NotForThisProgram(path, *machine, own);
  }
  return first;
}

// The loader passes over a loop of symbolic links at the library's name as
// over no file at all ("No such file or directory"): the first one in the
// folders it searched, named, or nothing.
std::string LoopInTheWay() {
  const posix::LoaderFolders folders = posix::SearchedFolders();
  for (const std::vector<std::string>* list : {&folders.given, &folders.defaults}) {
    for (const std::string& folder : *list) {
      const std::string path = folder + "/" + siusbxp::kFileName;
      struct stat found {};
      if (stat(path.c_str(), &found) != 0 && errno == ELOOP) {
        return "; " + path + " is a loop of symbolic links";
      }
    }
  }
  return {};
}

// What the run says when the loader crashes on the library: the load's
// warning and its reason, whole before the loader runs, since the handler
// may only write it out.
constexpr std::string_view kCrashedBefore = "Unable to load ";
constexpr std::string_view kCrashedAfter =
    "!\ntessaroute: the library file is damaged or was changed while loading\n";
constexpr std::size_t kCrashedSize =
    kCrashedBefore.size() + sizeof siusbxp::kFileName - 1 + kCrashedAfter.size();
constexpr std::array<char, kCrashedSize> kCrashed = [] {
  std::array<char, kCrashedSize> text{};
  const std::string_view name = siusbxp::kFileName;
  auto at = std::copy(kCrashedBefore.begin(), kCrashedBefore.end(), text.begin());
  at = std::copy(name.begin(), name.end(), at);
  std::copy(kCrashedAfter.begin(), kCrashedAfter.end(), at);
  return text;
}();

// Where the library, and what it loaded, lie in memory: the segments of
// the objects that came with it, found once it has loaded. The handler
// only reads them.
struct Span {
  std::uintptr_t begin;
  std::uintptr_t end;
};
constexpr std::size_t kMaxSpans = 64;
std::array<Span, kMaxSpans> gLibrarySpans{};
volatile std::sig_atomic_t gLibrarySpanCount = 0;
// Set while the system's loader maps or starts the library.
volatile std::sig_atomic_t gLoading = 0;

struct sigaction gBusBefore {};
struct sigaction gSegvBefore {};

bool InLibrary(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (std::sig_atomic_t i = 0; i < gLibrarySpanCount; ++i) {
    const Span& span = gLibrarySpans[static_cast<std::size_t>(i)];
    if (at >= span.begin && at < span.end) return true;
  }
  return false;
}

// A fault while the loader maps or starts the library, or one that the
// library's own code or data meets later (a file cut short, or changed,
// while it is mapped: its pages are gone) leaves the process past saving:
// the run ends here as a failed load would, with only what is safe in a
// signal handler. Any other fault is the program's own: it is handed back
// to whoever handled it before, and comes again.
void LibraryFaulted(int signal, siginfo_t* info, void* /*context*/) {
  // Only a fault the system raised has an address (si_code above 0).
  if (gLoading != 0 || (info->si_code > 0 && InLibrary(info->si_addr))) {
    posix::Whole(kCrashed.size(), [](std::size_t done) {
      return write(STDERR_FILENO, kCrashed.data() + done, kCrashed.size() - done);
    });
    _exit(1);
  }
  sigaction(SIGBUS, &gBusBefore, nullptr);
  sigaction(SIGSEGV, &gSegvBefore, nullptr);
  // One sent by another process does not come again by itself.
  if (info->si_code <= 0) raise(signal);
}

void GuardLibrary() {
  struct sigaction faulted {};
  faulted.sa_sigaction = LibraryFaulted;
  sigemptyset(&faulted.sa_mask);
  faulted.sa_flags = SA_SIGINFO;
  sigaction(SIGBUS, &faulted, &gBusBefore);
  sigaction(SIGSEGV, &faulted, &gSegvBefore);
}

void UnguardLibrary() {
  sigaction(SIGBUS, &gBusBefore, nullptr);
  sigaction(SIGSEGV, &gSegvBefore, nullptr);
}

// The objects loaded before the library, by their load address.
std::vector<std::uintptr_t> LoadedObjects() {
  std::vector<std::uintptr_t> bases;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t /*size*/, void* data) {
        static_cast<std::vector<std::uintptr_t>*>(data)->push_back(info->dlpi_addr);
        return 0;
      },
      &bases);
  return bases;
}

// Keeps the segments of every object that was not loaded before.
void KeepLibrarySpans(const std::vector<std::uintptr_t>& before) {
  struct Walk {
    const std::vector<std::uintptr_t>* before;
    std::size_t count;
  } walk{&before, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t /*size*/, void* data) {
        auto* w = static_cast<Walk*>(data);
        if (std::find(w->before->begin(), w->before->end(), info->dlpi_addr) != w->before->end()) {
          return 0;
        }
        for (ElfW(Half) i = 0; i < info->dlpi_phnum && w->count < kMaxSpans; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
          gLibrarySpans[w->count++] = {begin, begin + segment.p_memsz};
        }
        return 0;
      },
      &walk);
  gLibrarySpanCount = static_cast<std::sig_atomic_t>(walk.count);
}

}  // namespace

namespace bridge {

void* OpenLibrary(std::string* why) {
  // Guarded from the start of the load for as long as the library is
  // mapped, which a library in use is until the run ends.
  const std::vector<std::uintptr_t> before = LoadedObjects();
  GuardLibrary();
  gLoading = 1;
  void* library = dlopen(siusbxp::kFileName, RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) {
    const bool started = StartFront(library, why);
    // With what a front library loaded in its start.
    KeepLibrarySpans(before);
    gLoading = 0;
    if (started) return library;
    CloseLibrary(library);
    return nullptr;
  }
  gLoading = 0;
  UnguardLibrary();
  const char* error = dlerror();
  *why = error != nullptr ? error : siusbxp::kFileName;
  const loader_cache::Finding cached =
      loader_cache::Find(posix::ReadLoaderCache(), siusbxp::kFileName);
  if (std::string other = OfAnotherMachine(cached); !other.empty()) {
    *why = std::move(other);
  } else {
    *why += LoopInTheWay();
    *why += FromLoaderCache(cached);
  }
  return nullptr;
}

AnyFunction FindOperation(void* library, const siusbxp::Operation& operation, std::string* why) {
  dlerror();  // a symbol whose value is null is told from a missing one by dlerror
  void* found = dlsym(library, operation.name);
  const char* error = dlerror();
  if (found != nullptr) return reinterpret_cast<AnyFunction>(found);
  *why = error != nullptr ? error
                          : std::string(siusbxp::kFileName) + ": " + operation.name + " is null";
  return nullptr;
}

AnyFunction FindNamed(void* library, const char* name) {
  return reinterpret_cast<AnyFunction>(dlsym(library, name));
}

void CloseLibrary(void* library) {
  gLoading = 1;  // its clean-up runs in the library
  dlclose(library);
  gLibrarySpanCount = 0;
  gLoading = 0;
  UnguardLibrary();
}

}  // namespace bridge

void PrepareStandardStreams() {
  // A reader that goes away (| head -1) makes writes fail with EPIPE instead
  // of ending the run by a signal: the board calls still happen.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file that reaches the size limit (ulimit -f), standard
  // output or the recorder's recording: its writes fail with EFBIG.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed standard stream gets /dev/null opened read-only in its place:
  // writes to it fail, and no file the run opens later takes its number.
  // Where there is no /dev/null (a bare container), the root folder opened
  // read-only does the same.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int standIn = open("/dev/null", O_RDONLY);
    if (standIn < 0) standIn = open("/", O_RDONLY | O_DIRECTORY);
    if (standIn >= 0 && standIn != fd) {
      dup2(standIn, fd);
      close(standIn);
    }
  }
}

bool OutputSharesErrorFile() {
  struct stat out {};
  struct stat err {};
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void ShowWarningBox(std::string_view text, std::string_view detail) {
  WriteShownLine(text);
  if (!detail.empty()) ShowNote(detail);
}

std::string_view ManualName() { return "man tessaroute"; }

void SleepMs(std::uint32_t milliseconds) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::uint32_t TickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return TickFromClock(static_cast<std::uint64_t>(now.tv_sec),
                       static_cast<std::uint64_t>(now.tv_nsec));
}

void LibraryLockCreate() { gLock.emplace(); }
void LibraryLockEnter() { gLock->lock(); }
void LibraryLockLeave() { gLock->unlock(); }
void LibraryLockDelete() { gLock.reset(); }

}  // namespace platform
