// Starts N runs of one keyword together against one shared simulated board,
// and tells from the simulator's trace how well the board lock shares the
// board out, and what the sharing costs:
//   wall / board   the burst's wall time over the sum of every run's time on
//                  the board (1.0: the board was never idle while runs waited)
//   wait / ahead   each run's time off the board, less a lone run's, over
//                  the board time of the other runs' cycles that came
//                  before its last one (1.0: it waited for the work queued
//                  ahead of it, and no longer)
//   system CPU     the kernel time of all the runs together, and its share
//                  of the board time (waiting that polls or wakes often
//                  shows here); and what is left of it without the runs'
//                  own start and end (N times a lone run's, on average)
//   wake-ups       the runs' voluntary context switches, all together: each
//                  is a sleep that ended (and the same, less N lone runs')
//   wine server    under Wine, the user and system time and the wake-ups of
//                  the prefix's wine server over the burst (its requests are
//                  the runs' system calls there)
//   bench-burst --program=PATH --sim-dir=DIR [--wrapper=PATH] [--runs=N]
//               [--keyword=K] [--reply=RULES] [--label=TEXT] [--samples=FILE]
// --reply sets the simulator's TRSIM_REPLY (none: a query is never
// answered); by default every query is answered. Each run is named in the
// trace (TRSIM_RUN), which is how its life is matched to its cycles, under
// Wine too. Under Wine the simulator is looked for beside the program;
// --sim-dir then names nothing, and the wine server is the one of
// WINEPREFIX (or ~/.wine). Children read no input and write to /dev/null.
// --samples writes each run's figures, one line a run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kMaxRuns = 100000;

struct Options {
  std::string program;
  std::string simDir;
  std::string wrapper;
  std::string keyword = "2x1";
  std::string reply;
  std::string label = "native";
  std::string samples;
  int runs = 8;
};

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A board cycle in the trace: one run's calls from a count to its close.
struct Cycle {
  int run;  // the index its process was started with
  long long startUs;
  long long endUs;
};

double Ms(const Cycle& c) { return static_cast<double>(c.endUs - c.startUs) / 1e3; }

// The runs' cycles. A process is known by the run line its simulator wrote
// first (TRSIM_RUN=bN); one without it is left out.
std::vector<Cycle> Cycles(const std::string& trace) {
  std::ifstream in(trace);
  std::vector<Cycle> cycles;
  std::map<unsigned long, int> runOf;        // the trace's process id: the run
  std::map<unsigned long, long long> begun;  // a process's cycle begun at
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    long long us = 0;
    unsigned long pid = 0;
    std::string op;
    if (!(words >> us >> pid >> op)) continue;
    if (op == "run") {
      std::string name;
      if (words >> name && name.size() > 1 && name[0] == 'b') {
        runOf[pid] = std::atoi(name.c_str() + 1);
      }
      continue;
    }
    if (op == "count") begun[pid] = us;
    const bool refused = op == "open" && line.find(" = 0") == std::string::npos;
    if ((op == "close" || refused) && begun.count(pid) != 0 && runOf.count(pid) != 0) {
      cycles.push_back({runOf[pid], begun[pid], us});
      begun.erase(pid);
    }
  }
  return cycles;
}

bool Parse(int argc, char* argv[], Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto value = [&](std::string_view name, std::string& out) {
      if (a.substr(0, name.size()) != name) return false;
      out = std::string(a.substr(name.size()));
      return true;
    };
    std::string runs;
    if (value("--program=", o.program) || value("--sim-dir=", o.simDir) ||
        value("--wrapper=", o.wrapper) || value("--keyword=", o.keyword) ||
        value("--reply=", o.reply) || value("--label=", o.label) ||
        value("--samples=", o.samples)) {
      continue;
    }
    if (value("--runs=", runs)) {
      o.runs = std::atoi(runs.c_str());
      if (o.runs > 0 && o.runs <= kMaxRuns) continue;
    }
    std::fprintf(stderr, "bench-burst: what is %s?\n", argv[i]);
    return false;
  }
  return !o.program.empty();
}

// The wine server of the prefix, found by the folder it works in
// (server-DEV-INODE, of the prefix's folder, in a folder of the user's
// under /tmp), and what it has spent so far.
struct Server {
  pid_t pid = 0;  // 0: none found
  double cpuMs = 0;
  long long wakeUps = 0;
};

Server WineServer() {
  Server server;
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  const std::string folder = prefix != nullptr && *prefix != '\0' ? std::string(prefix)
                             : home != nullptr                    ? std::string(home) + "/.wine"
                                                                  : std::string();
  struct stat st {};
  if (folder.empty() || stat(folder.c_str(), &st) != 0) return server;
  char dir[64];
  std::snprintf(dir, sizeof dir, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    if (!std::getline(comm, command) || command.rfind("wineserver", 0) != 0) continue;
    std::error_code ignored;
    struct stat owner {};
    if (stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != getuid() ||
        std::filesystem::read_symlink(entry.path() / "cwd", ignored).filename() != dir) {
      continue;
    }
    // utime and stime are the 14th and 15th fields, after the command in
    // parentheses.
    std::ifstream statFile(entry.path() / "stat");
    std::string text;
    std::getline(statFile, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
      if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
    }
    server.pid = static_cast<pid_t>(std::atoi(name.c_str()));
    server.cpuMs =
        static_cast<double>(user + system) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        server.wakeUps = std::atoll(line.c_str() + 24);
      }
    }
    break;
  }
  return server;
}

struct Life {
  double startMs = 0;
  double lifeMs = 0;  // from its start to its end
  double systemMs = 0;
  double userMs = 0;
  long wakeUps = 0;  // voluntary context switches
  bool failed = false;
};

struct Burst {
  double wallMs = 0;
  std::vector<Life> lives;  // by run
  std::vector<Cycle> cycles;
  Server serverBefore;
  Server serverAfter;
  int failed = 0;
};

// Starts n runs together and waits for them all.
Burst Run(const Options& o, int n) {
  Burst burst;
  char folder[] = "/tmp/bench-burst.XXXXXX";
  if (mkdtemp(folder) == nullptr) std::exit(1);
  const std::string board = std::string(folder) + "/board";
  const std::string trace = std::string(folder) + "/trace";
  mkdir(board.c_str(), 0700);
  const bool windows = !o.wrapper.empty();
  const std::string z = windows ? "Z:" : "";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TRSIM_", 6) != 0 && std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) {
      env.emplace_back(*e);
    }
  }
  if (!o.reply.empty()) env.push_back("TRSIM_REPLY=" + o.reply);
  env.push_back("TRSIM_SHARED=" + z + board);
  env.push_back("TRSIM_TRACE=" + z + trace);
  if (!windows) env.push_back("LD_LIBRARY_PATH=" + o.simDir);
  env.emplace_back();  // TRSIM_RUN, set for each run
  std::vector<std::string> args;
  if (windows) args.push_back(o.wrapper);
  args.push_back(o.program);
  args.push_back(o.keyword);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argp = Pointers(args);
  burst.lives.resize(static_cast<std::size_t>(n));
  std::map<pid_t, int> runOf;
  // A run's life ends when it is reaped: one that ends while later ones are
  // still being started (starting 1,000 takes a quarter of a second) is
  // reaped between two starts, so that its life is not stretched to the
  // end of the starting.
  int reaped = 0;
  const auto reap = [&](int flags) {
    int status = 0;
    struct rusage usage {};
    pid_t pid = -1;
    do {
      pid = wait4(-1, &status, flags, &usage);
    } while (pid < 0 && errno == EINTR);
    if (pid <= 0) return false;
    ++reaped;
    Life& life = burst.lives[static_cast<std::size_t>(runOf[pid])];
    life.lifeMs = NowMs() - life.startMs;
    life.systemMs = Ms(usage.ru_stime);
    life.userMs = Ms(usage.ru_utime);
    life.wakeUps = usage.ru_nvcsw;
    life.failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    if (life.failed) ++burst.failed;
    return true;
  };
  if (windows) burst.serverBefore = WineServer();
  const double begin = NowMs();
  for (int i = 0; i < n; ++i) {
    env.back() = "TRSIM_RUN=b" + std::to_string(i);
    std::vector<char*> envp = Pointers(env);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    if (spawned != 0) {
      // The runs started are waited for all the same, and the burst fails.
      std::fprintf(stderr, "bench-burst: cannot start run %d of %d: %s\n", i + 1, n,
                   std::strerror(spawned));
      burst.failed += n - i;
      burst.lives.resize(static_cast<std::size_t>(i));
      n = i;
      break;
    }
    burst.lives[static_cast<std::size_t>(i)].startMs = NowMs();
    runOf[pid] = i;
    while (reap(WNOHANG)) {
    }
  }
  while (reaped < n && reap(0)) {
  }
  burst.wallMs = NowMs() - begin;
  if (windows) burst.serverAfter = WineServer();
  posix_spawn_file_actions_destroy(&actions);
  burst.cycles = Cycles(trace);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return burst;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  Options o;
  if (!Parse(argc, argv, o)) return 2;
  // What a run spends off the board with nobody to wait for (starting,
  // loading, ending), from lone runs: the rest of its time off the board in
  // a burst is waiting.
  // What a run costs with nobody to wait for is the mean of theirs: the
  // system splits a process's CPU time into user and system by sampling.
  std::vector<double> alone;
  constexpr int kLone = 5;
  double loneSystemMs = 0;
  double loneWakeUps = 0;
  for (int i = 0; i < kLone; ++i) {
    const Burst lone = Run(o, 1);
    if (lone.lives.empty()) return 1;
    double board = 0;
    for (const Cycle& c : lone.cycles) board += Ms(c);
    alone.push_back(lone.lives[0].lifeMs - board);
    loneSystemMs += lone.lives[0].systemMs / kLone;
    loneWakeUps += static_cast<double>(lone.lives[0].wakeUps) / kLone;
  }
  const double offMs = Median(alone);

  const Burst burst = Run(o, o.runs);
  const std::size_t n = burst.lives.size();
  std::vector<double> boardMs(n, 0.0);  // each run's time on the board
  std::vector<long long> lastStart(n, -1);
  double sumMs = 0;
  for (const Cycle& c : burst.cycles) {
    if (c.run < 0 || static_cast<std::size_t>(c.run) >= n) continue;
    const auto r = static_cast<std::size_t>(c.run);
    boardMs[r] += Ms(c);
    lastStart[r] = std::max(lastStart[r], c.startUs);
    sumMs += Ms(c);
  }
  std::vector<double> ratio(n, 0.0);
  std::vector<double> aheadMs(n, 0.0);
  std::vector<double> ratios;
  for (std::size_t r = 0; r < n; ++r) {
    if (lastStart[r] < 0) continue;
    for (const Cycle& c : burst.cycles) {
      if (static_cast<std::size_t>(c.run) != r && c.startUs < lastStart[r]) aheadMs[r] += Ms(c);
    }
    if (aheadMs[r] <= 0) continue;
    ratio[r] = (burst.lives[r].lifeMs - boardMs[r] - offMs) / aheadMs[r];
    ratios.push_back(ratio[r]);
  }
  std::sort(ratios.begin(), ratios.end());
  double systemMs = 0;
  double userMs = 0;
  long long wakeUps = 0;
  std::size_t unseen = 0;  // runs with no cycle in the trace
  for (std::size_t r = 0; r < n; ++r) {
    systemMs += burst.lives[r].systemMs;
    userMs += burst.lives[r].userMs;
    wakeUps += burst.lives[r].wakeUps;
    if (lastStart[r] < 0) ++unseen;
  }
  std::string server;
  if (!o.wrapper.empty()) {
    const Server& a = burst.serverBefore;
    const Server& b = burst.serverAfter;
    char text[160];
    if (a.pid == 0 || a.pid != b.pid) {
      std::snprintf(text, sizeof text, "; wine server: not the same one before and after");
    } else {
      std::snprintf(text, sizeof text, "; wine server CPU %.2f s, wake-ups %lld",
                    (b.cpuMs - a.cpuMs) / 1e3, b.wakeUps - a.wakeUps);
    }
    server = text;
  }
  std::string reply = o.reply.empty() ? "" : ", reply " + o.reply;
  std::printf(
      "%-22s %4d runs of %s%s: wall %7.2f s, board %7.2f s, wall/board %.3f; "
      "wait/ahead worst %.3f, median %.3f (a lone run %.0f ms off the board); "
      "runs' system CPU %.2f s (%.2f %% of board), %.2f s (%.2f %%) beyond %d lone runs'; "
      "user %.2f s; wake-ups %lld, %.0f beyond %d lone runs'%s%s%s\n",
      o.label.c_str(), o.runs, o.keyword.c_str(), reply.c_str(), burst.wallMs / 1e3, sumMs / 1e3,
      sumMs > 0 ? burst.wallMs / sumMs : 0.0, ratios.empty() ? 0.0 : ratios.back(), Median(ratios),
      offMs, systemMs / 1e3, sumMs > 0 ? 100 * systemMs / sumMs : 0.0,
      (systemMs - o.runs * loneSystemMs) / 1e3,
      sumMs > 0 ? 100 * (systemMs - o.runs * loneSystemMs) / sumMs : 0.0, o.runs, userMs / 1e3,
      wakeUps, static_cast<double>(wakeUps) - o.runs * loneWakeUps, o.runs, server.c_str(),
      burst.failed != 0 ? (", FAILED: " + std::to_string(burst.failed)).c_str() : "",
      unseen != 0 ? (", not in the trace: " + std::to_string(unseen)).c_str() : "");

  if (!o.samples.empty()) {
    std::ofstream out(o.samples);
    out << "# run\tstart_ms\tlife_ms\tboard_ms\tahead_ms\twait_over_ahead\tsystem_ms\tuser_ms"
           "\twake_ups\tfailed\n";
    char line[256];
    for (std::size_t r = 0; r < n; ++r) {
      const Life& l = burst.lives[r];
      std::snprintf(line, sizeof line, "%zu\t%.3f\t%.3f\t%.3f\t%.3f\t%.4f\t%.3f\t%.3f\t%ld\t%d\n",
                    r, l.startMs - burst.lives[0].startMs, l.lifeMs, boardMs[r], aheadMs[r],
                    ratio[r], l.systemMs, l.userMs, l.wakeUps, l.failed ? 1 : 0);
      out << line;
    }
    if (!out.flush()) {
      std::fprintf(stderr, "bench-burst: cannot write %s\n", o.samples.c_str());
      return 1;
    }
  }
  return burst.failed == 0 && unseen == 0 ? 0 : 1;
}
