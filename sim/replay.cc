#include "sim/replay.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include "sim/misuse.h"

namespace sim {
namespace {

// "1 run", "3 runs": every message counts runs the one way.
std::string RunCount(std::size_t runs) {
  return std::to_string(runs) + (runs == 1 ? " run" : " runs");
}

// The largest recording read: a session is a few KiB, a busy day's a few MiB.
constexpr std::size_t kMaxRecording = 64u << 20;

struct Replay {
  bool active = false;
  bool failed = false;
  std::vector<record::Entry> calls;
  std::size_t next = 0;
  // The queue run at `next` has answered since `runStart`.
  bool inRun = false;
  std::chrono::steady_clock::time_point runStart;
};

Replay gReplay;

// Which run of which file a setting names.
struct Source {
  std::string path;
  std::size_t run = 1;               // from 1, when no process is named
  std::optional<unsigned long> pid;  // FILE#pid=P
  bool named = false;                // a run was named at all
};

std::optional<unsigned long> Whole(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

// "FILE", "FILE#N" or "FILE#pid=P"; a '#' followed by anything else is the
// file's own.
Source SourceOf(const std::string& setting) {
  Source s{setting};
  const std::size_t hash = setting.rfind('#');
  if (hash == std::string::npos) return s;
  const std::string_view after = std::string_view(setting).substr(hash + 1);
  if (const auto n = Whole(after); n && *n > 0) {
    s.run = *n;
  } else if (const auto pid = after.starts_with("pid=") ? Whole(after.substr(4)) : std::nullopt) {
    s.pid = *pid;
  } else {
    return s;
  }
  s.path = setting.substr(0, hash);
  s.named = true;
  return s;
}

// The run the setting names, read once; its problem, if any, said once.
struct Selected {
  bool read = false;
  std::vector<record::Entry> entries;
  std::string problem;
};

Selected Select(const std::string& setting) {
  const Source source = SourceOf(setting);
  Selected s;
  std::ifstream in(source.path, std::ios::binary);
  if (!in) {
    s.problem = "cannot read " + source.path;
    return s;
  }
  // In pieces, as far as the recording is long and no further than the
  // most a recording may be.
  std::string text;
  std::vector<char> piece(std::size_t{1} << 16);
  while (text.size() <= kMaxRecording) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (text.size() > kMaxRecording) {
    s.problem = source.path + " is larger than a recording can be";
    return s;
  }
  const record::Recording recording = record::ParseRecording(text);
  if (!recording.problem.empty()) {
    s.problem = source.path + " " + recording.problem;
    return s;
  }
  const std::vector<record::Run>& runs = recording.runs;
  const auto run =
      source.pid
          ? std::find_if(runs.begin(), runs.end(),
                         [&](const record::Run& r) { return r.entries.front().pid == *source.pid; })
          : runs.begin() + static_cast<std::ptrdiff_t>(std::min(source.run - 1, runs.size()));
  if (run == runs.end()) {
    s.problem = source.pid ? source.path + " holds no run of process " + std::to_string(*source.pid)
                           : source.path + " holds " + RunCount(runs.size()) + ", not a run " +
                                 std::to_string(source.run);
    return s;
  }
  if (runs.size() > 1 && !source.named) {
    const std::string note = "trsim: replay: " + source.path + " holds " + RunCount(runs.size()) +
                             "; the first is replayed (" + source.path + "#2 for the second)\n";
    std::fputs(note.c_str(), stderr);
    std::fflush(stderr);
  }
  s.read = true;
  s.entries = run->entries;
  return s;
}

// Read when the library is loaded (for the operations a run lacked) and
// used from the first call on: read once. A recording that cannot be
// replayed withholds none, so that the first call comes and says why.
const Selected& Named(const std::string& setting) {
  static const Selected kSelected = Select(setting);
  return kSelected;
}

void Fail(const std::string& what) {
  gReplay.failed = true;
  ReportMisuse("replay: " + what);
}

long long SinceRunStartUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               gReplay.runStart)
      .count();
}

}  // namespace

bool StartReplay(const std::string& setting) {
  const Selected& selected = Named(setting);
  for (const record::Entry& e : selected.entries) {
    if (e.isCall()) gReplay.calls.push_back(e);
  }
  gReplay.active = true;
  if (!selected.read) Fail(selected.problem);
  return selected.read;
}

bool Replaying() { return gReplay.active; }

const record::Entry* ReplayCall(const std::string& call) {
  Replay& r = gReplay;
  if (r.failed) return nullptr;
  if (r.inRun) {
    const record::Entry& run = r.calls[r.next];
    if (call != run.call) {
      // The run is over: the call is the next entry's.
      ++r.next;
      r.inRun = false;
    } else if (r.next + 1 < r.calls.size() && r.calls[r.next + 1].call == call &&
               SinceRunStartUs() >= r.calls[r.next + 1].us - run.us) {
      // The queue answered differently from then on.
      ++r.next;
      r.runStart = std::chrono::steady_clock::now();
      return &r.calls[r.next];
    } else {
      return &run;
    }
  }
  if (r.next >= r.calls.size()) {
    Fail("expected no more calls, got `" + call + "`");
    return nullptr;
  }
  const record::Entry& e = r.calls[r.next];
  if (e.call != call) {
    Fail("expected `" + e.call + "`, got `" + call + "`");
    return nullptr;
  }
  if (e.word == siusbxp::kOperations[siusbxp::kCheckRXQueue].word) {
    r.inRun = true;
    r.runStart = std::chrono::steady_clock::now();
  } else {
    ++r.next;
  }
  return &e;
}

void FinishReplay() {
  Replay& r = gReplay;
  if (!r.active || r.failed) return;
  const std::size_t made = r.next + (r.inRun ? 1 : 0);
  if (made < r.calls.size()) Fail("expected `" + r.calls[made].call + "`, got no more calls");
}

std::vector<std::string> MissingInRecording(const std::string& setting) {
  std::vector<std::string> missing;
  for (const record::Entry& e : Named(setting).entries) {
    if (e.word == "missing" && !e.note) missing.push_back(e.rest.substr(0, e.rest.find(' ')));
  }
  return missing;
}

}  // namespace sim
