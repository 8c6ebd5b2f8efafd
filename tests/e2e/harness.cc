//   tessaroute_e2e --program=PATH --sim=PATH [--wrapper=WORD ...] [--windows]
//                  [--library-name=libSiUSBXp.so] [--cases=NAME,...]
//                  [--lacking-sim=PATH] [--other-sim=PATH] [--bits=32|64]
//                  [--needs-absent-sim=PATH] [--plain-runtime]
//
// --wrapper words come before the program on its command line (wine, a
// memory checker); --windows says the program is a Windows one: it sees
// paths as Z:\... and ends its lines with CR LF; --cases makes only the
// cases of the table with those names; --lacking-sim is the simulator
// without its receive-queue check, --other-sim (Windows) one of the other
// bitness, --needs-absent-sim (Windows) one that needs a DLL no system
// has, --bits the Windows program's; --plain-runtime says the program
// has no sanitizer runtime.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <utility>

namespace e2e {
namespace {

Config gConfig;

bool Inherited(const std::string& var) {
  for (const char* drop : {"LD_LIBRARY_PATH=", "TRSIM_", "DISPLAY=", "WAYLAND_DISPLAY="}) {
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

Scratch MakeScratch(bool libraryBesideProgram) {
  std::string pattern = (fs::path(::testing::TempDir()) / "tessaroute-e2e.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  Scratch s{pattern, fs::path(pattern) / "bin", fs::path(pattern) / "work"};
  fs::create_directories(s.bin);
  fs::create_directories(s.work);
  fs::copy_file(gConfig.program, s.bin / fs::path(gConfig.program).filename());
  const fs::path simName = fs::path(gConfig.sim).filename();
  fs::copy_file(gConfig.sim, (libraryBesideProgram ? s.bin : s.work) / simName);
  return s;
}

std::vector<std::string> ChildEnvironment(const Scratch& scratch, const fs::path& trace,
                                          const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (Inherited(*e)) env.emplace_back(*e);
  }
  if (!gConfig.windows) env.push_back("LD_LIBRARY_PATH=" + scratch.bin.string());
  if (gConfig.windows && getenv("WINEDEBUG") == nullptr) env.push_back("WINEDEBUG=-all");
  env.push_back("TRSIM_TRACE=" + ChildPath(trace));
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

std::vector<std::string> ChildArgv(const Scratch& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> argv = gConfig.wrapper;
  argv.push_back((scratch.bin / fs::path(gConfig.program).filename()).string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string ChildPath(const fs::path& path) {
  return gConfig.windows ? "Z:" + path.string() : path.string();
}

std::string Normalised(std::string text) {
  if (!gConfig.windows) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Worded(std::string warning) {
  if (const auto at = warning.find("{library}"); at != std::string::npos) {
    warning.replace(at, 9, gConfig.libraryName);
  }
  return warning;
}

namespace {

// The header of an ELF shared object for 32-bit x86, in a file as long as
// the dynamic linker reads first: enough for it to tell the class from ours.
void WriteElf32(const fs::path& path) {
  std::vector<unsigned char> header(1024, 0);
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* LSB */, 1};
  std::copy(std::begin(ident), std::end(ident), header.begin());
  header[16] = 3;   // ET_DYN
  header[18] = 3;   // EM_386
  header[20] = 1;   // EV_CURRENT
  header[40] = 52;  // e_ehsize
  header[42] = 32;  // e_phentsize
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(header.data(), 1, header.size(), out);
  std::fclose(out);
}

std::string OwnSystemFolder() { return gConfig.bits == 32 ? "syswow64" : "system32"; }
std::string OtherSystemFolder() { return gConfig.bits == 32 ? "system32" : "syswow64"; }

// A case that changes the prefix's system folders has a copy of the prefix
// of its own, as tests/wine_prefix.sh makes one: other runs, and copies
// of the shared prefix made meanwhile, never see its files.
fs::path PrefixOf(const Scratch& scratch) { return scratch.root / "prefix"; }

fs::path WineFolder(const Scratch& scratch, const std::string& folder) {
  return PrefixOf(scratch) / "drive_c" / "windows" / folder;
}

// The versioned copy's cache: ldconfig's own, over the system's in this
// process's mount namespace (which every run inherits) for one run.
fs::path CacheOf(const Scratch& scratch) { return scratch.root / "ld.so.cache"; }

std::string Shell(const std::string& command) {
  return std::system(command.c_str()) == 0 ? "" : "failed: " + command;
}

// The simulator as `file` in the scratch's folder kCacheFolder, and a
// linker's cache made by ldconfig that lists that folder put over the
// system's one.
std::string CacheWith(const Scratch& scratch, const std::string& file, bool hostile = false) {
  if (!PrivateBoardLockFolder()) return "no mount namespace of its own to put a cache in";
  const fs::path folder = scratch.root / kCacheFolder;
  fs::create_directories(folder);
  fs::copy_file(gConfig.sim, folder / file);
  std::FILE* conf = std::fopen((scratch.root / "ld.so.conf").c_str(), "w");
  if (conf == nullptr) return "cannot write ld.so.conf";
  std::fprintf(conf, "%s\n", folder.c_str());
  std::fclose(conf);
  if (std::string failed = Shell("/sbin/ldconfig -X -C '" + CacheOf(scratch).string() + "' -f '" +
                                 (scratch.root / "ld.so.conf").string() + "'");
      !failed.empty()) {
    return failed;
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
  if (mount(CacheOf(scratch).c_str(), "/etc/ld.so.cache", nullptr, MS_BIND, nullptr) != 0) {
    return "cannot put a cache over /etc/ld.so.cache";
  }
  return "";
}

}  // namespace

std::string PlaceLibraryFile(LibraryFile file, const Scratch& scratch,
                             std::vector<std::string>* runAs) {
  const fs::path beside = scratch.bin / gConfig.libraryName;
  switch (file) {
    case LibraryFile::kSimulator: return "";
    case LibraryFile::kLacking:
      if (gConfig.lackingSim.empty()) return "no --lacking-sim given";
      fs::copy_file(gConfig.lackingSim, beside);
      return "";
    case LibraryFile::kOtherBitness:
      if (!gConfig.windows) {
        WriteElf32(beside);
        return "";
      }
      if (gConfig.otherSim.empty()) return "no --other-sim given";
      fs::copy_file(gConfig.otherSim, beside);
      return "";
    case LibraryFile::kUnreadable: {
      if (gConfig.windows) return "a POSIX case: Wine runs as the owner of its prefix";
      // Where a user installs it: a folder of the linker's cache.
      if (std::string why = CacheWith(scratch, gConfig.libraryName); !why.empty()) return why;
      fs::permissions(scratch.root / kCacheFolder / gConfig.libraryName, fs::perms::none);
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
    case LibraryFile::kVersionedOnly:
      if (gConfig.windows) return "a POSIX case: the dynamic linker's cache";
      return CacheWith(scratch, gConfig.libraryName + ".1");
    case LibraryFile::kHostileCache:
      if (gConfig.windows) return "a POSIX case: the dynamic linker's cache";
      return CacheWith(scratch, gConfig.libraryName + ".1", true);
    case LibraryFile::kGoneFromCache: {
      if (gConfig.windows) return "a POSIX case: the dynamic linker's cache";
      std::string why = CacheWith(scratch, gConfig.libraryName);
      fs::remove(scratch.root / kCacheFolder / gConfig.libraryName);
      return why;
    }
    case LibraryFile::kNeedsAbsent:
      if (!gConfig.windows) return "a Wine case: a DLL's imports";
      if (gConfig.needsAbsentSim.empty()) return "no --needs-absent-sim given";
      fs::copy_file(gConfig.needsAbsentSim, beside);
      return "";
    case LibraryFile::kOtherSystemFolder: {
      if (!gConfig.windows || gConfig.bits == 0) return "a Wine case: no --bits given";
      const char* shared = getenv("WINEPREFIX");
      if (shared == nullptr) return "no WINEPREFIX to copy";
      const std::string prefix = PrefixOf(scratch).string();
      if (std::string failed =
              Shell("cp -al '" + std::string(shared) + "' '" + prefix +
                    "' && cp --remove-destination '" + shared + "'/*.reg '" + prefix + "/'");
          !failed.empty()) {
        return failed;
      }
      const fs::path other = WineFolder(scratch, OtherSystemFolder());
      if (!fs::is_directory(other)) return "not a 64-bit Wine prefix";
      if (fs::exists(WineFolder(scratch, OwnSystemFolder()) / gConfig.libraryName)) {
        return "the prefix's system folder has a " + gConfig.libraryName + " of its own";
      }
      // A new file, not one linked with the shared prefix.
      fs::copy_file(gConfig.sim, other / gConfig.libraryName);
      return "";
    }
  }
  return "";
}

void UndoLibraryFile(LibraryFile file, const Scratch& scratch) {
  if (file == LibraryFile::kVersionedOnly || file == LibraryFile::kUnreadable ||
      file == LibraryFile::kGoneFromCache || file == LibraryFile::kHostileCache) {
    umount2("/etc/ld.so.cache", MNT_DETACH);
  }
  if (file == LibraryFile::kOtherSystemFolder && fs::exists(PrefixOf(scratch))) {
    Shell("WINEPREFIX='" + PrefixOf(scratch).string() + "' wineserver -k 2>/dev/null");
  }
}

std::vector<std::string> LibraryFileEnvironment(LibraryFile file, const Scratch& scratch,
                                                std::vector<std::string> env) {
  if (file != LibraryFile::kOtherSystemFolder) return env;
  std::erase_if(env, [](const std::string& var) { return var.starts_with("WINEPREFIX="); });
  env.push_back("WINEPREFIX=" + PrefixOf(scratch).string());
  return env;
}

std::string WithPaths(std::string text, const Scratch& scratch) {
  std::string bin = scratch.bin.string();
  if (gConfig.windows) {
    std::replace(bin.begin(), bin.end(), '/', '\\');
    bin = "Z:" + bin;
  }
  const std::pair<std::string, std::string> kPlaces[] = {
      {"{bin}", bin},
      {"{root}", scratch.root.string()},
      {"{system}", "C:\\windows\\" + OwnSystemFolder()},
      {"{bits}", std::to_string(gConfig.bits)},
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
  const std::pair<std::string_view, std::string*> kValues[] = {
      {"--program=", &config.program},
      {"--sim=", &config.sim},
      {"--library-name=", &config.libraryName},
      {"--cases=", &cases},
      {"--lacking-sim=", &config.lackingSim},
      {"--other-sim=", &config.otherSim},
      {"--needs-absent-sim=", &config.needsAbsentSim},
  };
  constexpr std::string_view kWrapper = "--wrapper=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool known = arg == "--windows" || arg == "--plain-runtime" || arg.starts_with("--gtest_");
    if (arg == "--windows") config.windows = true;
    if (arg == "--plain-runtime") config.plainRuntime = true;
    if (arg == "--bits=32" || arg == "--bits=64") {
      config.bits = arg == "--bits=32" ? 32 : 64;
      known = true;
    }
    if (arg.starts_with(kWrapper)) {
      config.wrapper.emplace_back(arg.substr(kWrapper.size()));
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
  ::testing::InitGoogleTest(&argc, argv);
  if (!e2e::PrivateBoardLockFolder()) {
    std::fprintf(stderr,
                 "note: no /run/lock of its own here: the runs share the machine's board lock\n");
  }
  return RUN_ALL_TESTS();
}
