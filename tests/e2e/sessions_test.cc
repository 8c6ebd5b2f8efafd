// A recorded session (tests/sessions/*.trace) replayed: the program runs with
// the recorder in front of the simulator, which answers from the recording.
// The run must show the session's warnings and status, and its new recording
// must equal the stored one apart from times; the pauses between calls must
// be those of the stored one, from below within a little and from above
// within a margin. A file of several runs is one case a run (--run=N).
//
// Besides the recorder's lines, a session file may hold comment lines, each
// for the run whose header follows it:
//   # run: ARG ...        the command line (else the header's arg1=...)
//   # status: N           the exit status (else the recorded exit status=N)
//   # warning: TEXT       each warning line, in order ("{library}": the
//                         library's file name); "# warnings: none"
//
// Replay.* take the session given and damage it: the simulator refuses it
// and says which line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/recording.h"

namespace e2e {
namespace {

// A pause may come out this much shorter (the clock's and the scheduler's
// slack), or a tenth shorter where that is more (a long pause recorded on a
// loaded machine holds more than the delay the program must make), or this
// much longer (a loaded machine) than recorded; under Wine, where the first
// warning of a run loads the libraries for its box, longer still. A delay
// the program leaves out or halves is caught all the same.
constexpr long long kEarlierUs = 5'000;
constexpr long long kLaterUs = 250'000;
constexpr long long kLaterUnderWineUs = 2'000'000;

struct Session {
  std::vector<std::string> args;
  bool argsGiven = false;
  std::optional<int> status;
  std::optional<std::vector<std::string>> warnings;
  std::vector<record::Entry> recording;
  std::size_t runs = 0;  // in the file
  std::string problem;   // why the file cannot be replayed
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The run of the file (from 1), with what its comments say.
Session ReadSession(const std::string& path, std::size_t run) {
  Session s;
  const record::Recording file = record::ParseRecording(FileText(path));
  s.runs = file.runs.size();
  s.problem = file.problem;
  if (!s.problem.empty() || run < 1 || run > file.runs.size()) {
    if (s.problem.empty()) s.problem = "no run " + std::to_string(run);
    return s;
  }
  const record::Run& chosen = file.runs[run - 1];
  for (std::string line : chosen.comments) {
    line.erase(0, line.find_first_not_of(' '));
    if (line.rfind("run:", 0) == 0) {
      std::istringstream words(line.substr(4));
      for (std::string w; words >> w;) s.args.push_back(w);
      s.argsGiven = true;
    } else if (line.rfind("status:", 0) == 0) {
      s.status = std::stoi(line.substr(7));
    } else if (line.rfind("warnings: none", 0) == 0) {
      s.warnings.emplace();
    } else if (line.rfind("warning: ", 0) == 0) {
      if (!s.warnings) s.warnings.emplace();
      s.warnings->push_back(line.substr(9));
    }
  }
  s.recording = chosen.entries;
  if (!s.argsGiven) {
    const record::Entry& header = s.recording.front();
    for (std::uint64_t i = 1; i < header.number("argc"); ++i) {
      s.args.push_back(header.values.at("arg" + std::to_string(i)));
    }
  }
  if (!s.status && s.recording.back().word == "exit") {
    const std::uint64_t status = s.recording.back().number("status", 999);
    if (status != 999) s.status = static_cast<int>(status);
  }
  return s;
}

std::size_t ChosenRun() { return config().run.empty() ? 1 : std::stoul(config().run); }

// What must be the same in both: each call with its status and what it
// handed back, and what the library lacked; not the times, nor how many
// checks a busy poll made.
std::vector<std::string> Comparable(const std::vector<record::Entry>& recording) {
  std::vector<std::string> lines;
  for (const record::Entry& e : recording) {
    if (e.word == "missing") lines.push_back("missing " + e.rest);
    if (!e.isCall()) continue;
    std::string line = e.call + " = " + std::to_string(e.status);
    for (const auto& [key, value] : e.values) {
      if (key != "took" && key != "calls") line.append(" ").append(key).append("=").append(value);
    }
    if (!e.text.empty() || e.word == "string") line.append(" ").append(record::Quoted(e.text));
    if (!e.reply.empty()) line.append(" ").append(record::Hex(e.reply));
    lines.push_back(line);
  }
  return lines;
}

// Each call's start after the end of the one before, and how long each run
// of queue checks lasted.
std::vector<long long> Pauses(const std::vector<record::Entry>& recording) {
  std::vector<long long> pauses;
  const record::Entry* before = nullptr;
  for (const record::Entry& e : recording) {
    if (!e.isCall()) continue;
    if (before != nullptr) {
      pauses.push_back(e.us - before->us - static_cast<long long>(before->number("took")));
    }
    if (e.word == "queue") pauses.push_back(static_cast<long long>(e.number("took")));
    before = &e;
  }
  return pauses;
}

TEST(Session, ReplaysAsRecorded) {
  ASSERT_FALSE(config().session.empty()) << "--session=FILE";
  ASSERT_FALSE(config().libraries.recorder.empty()) << "--recorder=PATH";
  const Session session = ReadSession(config().session, ChosenRun());
  ASSERT_EQ(session.problem, "") << config().session;
  ASSERT_TRUE(config().run.empty() || session.runs > 1) << "--run for a file of one run";

  // Under Wine a prefix of its own: its board lock, its pauses, its own.
  const Scratch scratch = MakeScratch({.ownPrefix = config().program.windows});
  ASSERT_FALSE(scratch.root.empty());
  const fs::path stored = scratch.root / "session.trace";
  fs::copy_file(config().session, stored);
  // A file of one run as it is; of several, the run named.
  const std::string replay =
      ChildPath(stored) + (session.runs > 1 ? "#" + std::to_string(ChosenRun()) : "");
  const ProcessResult result =
      RunProcess(ChildArgv(scratch, session.args),
                 ChildEnvironment(scratch, scratch.root / "trace", {"TRSIM_REPLAY=" + replay}),
                 scratch.work.string(), scratch.root.string(), 120);

  if (session.status) {
    EXPECT_EQ(result.status, *session.status);
  }
  const std::vector<std::string> err = Lines(Normalised(result.err));
  if (session.warnings) {
    std::vector<std::string> warnings;
    for (const std::string& w : *session.warnings) warnings.push_back(Worded(w));
    // "{...}" in a warning stands for any text (a load failure's reason is
    // the system's words).
    EXPECT_TRUE(err.size() == warnings.size() &&
                std::equal(warnings.begin(), warnings.end(), err.begin(), LineMatches))
        << ::testing::PrintToString(err) << "\nexpected\n"
        << ::testing::PrintToString(warnings);
  }
  for (const std::string& line : err) EXPECT_NE(line.rfind("trsim:", 0), 0u) << line;

  const std::vector<record::Entry> now = ReadRecording(Recording(scratch).string());
  EXPECT_EQ(Comparable(now), Comparable(session.recording));
  const std::vector<long long> was = Pauses(session.recording);
  const std::vector<long long> is = Pauses(now);
  ASSERT_EQ(is.size(), was.size());
  const long long later = config().program.windows ? kLaterUnderWineUs : kLaterUs;
  for (std::size_t i = 0; i < was.size(); ++i) {
    EXPECT_GE(is[i], was[i] - std::max(kEarlierUs, was[i] / 10)) << "pause " << i;
    EXPECT_LE(is[i], was[i] + later) << "pause " << i;
  }
  RemoveScratch(scratch);
}

// The session given, damaged as a recording is by accident: the simulator
// refuses it whole, says which line on standard error, and refuses every
// call, so that a replay of it fails.
TEST(Replay, RefusesADamagedRecordingAndSaysWhichLine) {
  ASSERT_FALSE(config().session.empty()) << "--session=FILE";
  const std::string whole = FileText(config().session);
  // The number of the line at `at`, from 1.
  const auto lineAt = [](const std::string& text, std::size_t at) {
    at = std::min(at, text.size());
    return 1 + static_cast<std::size_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  };
  const auto lineOf = [&](const std::string& text) { return lineAt(whole, whole.find(text)); };
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // The last line cut short, as a full disk leaves it.
  const std::size_t lastLine = whole.rfind('\n', whole.size() - 2) + 1;
  const std::string torn = whole.substr(0, lastLine + (whole.size() - lastLine) / 2);
  const struct {
    const char* what;
    std::string text;
    std::size_t line;
    std::string problem;
  } rows[] = {
      {"a read cut after its first byte", replaced(" got=2 06 06 ", " got=2 06 "),
       lineOf(" got=2 06 06 "), "a read that got 2 of 2 bytes gives 1"},
      {"a status that is not a number", replaced(" count = 0 ", " count = x "),
       lineOf(" count = 0 "), "the status `x` is not a number"},
      {"a count that is not a number", replaced(" count=1 ", " count=one "), lineOf(" count=1 "),
       "`count=one` is not a number"},
      {"a line that is none of a recording's", replaced(" count = 0 ", " count 0 "),
       lineOf(" count = 0 "), "a call with no status"},
      {"a torn last line", torn,
       static_cast<std::size_t>(std::count(torn.begin(), torn.end(), '\n')) + 1,
       "cut short: it has no line end"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NE(row.text, whole) << "the session given has no such line to damage";
    const Scratch scratch = MakeScratch({.ownPrefix = config().program.windows});
    ASSERT_FALSE(scratch.root.empty());
    const fs::path damaged = scratch.root / "damaged.trace";
    std::ofstream(damaged, std::ios::binary) << row.text;
    const ProcessResult result = RunProcess(
        ChildArgv(scratch, {"2x1"}),
        ChildEnvironment(scratch, scratch.root / "trace", {"TRSIM_REPLAY=" + ChildPath(damaged)}),
        scratch.work.string(), scratch.root.string(), 120);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> err = Lines(Normalised(result.err));
    const std::string said = "trsim: replay: " + ChildPath(damaged) + " line " +
                             std::to_string(row.line) + ": " + row.problem;
    EXPECT_NE(std::find(err.begin(), err.end(), said), err.end())
        << ::testing::PrintToString(err) << "\nexpected a line\n"
        << said;
    // Nothing was answered from it.
    for (const std::string& call : RecordedCalls(ReadRecording(Recording(scratch).string()))) {
      EXPECT_NE(call.rfind("count = 0", 0), 0u) << call;
    }
    RemoveScratch(scratch);
  }
}

}  // namespace
}  // namespace e2e
