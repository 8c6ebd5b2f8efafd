// Reading the simulator's trace of a run (a recording: record/line.h), and
// checking it against what the run must have done on the bridge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One line or note of the trace.
struct TraceLine {
  long long us;        // monotonic timestamp
  unsigned long pid;   // the process that made the call
  std::string op;      // "count", "open", "write", ...; a note's word ("load", "error")
  std::string handle;  // the handle a call was given or handed out, if any
  // The line without its timestamp and handle: "open 1 = 0",
  // "read 2 = 0 got=2 06 06", "write 10 06 EA 23 02 0D = 0".
  std::string text;
};

// As record::ParseRecording reads it, in the file's order; a trace it finds
// damaged is one line "unparsed", which CheckTrace fails on.
std::vector<TraceLine> ReadTrace(const std::string& path);

// What a run must show on the bridge.
struct BridgeExpectations {
  std::vector<std::string> packets;  // every write attempted, in order
  // The handler's pause after each board call, in ms, as lower bounds.
  std::vector<std::uint32_t> pauses;
  std::vector<std::string> traceHas;  // lines (as TraceLine::text) that must appear
  bool unanswered = false;            // queries get no reply: each waits the whole second
  std::uint32_t replyDelayMs = 0;
};

// Checks with gtest's EXPECT_*: the packets, each board call's one open and
// one close of the same handle, the delays, no misuse reported, no handle
// left open at exit.
void CheckTrace(const BridgeExpectations& expected, const std::vector<TraceLine>& trace);
