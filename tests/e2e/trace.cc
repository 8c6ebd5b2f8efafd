#include "tests/e2e/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/e2e/recording.h"
#include "tests/expectations.h"

namespace {

// Calls made on a handle name it first; an open names the one it hands out.
bool TakesHandle(const std::string& op) {
  return op == "close" || op == "read" || op == "write" || op == "flush" || op == "queue";
}

TraceLine Parse(const record::Entry& e) {
  std::istringstream in(e.rest);
  TraceLine t{e.us, e.pid, e.word, "", ""};
  std::vector<std::string> words = {t.op};
  for (std::string w; in >> w;) {
    if (TakesHandle(t.op) && words.size() == 1 && t.handle.empty()) {
      t.handle = w;
    } else if (t.op == "open" && w.rfind("handle=", 0) == 0) {
      t.handle = w.substr(7);
    } else {
      words.push_back(w);
    }
  }
  for (const std::string& w : words) t.text += (t.text.empty() ? "" : " ") + w;
  return t;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// "write b b b ... = STATUS"
std::string PacketOf(const TraceLine& t) {
  const std::vector<std::string> words = Words(t.text);
  std::string packet;
  for (std::size_t i = 1; i < words.size() && words[i] != "="; ++i) {
    packet += (packet.empty() ? "" : " ") + words[i];
  }
  return packet;
}

int StatusOf(const TraceLine& t) {
  const std::vector<std::string> words = Words(t.text);
  const auto eq = std::find(words.begin(), words.end(), "=");
  return eq + 1 < words.end() ? std::stoi(*(eq + 1)) : -1;
}

bool Is(const TraceLine& t, const char* op) { return t.op == op; }

constexpr long long kMs = 1000;
// The wait for a reply is measured on a millisecond tick counter: in real
// time it may end up to one tick early (GetTickCount ticks every ~16 ms).
constexpr long long kTickGranularity = 16 * kMs;

// The board calls of a run: each begins with its device count.
std::vector<std::vector<TraceLine>> BoardCalls(const std::vector<TraceLine>& trace) {
  std::vector<std::vector<TraceLine>> calls;
  for (const TraceLine& t : trace) {
    if (Is(t, "count")) calls.emplace_back();
    if (!calls.empty() && !Is(t, "exit")) calls.back().push_back(t);
  }
  return calls;
}

// At most one open, and a close of that same handle after a successful one;
// every call on a handle in between uses it.
void CheckOneOpenAndClose(const std::vector<TraceLine>& call, std::size_t k) {
  std::vector<std::string> opened;
  for (const TraceLine& t : call) {
    if (Is(t, "open") && StatusOf(t) == 0) opened.push_back(t.handle);
  }
  const auto closes =
      std::count_if(call.begin(), call.end(), [](const TraceLine& t) { return Is(t, "close"); });
  ASSERT_LE(opened.size(), 1u) << "call " << k;
  EXPECT_EQ(static_cast<std::size_t>(closes), opened.size()) << "call " << k;
  for (const TraceLine& t : call) {
    if (t.handle.empty() || Is(t, "open")) continue;
    ASSERT_EQ(opened.size(), 1u) << "call " << k << " uses a handle it never opened: " << t.text;
    EXPECT_EQ(t.handle, opened[0]) << "call " << k << ": " << t.text;
  }
}

void CheckDelays(const BridgeExpectations& expected, const std::vector<TraceLine>& call,
                 std::size_t k) {
  const auto write =
      std::find_if(call.begin(), call.end(), [](const TraceLine& t) { return Is(t, "write"); });
  const auto close =
      std::find_if(call.begin(), call.end(), [](const TraceLine& t) { return Is(t, "close"); });
  if (write == call.end() || close == call.end()) return;
  const bool query = IsQuery(PacketOf(*write));
  const bool delivered = StatusOf(*write) == 0;
  long long last = write->us;
  const TraceLine* read = nullptr;
  bool queueRefused = false;
  for (auto it = write; it != close; ++it) {
    last = std::max(last, it->us);
    if (Is(*it, "read")) read = &*it;
    if (Is(*it, "queue") && StatusOf(*it) != 0) queueRefused = true;
  }
  // A query that got neither a reply nor a refused check waited the whole
  // second on the tick counter, then the 100 ms; the trace does not show its
  // last check, only its first.
  const bool waitedOut = query && delivered && read == nullptr && !queueRefused;
  if (expected.unanswered && query) {
    EXPECT_TRUE(waitedOut) << "call " << k;
  }
  // Real sleeps and waits: checked from below exactly, and from above with
  // room for a busy machine.
  if (waitedOut) {
    EXPECT_GE(close->us - write->us, 1100 * kMs - kTickGranularity) << "call " << k;
    EXPECT_LT(close->us - write->us, 1500 * kMs) << "call " << k;
  } else if (query || delivered) {
    // The board is given 100 ms after every packet that went out, and after
    // a query even when its write was refused.
    EXPECT_GE(close->us - last, 100 * kMs) << "call " << k;
    EXPECT_LT(close->us - last, 300 * kMs) << "call " << k;
  }
  if (read != nullptr) {
    EXPECT_GE(read->us - write->us, expected.replyDelayMs * kMs) << "call " << k;
  }
}

}  // namespace

std::vector<TraceLine> ReadTrace(const std::string& path) {
  const record::Recording recording = ParseRecordingFile(path);
  if (!recording.problem.empty()) return {{0, 0, "unparsed", "", recording.problem}};
  std::vector<TraceLine> lines;
  for (const record::Entry& e : InFileOrder(recording)) lines.push_back(Parse(e));
  return lines;
}

void CheckTrace(const BridgeExpectations& expected, const std::vector<TraceLine>& trace) {
  std::vector<std::string> packets;
  for (const TraceLine& t : trace) {
    EXPECT_FALSE(Is(t, "error")) << t.text;
    EXPECT_FALSE(Is(t, "unparsed")) << "not a trace: " << t.text;
    if (Is(t, "write")) packets.push_back(PacketOf(t));
  }
  EXPECT_EQ(packets, expected.packets);
  for (const std::string& wanted : expected.traceHas) {
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [&](const TraceLine& t) { return t.text == wanted; }))
        << "trace lacks: " << wanted;
  }
  if (trace.empty()) return;
  EXPECT_EQ(trace.back().text, "exit open=0");

  const auto calls = BoardCalls(trace);
  ASSERT_EQ(calls.size(), expected.pauses.size()) << "board calls made";
  for (std::size_t k = 0; k < calls.size(); ++k) {
    CheckOneOpenAndClose(calls[k], k);
    CheckDelays(expected, calls[k], k);
    // The handler's pause before the next call, or before the run ends.
    const long long next = k + 1 < calls.size() ? calls[k + 1].front().us : trace.back().us;
    EXPECT_GE(next - calls[k].back().us, expected.pauses[k] * kMs) << "pause after call " << k;
  }
}
