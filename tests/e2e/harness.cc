//   tessaroute_e2e --program=PATH --sim=PATH [--recorder=PATH] [--wrapper=WORD ...] [--windows]
//                  [--library-name=libSiUSBXp.so] [--cases=NAME,...] [--session=FILE]
//                  [--system-folder=PATH]
//
// --wrapper words come before the program on its command line (wine, a
// memory checker); --windows says the program is a Windows one: it sees
// paths as Z:\... and ends its lines with CR LF; --cases makes only the
// cases of the table with those names.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <utility>

namespace e2e {
namespace {

Config gConfig;

bool Inherited(const std::string& var) {
  for (const char* drop :
       {"LD_LIBRARY_PATH=", "TRSIM_", "TESSAROUTE_", "DISPLAY=", "WAYLAND_DISPLAY="}) {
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
  fs::path simFolder = libraryBesideProgram ? s.bin : s.work;
  if (!gConfig.recorder.empty()) {
    fs::copy_file(gConfig.recorder, s.bin / simName);
    if (libraryBesideProgram) simFolder = gConfig.windows ? s.root : s.root / "real";
    fs::create_directories(simFolder);
  }
  fs::copy_file(gConfig.sim, simFolder / simName);
  return s;
}

fs::path Recording(const Scratch& scratch) { return scratch.root / "recording"; }

std::vector<std::string> ChildEnvironment(const Scratch& scratch, const fs::path& trace,
                                          const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (Inherited(*e)) env.emplace_back(*e);
  }
  std::string libraryPath = scratch.bin.string();
  if (!gConfig.recorder.empty()) {
    libraryPath += ":" + (scratch.root / "real").string();
    const bool given = std::any_of(settings.begin(), settings.end(), [](const std::string& s) {
      return s.rfind("TESSAROUTE_TRACE=", 0) == 0;
    });
    if (!given) env.push_back("TESSAROUTE_TRACE=" + ChildPath(Recording(scratch)));
  }
  if (!gConfig.windows) env.push_back("LD_LIBRARY_PATH=" + libraryPath);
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

}  // namespace e2e

int main(int argc, char** argv) {
  // The flags are read before gtest's own: the cases are made from them.
  e2e::Config& config = e2e::gConfig;
  std::string cases;
  const std::pair<std::string_view, std::string*> kValues[] = {
      {"--program=", &config.program},
      {"--sim=", &config.sim},
      {"--recorder=", &config.recorder},
      {"--library-name=", &config.libraryName},
      {"--cases=", &cases},
      {"--session=", &config.session},
      {"--system-folder=", &config.systemFolder},
  };
  constexpr std::string_view kWrapper = "--wrapper=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool known = arg == "--windows" || arg.starts_with("--gtest_");
    if (arg == "--windows") config.windows = true;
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
