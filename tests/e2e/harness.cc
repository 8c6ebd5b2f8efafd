//   tessaroute_e2e --program=PATH [--wrapper=WORD ...] [--windows] [--plain-runtime]
//                  [--sysroot=PATH]
//                  [--library-name=libSiUSBXp.so] --sim=PATH [--recorder=PATH]
//                  [--lacking-sim=PATH] [--other-sim=PATH] [--needs-absent-sim=PATH]
//                  [--no-device-library=PATH] [--faulting-library=PATH]
//                  [--wall-clock-step=PATH] [--lock-fault=PATH]
//                  [--wine-prefix-script=PATH] [--wine-prefix-pool=N] [--system-folder=PATH]
//                  [--cases=NAME,...] [--session=FILE [--run=N]]
//
// The flags fill Config (harness.h), group by group. --wrapper words come
// before the program on its command line (wine, a memory checker);
// --windows says the program is a Windows one: it sees paths as Z:\... and
// ends its lines with CR LF; --plain-runtime says it has no sanitizer
// runtime; --sysroot says the wrapper is an emulator of the program's
// machine with that system root (qemu-user -L). --lacking-sim is the
// simulator without its receive-queue check, --other-sim (Windows) one of
// the other bitness, --needs-absent-sim (Windows) one that needs a DLL no
// system has, --faulting-library (POSIX) one whose own start faults with
// SIGSEGV. --wall-clock-step gives the library that steps the wall clock
// in the runs that ask for it, --lock-fault the one whose record-lock calls
// misbehave. --wine-prefix-script and --no-device-library let Windows cases
// put libraries in the system folder of a copy of $WINEPREFIX; without them
// those cases are skipped. --cases makes only the cases of the table with
// those names.
#include "tests/e2e/harness.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

namespace e2e {
namespace {

Config gConfig;

bool Inherited(const std::string& var) {
  // Nor does Wine look for DLLs in folders of the user's.
  for (const char* drop : {"LD_LIBRARY_PATH=", "TRSIM_", "TESSAROUTE_",
                           "DISPLAY=", "WAYLAND_DISPLAY=", "WINEDLLPATH="}) {
    if (var.rfind(drop, 0) == 0) return false;
  }
  return true;
}

// Writes a file of /proc whole; false when it cannot.
bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// A mount namespace of this process's own, as root or, where the system
// lets other users have one, in a user namespace that keeps our ids.
bool OwnMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  return WriteProcFile("/proc/self/setgroups", "deny") &&
         WriteProcFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         WriteProcFile("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

}  // namespace

bool PrivateBoardLockFolder() {
  static const bool kPrivate = [] {
    return OwnMountNamespace() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/run/lock", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=1m") == 0;
  }();
  return kPrivate;
}

const Config& config() { return gConfig; }

namespace {

// A folder of this mount namespace's own (a tmpfs on /mnt), for what it
// puts over the machine's folders; empty where it has none.
const fs::path& NamespaceFolder() {
  static const fs::path kFolder = [] {
    if (!PrivateBoardLockFolder() ||
        mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=4m") != 0) {
      return fs::path();
    }
    return fs::path("/mnt");
  }();
  return kFolder;
}

}  // namespace

bool KeepTmpReachable() {
  static const bool kKept = [] {
    // The machine's /tmp, bound under /mnt (on a folder of this mount
    // namespace's own), and the paths the runs use told by way of it.
    constexpr std::string_view kTmp = "/tmp/";
    const std::string kReached = "/mnt/tmp/";
    std::vector<std::string*> paths = {
        &gConfig.program.path,          &gConfig.libraries.sim,
        &gConfig.libraries.recorder,    &gConfig.preloads.wallClockStep,
        &gConfig.preloads.lockFault,    &gConfig.libraries.noDevice,
        &gConfig.libraries.lacking,     &gConfig.libraries.otherBitness,
        &gConfig.libraries.needsAbsent, &gConfig.libraries.faulting,
        &gConfig.wine.prefixScript,     &gConfig.session};
    for (std::string& word : gConfig.program.wrapper) paths.push_back(&word);
    const auto under = [&](const std::string* p) { return p->starts_with(kTmp); };
    if (std::none_of(paths.begin(), paths.end(), under)) return true;
    if (NamespaceFolder().empty() || mkdir("/mnt/tmp", 0755) != 0 ||
        mount("/tmp", "/mnt/tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return false;
    }
    for (std::string* p : paths) {
      if (under(p)) p->replace(0, kTmp.size(), kReached);
    }
    return true;
  }();
  return kKept;
}

namespace {

bool NeedsPrefix(const Layout& layout) {
  return layout.library == Place::kSystemFolder || layout.noDeviceInSystemFolder ||
         layout.ownPrefix;
}

std::vector<std::string> ThisEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// Runs tests/wine_prefix.sh; its output goes to files in `scratch`.
bool PrefixScript(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<std::string> argv = {"sh", gConfig.wine.prefixScript};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, ThisEnvironment(), scratch.string(), scratch.string(), 120).status == 0;
}

// Whether a Windows program is a 32-bit x86 one, by its PE header's machine.
bool Is32Bit(const std::string& program) {
  std::ifstream in(program, std::ios::binary);
  const auto read32 = [&](std::streamoff at, int bytes) {
    std::uint32_t value = 0;
    in.seekg(at);
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(in.get() & 0xFF) << (8 * i);
    return value;
  };
  const std::uint32_t header = read32(0x3C, 4);
  return in && read32(static_cast<std::streamoff>(header) + 4, 2) == 0x14C;
}

// The machines whose programs the tests run natively or under an emulator:
// what a reason calls each, the machine of its bitness and the one of the
// other bitness whose libraries the cases plant, and the flags the
// loader's cache marks a library of it with (glibc's FLAG_ELF_LIBC6 and the
// machine's own), without which its loader passes the entry over.
struct TestMachine {
  std::uint8_t bits;
  std::uint16_t number;  // e_machine
  const char* name;
  std::uint16_t otherMachine;
  std::uint16_t otherBits;
  std::uint32_t cacheFlags;
};
constexpr TestMachine kMachines[] = {
    {64, 62, "x86-64", 183, 3, 0x0303},
    {32, 3, "32-bit x86", 40, 62, 0x0003},
    {64, 183, "AArch64", 62, 40, 0x0a03},
    {32, 40, "32-bit ARM", 3, 183, 0x0903},
};

const TestMachine* MachineNumbered(std::uint16_t number) {
  for (const TestMachine& machine : kMachines) {
    if (machine.number == number) return &machine;
  }
  return nullptr;
}

// A POSIX program's machine, by its ELF header; null for one of no machine
// the tests know.
const TestMachine* ProgramMachine() {
  static const TestMachine* const kFound = [] {
    std::ifstream in(gConfig.program.path, std::ios::binary);
    unsigned char header[20] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const TestMachine* machine =
        MachineNumbered(static_cast<std::uint16_t>(header[18] | header[19] << 8));
    const bool elf = in && header[0] == 0x7F && header[1] == 'E' && header[5] == 1;
    return elf && machine != nullptr && header[4] == (machine->bits == 32 ? 1 : 2) ? machine
                                                                                   : nullptr;
  }();
  return kFound;
}

// Where the prefix keeps the program's own system DLLs: a 32-bit program in
// a 64-bit prefix has syswow64.
fs::path SystemFolder(const fs::path& prefix) {
  const fs::path windows = prefix / "drive_c" / "windows";
  if (Is32Bit(gConfig.program.path) && fs::exists(windows / "syswow64"))
    return windows / "syswow64";
  return windows / "system32";
}

// The copy of $WINEPREFIX of the pool that the running case uses, made by
// the first case that needs it; empty: the prefix itself.
fs::path PooledPrefix() {
  const char* base = getenv("WINEPREFIX");
  const unsigned long pool = std::strtoul(gConfig.wine.prefixPool.c_str(), nullptr, 10);
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (base == nullptr || pool <= 1 || gConfig.wine.prefixScript.empty() || test == nullptr)
    return {};
  const std::size_t which = std::hash<std::string>{}(test->name()) % pool;
  const fs::path copy = std::string(base) + ".pool" + std::to_string(which);
  // Cases of other processes make it too: one at a time.
  const int lock = open((copy.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) return {};
  std::error_code error;
  // Its server, which ends a while after its last program, is started again
  // where it has ended since.
  const bool made = (fs::exists(copy / "system.reg", error) ||
                     PrefixScript({"copy", base, copy.string()}, copy.parent_path())) &&
                    PrefixScript({"serve", copy.string()}, copy.parent_path());
  close(lock);
  return made ? copy : fs::path();
}

}  // namespace

namespace {

// The folder of a Place::kOnPath layout.
fs::path PathFolder(const Scratch& scratch) { return scratch.root / "on-path"; }

}  // namespace

std::string LayoutNotHere(const Layout& layout) {
  if (layout.library == Place::kOnPath)
    return gConfig.program.windows ? "" : "a Windows case: PATH";
  if (!NeedsPrefix(layout)) return "";
  const bool possible = gConfig.program.windows && !gConfig.wine.prefixScript.empty() &&
                        (!layout.noDeviceInSystemFolder || !gConfig.libraries.noDevice.empty());
  return possible ? "" : "a Windows case, in a copy of a Wine prefix";
}

bool LayoutPossible(const Layout& layout) {
  return LayoutNotHere(layout).empty() && (!NeedsPrefix(layout) || getenv("WINEPREFIX") != nullptr);
}

namespace {

struct Listing {
  const char* pattern;
  bool (*here)();
};

std::vector<Listing>& Listings() {
  static std::vector<Listing> listings;
  return listings;
}

// The flag's filter with the tests that this suite cannot run taken out.
std::string WithoutTheUnlisted(std::string filter) {
  for (const Listing& listing : Listings()) {
    if (listing.here()) continue;
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    filter += listing.pattern;
  }
  return filter;
}

}  // namespace

bool ListOnlyWhere(const char* pattern, bool (*here)()) {
  Listings().push_back({pattern, here});
  return true;
}

namespace {

// Scratch folders are made under this name in the framework's temporary
// folder, each locked (flock) by the process that made it for as long as
// that lives.
constexpr std::string_view kScratchName = "tessaroute-scratch.";
// Their locks, by folder.
std::map<std::string, int>& ScratchLocks() {
  static std::map<std::string, int> locks;
  return locks;
}

// Clears what test runs stopped midway left in `folder`: scratch folders of
// this user's whose lock is free, unchanged for a while (their maker locks
// one the moment it is made), with their Wine prefixes' servers.
void ClearLeftScratches(const fs::path& folder) {
  constexpr std::time_t kSettledSeconds = 10;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path left = it->path();
    if (!left.filename().string().starts_with(kScratchName)) continue;
    const int fd = open(left.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat made {};
    if (fstat(fd, &made) == 0 && made.st_uid == geteuid() &&
        std::time(nullptr) - made.st_ctime > kSettledSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (!gConfig.wine.prefixScript.empty() && fs::exists(left / "prefix", error)) {
        PrefixScript({"stop", (left / "prefix").string()}, left);
      }
      fs::remove_all(left, error);
    }
    close(fd);
  }
}

}  // namespace

Scratch MakeScratch(const Layout& layout) {
  static const bool kCleared = (ClearLeftScratches(::testing::TempDir()), true);
  (void)kCleared;
  std::string pattern = (fs::path(::testing::TempDir()) / kScratchName).string() + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  const int lock = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    fs::remove(pattern);
    return {};
  }
  ScratchLocks()[pattern] = lock;
  Scratch s{pattern, fs::path(pattern) / "bin", fs::path(pattern) / "work"};
  fs::create_directories(s.bin);
  fs::create_directories(s.work);
  fs::copy_file(gConfig.program.path, s.bin / fs::path(gConfig.program.path).filename());
  const fs::path simName = fs::path(gConfig.libraries.sim).filename();
  if (NeedsPrefix(layout)) {
    // The files the prefix's copy adds are its own: the prefix given stays as it was.
    const fs::path prefix = s.root / "prefix";
    // With a server that stays while the runs come and go (and a little
    // after, should this process be stopped before RemoveScratch).
    const bool made = PrefixScript({"copy", getenv("WINEPREFIX"), prefix.string()}, s.root);
    s.prefix = prefix;
    if (!made || !PrefixScript({"serve", prefix.string()}, s.root)) {
      RemoveScratch(s);
      return {};
    }
  } else if (gConfig.program.windows) {
    s.pooled = PooledPrefix();
  }
  // With the recorder in front, the real library lies where the recorder
  // looks for it: the folder above its own (Windows), or real/ on the
  // loader's path.
  const fs::path besideProgram = RealFolder(s);
  if (!gConfig.libraries.recorder.empty()) {
    fs::copy_file(gConfig.libraries.recorder, s.bin / simName);
    fs::create_directories(besideProgram);
  }
  switch (layout.library) {
    case Place::kBesideProgram:
      fs::copy_file(gConfig.libraries.sim, besideProgram / simName);
      break;
    case Place::kWorkingFolder: fs::copy_file(gConfig.libraries.sim, s.work / simName); break;
    case Place::kSystemFolder:
      fs::copy_file(gConfig.libraries.sim, SystemFolder(s.prefix) / simName);
      break;
    case Place::kOnPath:
      fs::create_directories(PathFolder(s));
      fs::copy_file(gConfig.libraries.sim, PathFolder(s) / simName);
      break;
  }
  if (layout.noDeviceInSystemFolder) {
    fs::copy_file(gConfig.libraries.noDevice, SystemFolder(s.prefix) / simName);
  }
  if (!layout.copy.empty()) {
    const fs::path& folder = layout.copyPlace == Place::kBesideProgram ? s.bin : s.work;
    fs::copy_file(gConfig.libraries.sim, folder / layout.copy);
  }
  return s;
}

fs::path Recording(const Scratch& scratch) { return scratch.root / "recording"; }

fs::path RealFolder(const Scratch& scratch) {
  if (gConfig.libraries.recorder.empty()) return scratch.bin;
  return gConfig.program.windows ? scratch.root : scratch.root / "real";
}

void RemoveScratch(const Scratch& scratch) {
  if (!scratch.prefix.empty()) PrefixScript({"stop", scratch.prefix.string()}, scratch.root);
  fs::remove_all(scratch.root);
  if (const auto lock = ScratchLocks().find(scratch.root.string()); lock != ScratchLocks().end()) {
    close(lock->second);
    ScratchLocks().erase(lock);
  }
}

std::vector<std::string> ChildEnvironment(const Scratch& scratch, const fs::path& trace,
                                          const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  const fs::path& prefix = scratch.prefix.empty() ? scratch.pooled : scratch.prefix;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('=') + 1);
    const bool replaced =
        (!prefix.empty() && name == "WINEPREFIX=") ||
        std::any_of(settings.begin(), settings.end(),
                    [&](const std::string& setting) { return setting.rfind(name, 0) == 0; });
    if (Inherited(var) && !replaced) env.push_back(var);
  }
  if (!prefix.empty()) env.push_back("WINEPREFIX=" + prefix.string());
  std::string libraryPath = scratch.bin.string();
  if (!gConfig.libraries.recorder.empty()) {
    libraryPath += ":" + (scratch.root / "real").string();
    const bool given = std::any_of(settings.begin(), settings.end(), [](const std::string& s) {
      return s.rfind("TESSAROUTE_TRACE=", 0) == 0;
    });
    if (!given) env.push_back("TESSAROUTE_TRACE=" + ChildPath(Recording(scratch)));
  }
  if (!gConfig.program.windows) env.push_back("LD_LIBRARY_PATH=" + libraryPath);
  // Wine adds WINEPATH to the PATH its programs see.
  if (gConfig.program.windows && fs::exists(PathFolder(scratch))) {
    env.push_back("WINEPATH=" + ChildPath(PathFolder(scratch)));
  }
  if (gConfig.program.windows && getenv("WINEDEBUG") == nullptr) env.push_back("WINEDEBUG=-all");
  env.push_back("TRSIM_TRACE=" + ChildPath(trace));
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

std::vector<std::string> ChildArgv(const Scratch& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> argv = gConfig.program.wrapper;
  argv.push_back((scratch.bin / fs::path(gConfig.program.path).filename()).string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string ChildPath(const fs::path& path) {
  return gConfig.program.windows ? "Z:" + path.string() : path.string();
}

Process StartFileLocker(const Scratch& scratch, const fs::path& file) {
  std::vector<std::string> argv = gConfig.program.wrapper;
  argv.push_back(
      (fs::path(gConfig.program.path).parent_path() / "tessaroute-meddler.exe").string());
  argv.insert(argv.end(), {"lock-file", "0", "60", ChildPath(file)});
  const fs::path out = scratch.root / ("locker-" + file.filename().string());
  fs::create_directories(out);
  Process locker = StartProcess(argv, ChildEnvironment(scratch, out / "trace", {}),
                                scratch.work.string(), out.string());
  const fs::path ready = file.string() + ".ready";
  for (int i = 0; i < 6000 && !fs::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fs::exists(ready)) return locker;
  kill(locker.pid, SIGKILL);
  WaitProcess(locker, 120);
  return Process{};
}

std::string Normalised(std::string text) {
  if (!gConfig.program.windows) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool FileHas(const fs::path& file, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return all.find(text) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Shown(const std::string& terminal) {
  std::string text;
  for (std::size_t i = 0; i < terminal.size(); ++i) {
    if (terminal.compare(i, 2, "\x1b[") != 0) {
      text += terminal[i];
      continue;
    }
    // ESC [, parameters and intermediates, then one final byte.
    for (i += 2; i < terminal.size() && (terminal[i] < 0x40 || terminal[i] > 0x7E); ++i) {
    }
  }
  return text;
}

std::size_t ConsoleDraws(const std::string& terminal) {
  std::size_t draws = 0;
  for (std::size_t at = terminal.find("\x1b[?25l"); at != std::string::npos;
       at = terminal.find("\x1b[?25l", at + 1)) {
    ++draws;
  }
  return draws;
}

std::string Worded(std::string warning) {
  if (const auto at = warning.find("{library}"); at != std::string::npos) {
    warning.replace(at, 9, gConfig.libraries.name);
  }
  return warning;
}

bool LineMatches(const std::string& expected, const std::string& line) {
  constexpr std::string_view kAny = "{...}";
  const std::size_t at = expected.find(kAny);
  if (at == std::string::npos) return expected == line;
  const std::string_view head = std::string_view(expected).substr(0, at);
  const std::string_view tail = std::string_view(expected).substr(at + kAny.size());
  return line.size() >= head.size() + tail.size() && line.starts_with(head) && line.ends_with(tail);
}

namespace {

// LD_PRELOAD of `library`, which needs no sanitizer runtime before it.
void Preload(std::vector<std::string>* env, const std::string& library) {
  env->push_back("LD_PRELOAD=" + fs::absolute(library).string());
  // A sanitizer runtime wants to be the first library loaded; this one does
  // not need it to be.
  std::string sanitizer = "ASAN_OPTIONS=";
  for (auto it = env->begin(); it != env->end(); ++it) {
    if (it->rfind(sanitizer, 0) != 0) continue;
    sanitizer = *it + ":";
    env->erase(it);
    break;
  }
  sanitizer += "verify_asan_link_order=0";
  env->push_back(sanitizer);
}

}  // namespace

bool WithSteppingWallClock(std::vector<std::string>* env) {
  if (gConfig.preloads.wallClockStep.empty()) return false;
  Preload(env, gConfig.preloads.wallClockStep);
  return true;
}

bool WithLockFaults(std::vector<std::string>* env, const std::vector<std::string>& settings) {
  if (gConfig.preloads.lockFault.empty()) return false;
  Preload(env, gConfig.preloads.lockFault);
  env->insert(env->end(), settings.begin(), settings.end());
  return true;
}

namespace {

// The header of an ELF shared object for `machine`, of `bits`, in a file as
// long as the dynamic linker reads first: enough for it to tell the machine
// from its own.
void WriteElfHeader(const fs::path& path, std::uint16_t machine, std::uint8_t bits) {
  std::vector<unsigned char> header(1024, 0);
  const unsigned char elfClass = bits == 32 ? 1 : 2;
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', elfClass, 1 /* LSB */, 1};
  std::copy(std::begin(ident), std::end(ident), header.begin());
  header[16] = 3;  // ET_DYN
  header[18] = static_cast<unsigned char>(machine & 0xFF);
  header[19] = static_cast<unsigned char>(machine >> 8);
  header[20] = 1;  // EV_CURRENT
  // e_ehsize and e_phentsize, where each class has them.
  const std::size_t sizes = bits == 32 ? 40 : 52;
  header[sizes] = bits == 32 ? 52 : 64;
  header[sizes + 2] = bits == 32 ? 32 : 56;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(header.data(), 1, header.size(), out);
  std::fclose(out);
}

// A library for another machine than the program's: of its bitness, or of
// the other one.
void WriteOtherMachine(const fs::path& path, bool otherBits) {
  const TestMachine* own = ProgramMachine();
  const TestMachine* other = MachineNumbered(otherBits ? own->otherBits : own->otherMachine);
  WriteElfHeader(path, other->number, other->bits);
}

// The system folder of the other bitness in the scratch's Wine prefix.
fs::path OtherSystemFolder(const Scratch& scratch) {
  const fs::path windows = scratch.prefix / "drive_c" / "windows";
  return SystemFolder(scratch.prefix) == windows / "syswow64" ? windows / "system32"
                                                              : windows / "syswow64";
}

// The versioned copy's cache: ldconfig's own, over the system's in this
// process's mount namespace (which every run inherits) for one run.
fs::path CacheOf(const Scratch& scratch) { return scratch.root / "ld.so.cache"; }

std::string Shell(const std::string& command) {
  return std::system(command.c_str()) == 0 ? "" : "failed: " + command;
}

constexpr const char* kLdconfig = "/sbin/ldconfig";

// The lines a command prints on standard output.
std::vector<std::string> OutputLines(const std::string& command) {
  std::vector<std::string> lines;
  std::FILE* out = popen((command + " 2>/dev/null").c_str(), "r");
  if (out == nullptr) return lines;
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  pclose(out);
  return lines;
}

// The folders ldconfig reads, as it lists them: those the dynamic linker
// searches of itself (ldconfig's trusted ones) and, with `configured`, those
// that /etc/ld.so.conf names too. None where ldconfig cannot say.
std::vector<fs::path> LoaderFolders(bool configured) {
  std::vector<fs::path> folders;
  // "FOLDER: (from FILE:LINE)", each followed by its libraries, indented.
  for (const std::string& line :
       OutputLines(std::string(kLdconfig) + " -N -v -X" + (configured ? "" : " -f /dev/null"))) {
    const std::size_t from = line.find(": (from ");
    if (!line.starts_with('\t') && from != std::string::npos)
      folders.emplace_back(line.substr(0, from));
  }
  return folders;
}

// The files in `folders` named as the bridge library is, or a versioned name
// of it, and with `cached` those the machine's loader cache lists.
std::vector<fs::path> BridgeFiles(const std::vector<fs::path>& folders, bool cached) {
  std::vector<fs::path> files;
  const auto bridge = [](const fs::path& file) {
    return file.filename().string().starts_with(gConfig.libraries.name);
  };
  for (const fs::path& folder : folders) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      if (bridge(it->path())) files.push_back(it->path());
    }
  }
  if (!cached) return files;
  // "\tNAME (KIND) => PATH"
  for (const std::string& line : OutputLines(std::string(kLdconfig) + " -p")) {
    const std::size_t arrow = line.find(" => ");
    if (arrow != std::string::npos && bridge(line.substr(arrow + 4))) {
      files.emplace_back(line.substr(arrow + 4));
    }
  }
  return files;
}

// Natively, the runs' dynamic linker finds no bridge library but the ones
// the tests lay out, nor does the recorder, which looks where it does: in
// this mount namespace /etc/ld.so.conf names no folder, the loader's cache
// is one made from the linker's own folders alone, and each of those that
// holds a bridge library (as a user's /usr/lib may) has in its place a
// folder of links to all it holds but that. Empty, or what this test lacks
// for it.
const std::string& LoaderNotOwn() {
  static const std::string kWhy = []() -> std::string {
    if (NamespaceFolder().empty()) return "no mount namespace of this test's own";
    const fs::path own = NamespaceFolder() / "loader";
    std::error_code error;
    fs::create_directories(own, error);
    const fs::path conf = own / "ld.so.conf";
    std::ofstream(conf).close();
    if (fs::exists("/etc/ld.so.conf", error) &&
        mount(conf.c_str(), "/etc/ld.so.conf", nullptr, MS_BIND, nullptr) != 0) {
      return std::string("no /etc/ld.so.conf of this test's own (") + std::strerror(errno) + ")";
    }
    // Each folder once, by its real name (/lib may be /usr/lib), and a
    // folder before those inside it, which are then reached through it.
    std::map<fs::path, std::set<fs::path>> holding;
    for (const fs::path& file : BridgeFiles(LoaderFolders(false), false)) {
      const fs::path real = fs::canonical(file.parent_path(), error);
      holding[error ? file.parent_path() : real].insert(file.filename());
    }
    std::size_t made = 0;
    for (const auto& held : holding) {
      const fs::path& folder = held.first;
      // In its place a folder of links to all it holds but those (an
      // overlay would be a layer too many where the folder is one already).
      const std::string n = std::to_string(++made);
      const fs::path below = own / ("below-" + n);
      const fs::path without = own / ("without-" + n);
      const auto failed = [&](const char* what) {
        return "no folder of this test's own in place of " + folder.string() + " (" + what + ": " +
               std::strerror(errno) + ")";
      };
      fs::create_directory(below, error);
      fs::create_directory(without, error);
      if (mount(folder.c_str(), below.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return failed("bind");
      }
      if (mount("tmpfs", without.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        return failed("tmpfs");
      }
      for (fs::directory_iterator it(below, error); !error && it != fs::directory_iterator();
           it.increment(error)) {
        const fs::path name = it->path().filename();
        if (held.second.count(name) == 0 &&
            symlink(it->path().c_str(), (without / name).c_str()) != 0) {
          return failed("symlink");
        }
      }
      if (error) {
        return "no folder of this test's own in place of " + folder.string() + " (" +
               error.message() + ")";
      }
      if (mount(without.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return failed("bind");
      }
    }
    const fs::path cache = own / "ld.so.cache";
    if (!Shell(std::string(kLdconfig) + " -X -C '" + cache.string() + "' -f '" + conf.string() +
               "'")
             .empty()) {
      return "no loader cache of this test's own (ldconfig failed)";
    }
    if (fs::exists("/etc/ld.so.cache", error) &&
        mount(cache.c_str(), "/etc/ld.so.cache", nullptr, MS_BIND, nullptr) != 0) {
      return std::string("no loader cache of this test's own (") + std::strerror(errno) + ")";
    }
    if (const std::vector<fs::path> left = BridgeFiles(LoaderFolders(true), true); !left.empty()) {
      return "no loader folders of this test's own without " + left.front().string();
    }
    return "";
  }();
  return kWhy;
}

// Puts the scratch's cache over the system's linker cache in this
// process's mount namespace, which every run inherits.
std::string CoverLoaderCache(const Scratch& scratch) {
  if (mount(CacheOf(scratch).c_str(), "/etc/ld.so.cache", nullptr, MS_BIND, nullptr) != 0) {
    return "cannot put a cache over /etc/ld.so.cache";
  }
  return "";
}

// A linker's cache in the new layout with one entry, `key` at `path`,
// marked for the program's machine, as ldconfig of that machine writes it.
void WriteLoaderCache(const fs::path& cache, const std::string& key, const std::string& path) {
  constexpr std::size_t kHeader = 48;
  constexpr std::size_t kEntry = 24;
  std::vector<char> bytes(kHeader + kEntry);
  const std::string magic = "glibc-ld.so.cache1.1";
  std::copy(magic.begin(), magic.end(), bytes.begin());
  const auto put = [&](std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
  };
  const auto text = static_cast<std::uint32_t>(bytes.size());
  put(20, 1);                                                         // one entry
  put(24, static_cast<std::uint32_t>(key.size() + path.size() + 2));  // its strings
  put(kHeader, ProgramMachine()->cacheFlags);
  put(kHeader + 4, text);
  put(kHeader + 8, text + static_cast<std::uint32_t>(key.size() + 1));
  bytes.insert(bytes.end(), key.begin(), key.end());
  bytes.push_back('\0');
  bytes.insert(bytes.end(), path.begin(), path.end());
  bytes.push_back('\0');
  std::ofstream(cache, std::ios::binary).write(bytes.data(), std::ssize(bytes));
}

// The simulator as `file` in the scratch's folder kCacheFolder, and a
// linker's cache that lists it put over the system's one: ldconfig's, or
// under an emulator, whose machine this ldconfig does not read, one made
// as that machine's ldconfig makes it.
std::string CacheWith(const Scratch& scratch, const std::string& file, bool hostile = false) {
  if (!PrivateBoardLockFolder()) return "no mount namespace of its own to put a cache in";
  const fs::path folder = scratch.root / kCacheFolder;
  fs::create_directories(folder);
  fs::copy_file(gConfig.libraries.sim, folder / file);
  if (!gConfig.program.sysroot.empty()) {
    WriteLoaderCache(CacheOf(scratch), file, (folder / file).string());
  } else {
    std::FILE* conf = std::fopen((scratch.root / "ld.so.conf").c_str(), "w");
    if (conf == nullptr) return "cannot write ld.so.conf";
    std::fprintf(conf, "%s\n", folder.c_str());
    std::fclose(conf);
    if (std::string failed = Shell("/sbin/ldconfig -X -C '" + CacheOf(scratch).string() + "' -f '" +
                                   (scratch.root / "ld.so.conf").string() + "'");
        !failed.empty()) {
      return failed;
    }
  }
  if (hostile) {
    // A count of entries far beyond the file's end, where the new layout
    // that ldconfig writes keeps it.
    std::FILE* cache = std::fopen(CacheOf(scratch).c_str(), "r+b");
    if (cache == nullptr) return "cannot rewrite the cache";
    const unsigned char count[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const bool written =
        std::fseek(cache, 20, SEEK_SET) == 0 && std::fwrite(count, 4, 1, cache) == 1;
    std::fclose(cache);
    if (!written) return "cannot rewrite the cache";
  }
  return CoverLoaderCache(scratch);
}

// A cache of the size the program reads at most, in the new layout, whose
// entries' keys all point at one text that begins as the library's versioned
// name and never ends: read whole for each key, it would take minutes.
std::string OneLongTextCache(const Scratch& scratch) {
  constexpr std::size_t kSize = 16u << 20;
  constexpr std::size_t kHeader = 48;
  constexpr std::size_t kEntry = 24;
  constexpr std::uint32_t kEntries = (kSize / 2 - kHeader) / kEntry;
  std::vector<char> cache(kSize, 'l');
  const std::string magic = "glibc-ld.so.cache1.1";
  std::copy(magic.begin(), magic.end(), cache.begin());
  const auto put = [&](std::size_t at, std::uint32_t value) {
    std::memcpy(cache.data() + at, &value, 4);
  };
  const std::uint32_t text = kHeader + kEntries * kEntry;
  put(20, kEntries);
  for (std::size_t at = kHeader; at < text; at += kEntry) {
    put(at, 1);  // an ELF library
    put(at + 4, text);
    put(at + 8, text);
    std::memset(cache.data() + at + 12, 0, kEntry - 12);
  }
  const std::string key = gConfig.libraries.name + ".1";
  std::copy(key.begin(), key.end(), cache.begin() + text);
  std::ofstream(CacheOf(scratch), std::ios::binary).write(cache.data(), kSize);
  return CoverLoaderCache(scratch);
}

// The dynamic linker this test was started by, which runs the program too.
std::string Interpreter() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* into) {
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_INTERP) continue;
          // The segment's address in this process, as the loader hands it out.
          const ElfW(Addr) at = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
          *static_cast<std::string*>(into) =
              reinterpret_cast<const char*>(at);  // NOLINT(performance-no-int-to-ptr)
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

// A FIFO with no writer over the linker's cache. The system loader, which
// would wait on it before the program could, is run with its own cache read
// left out: only the program's own reading of it meets the FIFO.
std::string FifoCache(const Scratch& scratch, std::vector<std::string>* runAs) {
  if (!PrivateBoardLockFolder()) return "no mount namespace of its own to put a cache in";
  const std::string loader = Interpreter();
  if (loader.empty()) return "no dynamic linker named in this test's program";
  if (mkfifo(CacheOf(scratch).c_str(), 0644) != 0) return "cannot make a FIFO";
  *runAs = {loader, "--inhibit-cache"};
  return CoverLoaderCache(scratch);
}

// The loader's default folder /lib. Under an emulator too: it looks in its
// system root first, and finds no such file there, and qemu's statx never
// looks there at all.
fs::path SystemLibFolder() { return "/lib"; }

// A library for another machine in /lib, over which an overlay of the
// scratch's own is put in this process's mount namespace, which every run
// inherits: the system's folder stays as it was.
std::string InSystemLibFolder(const Scratch& scratch, bool otherBits) {
  if (!PrivateBoardLockFolder()) return "no mount namespace of its own to put a library in /lib";
  std::error_code error;
  const fs::path folder = fs::canonical(SystemLibFolder(), error);
  if (error) return "no folder " + SystemLibFolder().string();
  const fs::path upper = scratch.root / "lib-upper";
  const fs::path work = scratch.root / "lib-work";
  fs::create_directories(upper);
  fs::create_directories(work);
  const std::string options =
      "lowerdir=" + folder.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
  if (mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0) {
    return "no overlay file system here to put a library in /lib";
  }
  WriteOtherMachine(folder / gConfig.libraries.name, otherBits);
  return "";
}

// The first `size` bytes of `from`, as `to`: a library cut short, as a copy
// that ran out of room leaves it.
void CopyCutShort(const fs::path& from, const fs::path& to, std::size_t size) {
  std::vector<char> bytes(size);
  std::ifstream(from, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
  std::ofstream(to, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

}  // namespace

std::string InstalledLibraryInTheWay() {
  if (gConfig.program.windows || LoaderNotOwn().empty()) return "";
  const std::vector<fs::path> met = BridgeFiles(LoaderFolders(true), true);
  if (met.empty()) return "";
  return LoaderNotOwn() + " to hide the installed " + met.front().string() +
         ": a load that must not find it is not checked";
}

std::string LibraryFileNotHere(LibraryFile file) {
  switch (file) {
    case LibraryFile::kSimulator: return "";
    case LibraryFile::kLacking:
      return gConfig.libraries.lacking.empty() ? "no --lacking-sim given" : "";
    case LibraryFile::kOtherBitness:
      if (gConfig.program.windows)
        return gConfig.libraries.otherBitness.empty() ? "no --other-sim given" : "";
      return ProgramMachine() == nullptr ? "a program of a machine the tests do not know" : "";
    case LibraryFile::kUnreadable:
      return gConfig.program.windows ? "a POSIX case: Wine runs as the owner of its prefix" : "";
    case LibraryFile::kVersionedOnly:
    case LibraryFile::kHostileCache:
    case LibraryFile::kGoneFromCache:
    case LibraryFile::kOneLongTextCache:
    case LibraryFile::kHugeCache:
      return gConfig.program.windows ? "a POSIX case: the dynamic linker's cache" : "";
    case LibraryFile::kFifoCache:
      if (gConfig.program.windows) return "a POSIX case: the dynamic linker's cache";
      return gConfig.program.wrapper.empty() ? ""
                                             : "the system loader must start the program itself";
    case LibraryFile::kFifo:
      return !gConfig.program.windows && gConfig.libraries.recorder.empty()
                 ? "the system's loader waits on it"
                 : "";
    case LibraryFile::kCutTo8KiB:
    case LibraryFile::kCutTo1000Bytes:
      // valgrind reads the file's debugging sections too, and warns of them;
      // an emulator leaves the file to the program's loader.
      return !gConfig.program.windows && !gConfig.program.wrapper.empty() &&
                     gConfig.program.sysroot.empty()
                 ? "the wrapper reads the file itself"
                 : "";
    case LibraryFile::kFaultsInItsStart:
      if (gConfig.program.windows) return "a POSIX case: an ELF library";
      return gConfig.libraries.faulting.empty() ? "no --faulting-library given" : "";
    case LibraryFile::kOtherMachine:
    case LibraryFile::kOtherMachineInCache:
    case LibraryFile::kOtherBitnessInCache:
    case LibraryFile::kOtherMachineInSystemFolder:
    case LibraryFile::kOtherBitnessInSystemFolder:
      if (gConfig.program.windows) return "a POSIX case: an ELF library";
      return ProgramMachine() == nullptr ? "a program of a machine the tests do not know" : "";
    case LibraryFile::kNeedsAbsent:
    case LibraryFile::kNeedsAbsentInSystemFolder:
      if (!gConfig.program.windows) return "a Wine case: a DLL's imports";
      return gConfig.libraries.needsAbsent.empty() ? "no --needs-absent-sim given" : "";
    case LibraryFile::kOtherSystemFolder:
      return gConfig.program.windows ? "" : "a Wine case, in a copy of a prefix";
  }
  return "";
}

std::string PlaceLibraryFile(LibraryFile file, const Scratch& scratch,
                             std::vector<std::string>* runAs) {
  if (std::string why = LibraryFileNotHere(file); !why.empty()) return why;
  const fs::path beside = RealFolder(scratch) / gConfig.libraries.name;
  switch (file) {
    case LibraryFile::kSimulator: return "";
    case LibraryFile::kLacking: fs::copy_file(gConfig.libraries.lacking, beside); return "";
    case LibraryFile::kFaultsInItsStart:
      fs::copy_file(gConfig.libraries.faulting, beside);
      return "";
    case LibraryFile::kOtherBitness:
      if (!gConfig.program.windows) {
        WriteOtherMachine(beside, true);
        return "";
      }
      fs::copy_file(gConfig.libraries.otherBitness, beside);
      return "";
    case LibraryFile::kOtherMachine: WriteOtherMachine(beside, false); return "";
    case LibraryFile::kOtherMachineInCache:
    case LibraryFile::kOtherBitnessInCache: {
      if (!PrivateBoardLockFolder()) return "no mount namespace of its own to put a cache in";
      const fs::path folder = scratch.root / kCacheFolder;
      fs::create_directories(folder);
      WriteOtherMachine(folder / gConfig.libraries.name, file == LibraryFile::kOtherBitnessInCache);
      WriteLoaderCache(CacheOf(scratch), gConfig.libraries.name,
                       (folder / gConfig.libraries.name).string());
      return CoverLoaderCache(scratch);
    }
    case LibraryFile::kOtherMachineInSystemFolder: return InSystemLibFolder(scratch, false);
    case LibraryFile::kOtherBitnessInSystemFolder: return InSystemLibFolder(scratch, true);
    case LibraryFile::kUnreadable: {
      // Where a user installs it: a folder of the linker's cache.
      if (std::string why = CacheWith(scratch, gConfig.libraries.name); !why.empty()) return why;
      fs::permissions(scratch.root / kCacheFolder / gConfig.libraries.name, fs::perms::none);
      if (geteuid() == 0) {
        // Root reads any file: the run is made as nobody, who must still
        // reach the program, its folder and the trace.
        for (const fs::path& folder : {scratch.root, scratch.bin, scratch.work}) {
          fs::permissions(folder, fs::perms::all, fs::perm_options::add);
        }
        *runAs = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      }
      return "";
    }
    case LibraryFile::kVersionedOnly: return CacheWith(scratch, gConfig.libraries.name + ".1");
    case LibraryFile::kHostileCache: return CacheWith(scratch, gConfig.libraries.name + ".1", true);
    case LibraryFile::kOneLongTextCache:
      if (!PrivateBoardLockFolder()) return "no mount namespace of its own to put a cache in";
      return OneLongTextCache(scratch);
    case LibraryFile::kFifoCache: return FifoCache(scratch, runAs);
    case LibraryFile::kHugeCache: {
      if (!PrivateBoardLockFolder()) return "no mount namespace of its own to put a cache in";
      std::ofstream(CacheOf(scratch)).close();
      std::error_code error;
      fs::resize_file(CacheOf(scratch), std::uintmax_t{1} << 40, error);
      return error ? "no sparse file of 1 TiB here" : CoverLoaderCache(scratch);
    }
    case LibraryFile::kGoneFromCache: {
      std::string why = CacheWith(scratch, gConfig.libraries.name);
      fs::remove(scratch.root / kCacheFolder / gConfig.libraries.name);
      return why;
    }
    case LibraryFile::kFifo: return mkfifo(beside.c_str(), 0600) == 0 ? "" : "cannot make a FIFO";
    case LibraryFile::kCutTo8KiB:
    case LibraryFile::kCutTo1000Bytes:
      CopyCutShort(gConfig.libraries.sim, beside, file == LibraryFile::kCutTo8KiB ? 8192 : 1000);
      return "";
    case LibraryFile::kNeedsAbsentInSystemFolder:
      if (scratch.prefix.empty()) return "a Wine case, in a copy of a prefix";
      fs::copy_file(gConfig.libraries.needsAbsent,
                    SystemFolder(scratch.prefix) / gConfig.libraries.name);
      return "";
    case LibraryFile::kNeedsAbsent: fs::copy_file(gConfig.libraries.needsAbsent, beside); return "";
    case LibraryFile::kOtherSystemFolder: {
      // In the Wine prefix of the scratch's own (Layout::ownPrefix).
      if (scratch.prefix.empty()) return "a Wine case, in a copy of a prefix";
      const fs::path other = OtherSystemFolder(scratch);
      if (!fs::is_directory(other)) return "not a 64-bit Wine prefix";
      fs::copy_file(gConfig.libraries.sim, other / gConfig.libraries.name);
      return "";
    }
  }
  return "";
}

std::string CoverLoaderCacheWith(const Scratch& scratch, const std::string& path) {
  if (!PrivateBoardLockFolder()) return "no mount namespace of its own to put a cache in";
  WriteLoaderCache(CacheOf(scratch), gConfig.libraries.name, path);
  return CoverLoaderCache(scratch);
}

void UndoLibraryFile(LibraryFile file, const Scratch& scratch) {
  if (file == LibraryFile::kVersionedOnly || file == LibraryFile::kUnreadable ||
      file == LibraryFile::kGoneFromCache || file == LibraryFile::kHostileCache ||
      file == LibraryFile::kOneLongTextCache || file == LibraryFile::kFifoCache ||
      file == LibraryFile::kHugeCache || file == LibraryFile::kOtherMachineInCache ||
      file == LibraryFile::kOtherBitnessInCache) {
    umount2("/etc/ld.so.cache", MNT_DETACH);
  }
  if (file == LibraryFile::kOtherMachineInSystemFolder ||
      file == LibraryFile::kOtherBitnessInSystemFolder) {
    std::error_code error;
    umount2(fs::canonical(SystemLibFolder(), error).c_str(), MNT_DETACH);
  }
  (void)scratch;
}

namespace {

// The program's machine's name in a reason, or another's as LibraryFile says.
std::string MachineName(bool other, bool otherBits) {
  const TestMachine* own = ProgramMachine();
  if (own == nullptr || gConfig.program.windows) return "";
  if (!other) return own->name;
  return MachineNumbered(otherBits ? own->otherBits : own->otherMachine)->name;
}

}  // namespace

std::string WithPaths(std::string text, const Scratch& scratch) {
  const auto seen = [](const fs::path& path) {
    std::string shown = path.string();
    if (gConfig.program.windows) {
      std::replace(shown.begin(), shown.end(), '/', '\\');
      shown = "Z:" + shown;
    }
    return shown;
  };
  const std::pair<std::string, std::string> kPlaces[] = {
      {"{bin}", seen(scratch.bin)},
      {"{real}", seen(RealFolder(scratch))},
      {"{root}", scratch.root.string()},
      // The tests' prefixes are 64-bit ones: a 32-bit program's is syswow64.
      {"{system}",
       std::string("C:\\windows\\") + (Is32Bit(gConfig.program.path) ? "syswow64" : "system32")},
      {"{bits}", Is32Bit(gConfig.program.path) ? "32" : "64"},
      {"{machine}", MachineName(false, false)},
      {"{other-machine}", MachineName(true, false)},
      {"{other-bits}", MachineName(true, true)},
      {"{system-lib}", "/lib"},
  };
  for (const auto& [name, value] : kPlaces) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return text;
}

}  // namespace e2e

int main(int argc, char** argv) {
  // The flags are read before gtest's own: the cases are made from them.
  e2e::Config& config = e2e::gConfig;
  std::string cases;
  // In Config's order: the program, its libraries, the preloads, Wine's
  // prefixes, what is run. --wrapper, --windows and --plain-runtime below.
  const std::pair<std::string_view, std::string*> kValues[] = {
      {"--program=", &config.program.path},
      {"--sysroot=", &config.program.sysroot},
      {"--library-name=", &config.libraries.name},
      {"--sim=", &config.libraries.sim},
      {"--recorder=", &config.libraries.recorder},
      {"--lacking-sim=", &config.libraries.lacking},
      {"--other-sim=", &config.libraries.otherBitness},
      {"--needs-absent-sim=", &config.libraries.needsAbsent},
      {"--faulting-library=", &config.libraries.faulting},
      {"--no-device-library=", &config.libraries.noDevice},
      {"--wall-clock-step=", &config.preloads.wallClockStep},
      {"--lock-fault=", &config.preloads.lockFault},
      {"--wine-prefix-script=", &config.wine.prefixScript},
      {"--wine-prefix-pool=", &config.wine.prefixPool},
      {"--system-folder=", &config.wine.systemFolder},
      {"--cases=", &cases},
      {"--session=", &config.session},
      {"--run=", &config.run},
  };
  constexpr std::string_view kWrapper = "--wrapper=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool known = arg == "--windows" || arg == "--plain-runtime" || arg.starts_with("--gtest_");
    if (arg == "--windows") config.program.windows = true;
    if (arg == "--plain-runtime") config.program.plainRuntime = true;
    if (arg.starts_with(kWrapper)) {
      config.program.wrapper.emplace_back(arg.substr(kWrapper.size()));
      known = true;
    }
    for (const auto& [flag, into] : kValues) {
      if (!arg.starts_with(flag)) continue;
      *into = arg.substr(flag.size());
      known = true;
    }
    if (!known) {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  for (std::size_t start = 0; start < cases.size();) {
    const std::size_t comma = std::min(cases.find(',', start), cases.size());
    config.cases.push_back(cases.substr(start, comma - start));
    start = comma + 1;
  }
  // Wine's runs with their address space unrandomised, where the system
  // allows it: randomised, Debian's 64-bit Wine fails to start about one
  // time in two thousand (cmake/windows.cmake says why).
  if (config.program.windows) {
    const int persona = personality(0xffffffff);
    if (persona != -1) personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE);
  }
  ::testing::InitGoogleTest(&argc, argv);
  // Listed, and so registered, are only the tests this suite can run.
  GTEST_FLAG_SET(filter, e2e::WithoutTheUnlisted(GTEST_FLAG_GET(filter)));
  if (!e2e::PrivateBoardLockFolder()) {
    std::fprintf(stderr,
                 "note: no /run/lock of its own here: the runs share the machine's board lock\n");
  }
  // Natively, loader folders of the test's own before any run.
  if (!config.program.windows && !GTEST_FLAG_GET(list_tests)) (void)e2e::LoaderNotOwn();
  return RUN_ALL_TESTS();
}
