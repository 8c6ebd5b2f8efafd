// A recorded session (tests/sessions/*.trace) replayed: the program runs with
// the recorder in front of the simulator, which answers from the recording.
// The run must show the session's warnings and status, and its new recording
// must equal the stored one apart from times; the pauses between calls must
// be those of the stored one, from below within a little and from above
// within a margin.
//
// Besides the recorder's lines, a session file may hold comment lines:
//   # run: ARG ...        the command line (else the header's arg1=...)
//   # status: N           the exit status (else the recorded exit status=N)
//   # warning: TEXT       each warning line, in order ("{library}": the
//                         library's file name); "# warnings: none"
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/recording.h"

namespace e2e {
namespace {

// A pause may come out this much shorter (the clock's and the scheduler's
// slack) or this much longer (a loaded machine) than recorded; under Wine,
// where the first warning of a run loads the libraries for its box, longer
// still.
constexpr long long kEarlierUs = 5'000;
constexpr long long kLaterUs = 250'000;
constexpr long long kLaterUnderWineUs = 2'000'000;

struct Session {
  std::vector<std::string> args;
  bool argsGiven = false;
  std::optional<int> status;
  std::optional<std::vector<std::string>> warnings;
  std::vector<record::Entry> recording;
};

Session ReadSession(const std::string& path) {
  Session s;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# run:", 0) == 0) {
      std::istringstream words(line.substr(6));
      for (std::string w; words >> w;) s.args.push_back(w);
      s.argsGiven = true;
    } else if (line.rfind("# status:", 0) == 0) {
      s.status = std::stoi(line.substr(9));
    } else if (line.rfind("# warnings: none", 0) == 0) {
      s.warnings.emplace();
    } else if (line.rfind("# warning: ", 0) == 0) {
      if (!s.warnings) s.warnings.emplace();
      s.warnings->push_back(line.substr(11));
    }
  }
  s.recording = ReadRecording(path);
  if (!s.recording.empty() && !s.argsGiven) {
    const record::Entry& header = s.recording.front();
    for (std::uint64_t i = 1; i < header.number("argc"); ++i) {
      s.args.push_back(header.values.at("arg" + std::to_string(i)));
    }
  }
  if (!s.status && !s.recording.empty() && s.recording.back().word == "exit") {
    const std::uint64_t status = s.recording.back().number("status", 999);
    if (status != 999) s.status = static_cast<int>(status);
  }
  return s;
}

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
  ASSERT_FALSE(config().recorder.empty()) << "--recorder=PATH";
  const Session session = ReadSession(config().session);
  ASSERT_FALSE(session.recording.empty()) << "no recorder lines in " << config().session;
  ASSERT_EQ(session.recording.front().word, "recorder");

  // Under Wine a prefix of its own: its board lock, its pauses, its own.
  const Scratch scratch = MakeScratch({.ownPrefix = config().windows});
  ASSERT_FALSE(scratch.root.empty());
  const fs::path stored = scratch.root / "session.trace";
  fs::copy_file(config().session, stored);
  const ProcessResult result = RunProcess(
      ChildArgv(scratch, session.args),
      ChildEnvironment(scratch, scratch.root / "trace", {"TRSIM_REPLAY=" + ChildPath(stored)}),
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
  const long long later = config().windows ? kLaterUnderWineUs : kLaterUs;
  for (std::size_t i = 0; i < was.size(); ++i) {
    EXPECT_GE(is[i], was[i] - kEarlierUs) << "pause " << i;
    EXPECT_LE(is[i], was[i] + later) << "pause " << i;
  }
  RemoveScratch(scratch);
}

}  // namespace
}  // namespace e2e
