// Starts N runs of one keyword together against one shared simulated board
// that never answers, and tells from the simulator's trace how well the
// board lock shares the board out:
//   wall / board   the burst's wall time over the sum of every run's time on
//                  the board (1.0: the board was never idle while runs waited)
//   wait / ahead   each run's time off the board, less a lone run's, over
//                  the board time of the other runs' cycles that came
//                  before its last one (1.0: it waited for the work queued
//                  ahead of it, and no longer)
//   system CPU     the kernel time of all the runs together (waiting that
//                  polls shows here)
//   bench-burst --program=PATH --sim-dir=DIR [--wrapper=PATH] [--runs=N]
//               [--keyword=K] [--label=TEXT]
// Under Wine the simulator is looked for beside the program; --sim-dir then
// names nothing. Children read no input and write to /dev/null.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

struct Options {
  std::string program;
  std::string simDir;
  std::string wrapper;
  std::string keyword = "2x1";
  std::string label = "native";
  int runs = 8;
};

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A board cycle in the trace: one run's calls from a count to its close.
struct Cycle {
  unsigned long pid;
  long long startUs;
  long long endUs;
};

std::vector<Cycle> Cycles(const std::string& trace) {
  std::ifstream in(trace);
  std::vector<Cycle> cycles;
  std::map<unsigned long, long long> open;  // a run's cycle begun at
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    long long us = 0;
    unsigned long pid = 0;
    std::string op;
    if (!(words >> us >> pid >> op)) continue;
    if (op == "count") open[pid] = us;
    const bool refused = op == "open" && line.find(" = 0") == std::string::npos;
    if ((op == "close" || refused) && open.count(pid) != 0) {
      cycles.push_back({pid, open[pid], us});
      open.erase(pid);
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
        value("--label=", o.label)) {
      continue;
    }
    if (value("--runs=", runs)) {
      o.runs = std::atoi(runs.c_str());
      if (o.runs > 0 && o.runs <= 512) continue;
    }
    std::fprintf(stderr, "bench-burst: what is %s?\n", argv[i]);
    return false;
  }
  return !o.program.empty();
}

struct Burst {
  double wallMs = 0;
  std::vector<double> lifeMs;  // each run's, from its start to its end
  std::vector<Cycle> cycles;
  double systemMs = 0;  // the runs' kernel time, all together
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
  env.push_back("TRSIM_REPLY=none");
  env.push_back("TRSIM_SHARED=" + z + board);
  env.push_back("TRSIM_TRACE=" + z + trace);
  if (!windows) env.push_back("LD_LIBRARY_PATH=" + o.simDir);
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
  std::vector<char*> envp = Pointers(env);
  std::map<pid_t, double> started;
  const double begin = NowMs();
  for (int i = 0; i < n; ++i) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
      std::exit(1);
    }
    started[pid] = NowMs();
  }
  for (int i = 0; i < n; ++i) {
    int status = 0;
    struct rusage usage {};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) break;
    burst.systemMs += static_cast<double>(usage.ru_stime.tv_sec) * 1e3 +
                      static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
    burst.lifeMs.push_back(NowMs() - started[pid]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++burst.failed;
  }
  burst.wallMs = NowMs() - begin;
  posix_spawn_file_actions_destroy(&actions);
  burst.cycles = Cycles(trace);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return burst;
}

double Ms(const Cycle& c) { return static_cast<double>(c.endUs - c.startUs) / 1e3; }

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
  std::vector<double> alone;
  for (int i = 0; i < 3; ++i) {
    const Burst lone = Run(o, 1);
    double board = 0;
    for (const Cycle& c : lone.cycles) board += Ms(c);
    if (!lone.lifeMs.empty()) alone.push_back(lone.lifeMs[0] - board);
  }
  const double offMs = Median(alone);

  const Burst burst = Run(o, o.runs);
  std::map<unsigned long, double> boardMs;  // each run's time on the board
  double sumMs = 0;
  for (const Cycle& c : burst.cycles) {
    boardMs[c.pid] += Ms(c);
    sumMs += Ms(c);
  }
  // The runs started together, so the one that ended last had its last
  // cycle last: lives, shortest first, are matched to runs by when their
  // last cycle began.
  std::vector<double> lives = burst.lifeMs;
  std::sort(lives.begin(), lives.end());
  std::vector<std::pair<long long, unsigned long>> lastStart;
  for (const auto& [pid, ms] : boardMs) {
    long long last = 0;
    for (const Cycle& c : burst.cycles) {
      if (c.pid == pid) last = std::max(last, c.startUs);
    }
    lastStart.emplace_back(last, pid);
  }
  std::sort(lastStart.begin(), lastStart.end());
  std::vector<double> ratios;
  for (std::size_t i = 0; i < lastStart.size() && i < lives.size(); ++i) {
    const auto [last, pid] = lastStart[i];
    double aheadMs = 0;
    for (const Cycle& c : burst.cycles) {
      if (c.pid != pid && c.startUs < last) aheadMs += Ms(c);
    }
    if (aheadMs > 0) ratios.push_back((lives[i] - boardMs[pid] - offMs) / aheadMs);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "%-30s %3d runs of %s: wall %6.2f s, board %6.2f s, wall/board %.3f; "
      "wait/ahead worst %.3f, median %.3f (a lone run %.0f ms off the board); "
      "system CPU %.2f s%s\n",
      o.label.c_str(), o.runs, o.keyword.c_str(), burst.wallMs / 1e3, sumMs / 1e3,
      sumMs > 0 ? burst.wallMs / sumMs : 0.0, ratios.empty() ? 0.0 : ratios.back(), Median(ratios),
      offMs, burst.systemMs / 1e3,
      burst.failed != 0 ? (", FAILED: " + std::to_string(burst.failed)).c_str() : "");
  return burst.failed == 0 ? 0 : 1;
}
