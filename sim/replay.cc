#include "sim/replay.h"

#include <chrono>
#include <fstream>
#include <optional>

#include "sim/misuse.h"

namespace sim {
namespace {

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

// The lines of the file's first run: those of the first process it names.
std::vector<record::Entry> FirstRun(const std::string& path, bool* readable) {
  std::ifstream in(path);
  *readable = static_cast<bool>(in);
  std::vector<record::Entry> run;
  std::optional<unsigned long> pid;
  for (std::string line; std::getline(in, line);) {
    const std::optional<record::Entry> e = record::ParseLine(line);
    if (!e) continue;
    if (!pid) pid = e->pid;
    if (e->pid == *pid) run.push_back(*e);
  }
  return run;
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

bool StartReplay(const std::string& path) {
  bool readable = false;
  for (record::Entry& e : FirstRun(path, &readable)) {
    if (e.isCall()) gReplay.calls.push_back(std::move(e));
  }
  gReplay.active = true;
  if (!readable) Fail("cannot read " + path);
  return readable;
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
  if (e.word == record::kOperations[record::kQueue].word) {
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

std::vector<std::string> MissingInRecording(const std::string& path) {
  bool readable = false;
  std::vector<std::string> missing;
  for (const record::Entry& e : FirstRun(path, &readable)) {
    if (e.word == "missing") missing.push_back(e.rest.substr(0, e.rest.find(' ')));
  }
  return missing;
}

}  // namespace sim
