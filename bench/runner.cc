// Times tessaroute against the board simulator, one keyword of each command
// family, interleaved run by run with the yardstick making the same delays,
// and prints a table: wall time (CLOCK_MONOTONIC around posix_spawn and
// wait4), CPU time and peak resident memory (the rusage wait4 returns).
//   bench-runner --program=PATH --yardstick=PATH [--before=PATH]
//                [--wrapper=PATH] [--sim-dir=DIR] [--runs=N] [--label=TEXT]
//                [--cases=NAME,...] [--table=FILE] [--data=FILE]
//                [--samples=FILE] [--note=TEXT]
// --before is another build of the program (the one before a change), run
// in the same rounds; --cases keeps only the cases named (as the table names
// them). --wrapper runs them all through another program (wine); --sim-dir
// is put in LD_LIBRARY_PATH. Children read no input and write to /dev/null.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One row of the table. The same case drives both commands: the program is given the keyword and
// the yardstick the steps, and both run with the same setting. The views point at string literals,
// so they stay valid for the whole run.
struct Case {
  std::string_view name;           // as the table shows it
  std::string_view keyword;        // what the program is given
  std::string_view setting;        // an extra simulator setting, NAME=VALUE, or empty
  std::vector<std::string> steps;  // the yardstick's arguments: the keyword's delays
};

// Each keyword's delays in the order the program makes them: 100 ms after
// every packet, 10 ms between the calls of a route, a restart or an EDID
// mode, 100 ms between the two switches of a mode setting, and the 1000 ms
// reply wait when no reply comes.
const std::vector<Case>& Cases() {
  // Built once, on the first call, and handed out by reference. The order here is the order of the
  // table's rows, and main indexes its sample vectors by position in this list.
  static const std::vector<Case> cases = {
      {"HPDx1", "HPDx1", "", {"100"}},
      {"RSTx1", "RSTx1", "", {"100", "100"}},
      {"2x1", "2x1", "", {"100", "10", "100"}},
      {"RESTART_SOURCE", "RESTART_SOURCE", "", {"100", "10", "100", "10"}},
      {"ADVAUDIO_ON", "ADVAUDIO_ON", "", {"100", "100", "100"}},
      {"FixedEDID", "FixedEDID", "", {"100", "10", "100", "10", "100"}},
      {"READ_EDID_EPA",
       "READ_EDID_EPA",
       "",
       {"100", "100", "100", "100", "100", "100", "100", "100"}},
      {"2x1 no reply", "2x1", "TRSIM_REPLY=none", {"100", "10", "w1000", "100"}},
  };
  return cases;
}

// Adds up the steps, counting a polled wait like a sleep. For "2x1 no reply" the steps 100, 10,
// w1000 and 100 give 1210 ms.
long FloorMs(const Case& c) {
  long sum = 0;
  for (const std::string& step : c.steps) {
    // The leading w has to be skipped first, because strtol stops at a letter and would count
    // w1000 as 0.
    sum += std::strtol(step.c_str() + (step[0] == 'w' ? 1 : 0), nullptr, 10);
  }
  return sum;
}

struct Options {
  std::string program;
  std::string yardstick;
  std::string before;  // empty: none
  std::string cases;   // empty: all
  std::string wrapper;
  std::string simDir;
  std::string label = "native";
  std::string table;
  std::string data;
  std::string samples;
  std::string note;  // added to the legend
  // Has to stay above 0, since the medians and the minimum are taken over this many samples.
  // ParseOptions refuses other values.
  int runs = 15;
};

struct Sample {
  double wallMs = 0;
  double cpuMs = 0;  // user + system
  long maxRssKiB = 0;
  int status = 0;  // exit status, or 128 + signal
};

// The clock counts in nanoseconds and rusage in microseconds; these two overloads bring both to
// milliseconds, so the figures can be compared. 1 s and 500000000 ns give 1500.
double Ms(const timespec& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double Ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Builds the null-terminated array that posix_spawn takes for arguments and environment. The
// pointers lead into the caller's strings, so those must outlive the array and must not be changed
// while it is in use.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The runner's own environment with the case's settings added or replaced.
std::vector<std::string> Environment(const Options& options, const Case& c) {
  std::vector<std::string> added;
  // This takes the place of an inherited LD_LIBRARY_PATH as a whole; the old value is not kept
  // behind the new one.
  if (!options.simDir.empty()) added.push_back("LD_LIBRARY_PATH=" + options.simDir);
  if (!c.setting.empty()) added.emplace_back(c.setting);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& a) {
      // Compares the names with their equals sign, so a name that merely begins with another one
      // does not match. For an entry without an equals sign, npos + 1 wraps to 0 and the compared
      // part is empty, so the entry is kept.
      return entry.substr(0, entry.find('=') + 1) == a.substr(0, a.find('=') + 1);
    });
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

// Starts one child, waits for it and measures it. Both vectors are taken by value because Pointers
// needs strings it can point into without const, and they live here until the child has been
// reaped. A command that cannot be started ends the whole benchmark.
Sample RunOnce(std::vector<std::string> argv, std::vector<std::string> env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);

  Sample sample;
  timespec start{};
  timespec end{};
  pid_t pid = 0;
  // Started only after the arguments, environment and file actions are ready, so that their cost
  // stays out of the wall time while that of the spawn itself is in it.
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawn returns the error number instead of setting errno, hence strerror of its result.
    std::fprintf(stderr, "bench-runner: cannot start %s: %s\n", args[0], std::strerror(spawned));
    std::exit(1);
  }
  int wstatus = 0;
  rusage usage{};
  // A signal to the runner can interrupt the wait while the child still runs, so the wait is taken
  // up again.
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  sample.wallMs = Ms(end) - Ms(start);
  sample.cpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
  sample.maxRssKiB = usage.ru_maxrss;
  // A child killed by signal 9 is recorded as 137, the way a shell reports it, so a death by
  // signal counts as a failed run too.
  sample.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return sample;
}

// Puts the wrapper first when there is one, so that it is what gets started and the program
// becomes its first argument. RunOnce uses posix_spawn, which does not search PATH, so the first
// element has to be a path.
std::vector<std::string> Command(const Options& options, const std::string& program,
                                 const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (!options.wrapper.empty()) argv.push_back(options.wrapper);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty. With 15 values it
// returns the one at index 7; with 4 it returns the mean of those at indices 1 and 2.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Summary {
  double wallMedian = 0;
  double wallMin = 0;
  double cpuMedian = 0;
  long maxRssKiB = 0;
  int failed = 0;  // runs that did not exit with status 0
};

// Needs at least one sample, for the medians and for the dereferenced minimum. Runs that failed
// are counted, but their times and memory still go into the figures.
Summary Summarise(const std::vector<Sample>& samples) {
  std::vector<double> wall;
  std::vector<double> cpu;
  Summary s;
  for (const Sample& sample : samples) {
    wall.push_back(sample.wallMs);
    cpu.push_back(sample.cpuMs);
    s.maxRssKiB = std::max(s.maxRssKiB, sample.maxRssKiB);
    if (sample.status != 0) ++s.failed;
  }
  s.wallMedian = Median(wall);
  s.wallMin = *std::min_element(wall.begin(), wall.end());
  s.cpuMedian = Median(cpu);
  return s;
}

// The median of the round-by-round differences of a from b: what one adds
// over the other, with the machine's load of each round falling on both.
double PairedMedian(const std::vector<Sample>& a, const std::vector<Sample>& b) {
  std::vector<double> differences;
  for (std::size_t r = 0; r < a.size() && r < b.size(); ++r) {
    differences.push_back(a[r].wallMs - b[r].wallMs);
  }
  return Median(differences);
}

// The cases named in a comma-separated list (all where it is empty); false
// where a name is no case's.
bool Chosen(const std::string& names, std::vector<Case>& chosen) {
  const std::vector<Case>& all = Cases();
  if (names.empty()) {
    chosen = all;
    return true;
  }
  std::string_view rest = names;
  while (!rest.empty()) {
    const std::string_view name = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    const auto c =
        std::find_if(all.begin(), all.end(), [&](const Case& k) { return k.name == name; });
    if (c == all.end()) {
      std::fprintf(stderr, "bench-runner: no case is named %.*s\n", static_cast<int>(name.size()),
                   name.data());
      return false;
    }
    chosen.push_back(*c);
  }
  return true;
}

// printf onto the end of a string.
__attribute__((format(printf, 2, 3))) void Append(std::string& text, const char* format, ...) {
  // One call adds at most 511 characters, as vsnprintf cuts off what does not fit. The legend and
  // the note are therefore added to the table directly.
  char line[512];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
}

// Reads only the first three numbers of the line. Where the file is absent or reads differently
// the answer is "unknown", and the benchmark goes on.
std::string LoadAverage() {
  char text[128] = {};
  std::FILE* in = std::fopen("/proc/loadavg", "r");
  if (in == nullptr) return "unknown";
  double one = 0;
  double five = 0;
  double fifteen = 0;
  const int got = std::fscanf(in, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(in);
  if (got != 3) return "unknown";
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string Machine() {
  utsname name{};
  uname(&name);
  return std::string(name.sysname) + " " + name.release + " " + name.machine + ", " +
         std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

bool ParseOptions(int argc, char* argv[], Options& options) {
  const struct {
    std::string_view prefix;
    std::string* value;
  } named[] = {
      {"--program=", &options.program}, {"--yardstick=", &options.yardstick},
      {"--before=", &options.before},   {"--cases=", &options.cases},
      {"--wrapper=", &options.wrapper}, {"--sim-dir=", &options.simDir},
      {"--label=", &options.label},     {"--table=", &options.table},
      {"--data=", &options.data},       {"--samples=", &options.samples},
      {"--note=", &options.note},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool known = false;
    for (const auto& n : named) {
      if (arg.starts_with(n.prefix)) {
        *n.value = std::string(arg.substr(n.prefix.size()));
        known = true;
      }
    }
    if (arg.starts_with("--runs=")) {
      options.runs = std::atoi(argv[i] + 7);
      known = options.runs > 0;
    }
    if (!known) {
      std::fprintf(stderr, "bench-runner: unknown or bad option: %s\n", argv[i]);
      return false;
    }
  }
  if (options.program.empty() || options.yardstick.empty()) {
    std::fputs("bench-runner: --program and --yardstick are needed\n", stderr);
    return false;
  }
  return true;
}

void WriteFile(const std::string& path, const std::string& text) {
  // An empty path means the option was not given, and nothing is written.
  if (path.empty()) return;
  std::FILE* out = std::fopen(path.c_str(), "w");
  const bool written =
      out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose is called before the result of the write is looked at, so the file is closed even after
  // a short write. Its own result matters because buffered text may reach the disk only then.
  if (out == nullptr || std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "bench-runner: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  std::vector<Case> cases;
  if (!Chosen(options.cases, cases)) return 2;
  const bool before = !options.before.empty();
  const std::string loadBefore = LoadAverage();
  const std::string started = Now();

  // One unrecorded round first: it fills the page cache (and, under Wine,
  // brings up the prefix's services).
  for (const Case& c : cases) {
    const std::vector<std::string> env = Environment(options, c);
    RunOnce(Command(options, options.program, {std::string(c.keyword)}), env);
    if (before) RunOnce(Command(options, options.before, {std::string(c.keyword)}), env);
    RunOnce(Command(options, options.yardstick, c.steps), env);
  }

  // Round by round, each case's program (and the program before) and
  // yardstick run back to back, taking turns to go first, so that a change
  // in the machine's load falls on them alike.
  std::vector<std::vector<Sample>> program(cases.size());
  std::vector<std::vector<Sample>> previous(cases.size());
  std::vector<std::vector<Sample>> yardstick(cases.size());
  for (int round = 0; round < options.runs; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const std::vector<std::string> env = Environment(options, c);
      const std::vector<std::string> keyword = {std::string(c.keyword)};
      const auto runProgram = [&] {
        program[i].push_back(RunOnce(Command(options, options.program, keyword), env));
      };
      const auto runBefore = [&] {
        if (before) previous[i].push_back(RunOnce(Command(options, options.before, keyword), env));
      };
      const auto runYardstick = [&] {
        yardstick[i].push_back(RunOnce(Command(options, options.yardstick, c.steps), env));
      };
      // Every order of the three in turn (of the two, both).
      switch (round % 6) {
        case 0: runProgram(), runBefore(), runYardstick(); break;
        case 1: runYardstick(), runBefore(), runProgram(); break;
        case 2: runBefore(), runYardstick(), runProgram(); break;
        case 3: runProgram(), runYardstick(), runBefore(); break;
        case 4: runYardstick(), runProgram(), runBefore(); break;
        default: runBefore(), runProgram(), runYardstick(); break;
      }
    }
    std::fprintf(stderr, "\r%s: round %d of %d", options.label.c_str(), round + 1, options.runs);
  }
  std::fputs("\n", stderr);
  const std::string loadAfter = LoadAverage();
  rusage self{};
  getrusage(RUSAGE_SELF, &self);

  std::string table;
  std::string data;
  Append(table, "%s: %s\n", options.label.c_str(), options.program.c_str());
  if (before) Append(table, "  before %s\n", options.before.c_str());
  Append(table, "  yardstick %s\n", options.yardstick.c_str());
  Append(table, "  %d runs each, interleaved; %s; %s\n", options.runs, started.c_str(),
         Machine().c_str());
  Append(table, "  load average before %s, after %s\n\n", loadBefore.c_str(), loadAfter.c_str());
  Append(table, "%-15s %6s %9s %9s %9s %9s %9s %8s %8s %8s %8s", "keyword", "floor", "median",
         "min", "yardstk", "overhead", "paired", "cpu", "ys cpu", "maxrss", "ys rss");
  if (before) Append(table, " %9s %9s %8s", "before", "b paired", "b cpu");
  table += "\n";
  Append(table, "%-15s %6s %9s %9s %9s %9s %9s %8s %8s %8s %8s", "", "ms", "ms", "ms", "ms", "ms",
         "ms", "ms", "ms", "KiB", "KiB");
  if (before) Append(table, " %9s %9s %8s", "ms", "ms", "ms");
  table += "\n";
  data +=
      "# keyword\tfloor_ms\tmedian_ms\tmin_ms\tyardstick_median_ms\toverhead_ms\tcpu_ms"
      "\tyardstick_cpu_ms\tmaxrss_kib\tyardstick_maxrss_kib\tfailed_runs\tpaired_overhead_ms"
      "\tbefore_median_ms\tbefore_paired_overhead_ms\tbefore_cpu_ms\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Summary p = Summarise(program[i]);
    const Summary y = Summarise(yardstick[i]);
    const Summary b = before ? Summarise(previous[i]) : Summary{};
    const double paired = PairedMedian(program[i], yardstick[i]);
    const double bPaired = before ? PairedMedian(previous[i], yardstick[i]) : 0.0;
    const std::string name(cases[i].name);
    const int failed = p.failed + y.failed + b.failed;
    Append(table, "%-15s %6ld %9.2f %9.2f %9.2f %9.2f %9.2f %8.2f %8.2f %8ld %8ld", name.c_str(),
           FloorMs(cases[i]), p.wallMedian, p.wallMin, y.wallMedian, p.wallMedian - y.wallMedian,
           paired, p.cpuMedian, y.cpuMedian, p.maxRssKiB, y.maxRssKiB);
    if (before) Append(table, " %9.2f %9.2f %8.2f", b.wallMedian, bPaired, b.cpuMedian);
    if (failed != 0) Append(table, "  (%d runs exited with a status other than 0)", failed);
    table += "\n";
    Append(data, "\"%s\"\t%ld\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%ld\t%ld\t%d\t%.3f",
           name.c_str(), FloorMs(cases[i]), p.wallMedian, p.wallMin, y.wallMedian,
           p.wallMedian - y.wallMedian, p.cpuMedian, y.cpuMedian, p.maxRssKiB, y.maxRssKiB, failed,
           paired);
    if (before) {
      Append(data, "\t%.3f\t%.3f\t%.3f\n", b.wallMedian, bPaired, b.cpuMedian);
    } else {
      data += "\t\t\t\n";
    }
  }
  table +=
      "\n"
      "floor     the delays the keyword must make\n"
      "median    the program's wall time, median of the runs (from spawn to reaped)\n"
      "min       the program's wall time, the shortest run\n"
      "yardstk   the yardstick's wall time, median: the same delays and nothing else\n"
      "overhead  median minus yardstk\n"
      "paired    the median of the program's run minus the yardstick's of the same round:\n"
      "          what the program adds\n"
      "cpu       user + system CPU time of the program, median (the rusage wait4 gives)\n"
      "ys cpu    the same for the yardstick\n"
      "maxrss    peak resident memory of the program, the largest of the runs\n"
      "ys rss    the same for the yardstick\n";
  if (before) {
    table +=
        "before    the program before, its wall time, median (run in the same rounds)\n"
        "b paired  the same as paired, for the program before\n"
        "b cpu     the same as cpu, for the program before\n";
  }
  // A child's peak is counted from the memory of the process it was spawned
  // from, so nothing below the runner's own peak can show.
  Append(table,
         "A peak is counted from the runner's resident memory at the spawn (at most %ld KiB): "
         "figures at or\nbelow it are upper bounds.\n",
         self.ru_maxrss);
  if (!options.note.empty()) table += options.note + "\n";

  std::string samples = "# keyword\tround\twho\twall_ms\tcpu_ms\tmaxrss_kib\tstatus\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name(cases[i].name);
    for (std::size_t r = 0; r < program[i].size(); ++r) {
      std::vector<std::pair<const char*, Sample>> who = {{"program", program[i][r]},
                                                         {"yardstick", yardstick[i][r]}};
      if (before) who.emplace_back("before", previous[i][r]);
      for (const auto& [name2, s] : who) {
        Append(samples, "\"%s\"\t%zu\t%s\t%.3f\t%.3f\t%ld\t%d\n", name.c_str(), r + 1, name2,
               s.wallMs, s.cpuMs, s.maxRssKiB, s.status);
      }
    }
  }

  std::fputs(table.c_str(), stdout);
  WriteFile(options.table, table);
  WriteFile(options.data, data);
  WriteFile(options.samples, samples);
  return 0;
}
