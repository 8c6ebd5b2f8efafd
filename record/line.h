// The recording's line format, shared by the recorder (which writes it) and
// the simulator (which replays it, and writes its trace in it). One line per
// bridge call:
//
//   US PID CALL = STATUS RESULTS took=US
//
// US: microseconds (since the recorder started; on the simulator's
// monotonic clock, the same for every process, in its trace); PID: the
// process; CALL: the operation and its arguments ("write 20736 10 06 EA 23
// 02 0D"); RESULTS: what the call handed back. Other lines: "recorder ..."
// (the header), "missing NAME" (the real library lacks an operation),
// "exit ...". A line that begins with "#" is a comment; one that has a
// line's front after its "#" ("# US PID WORD ...") is a note of that
// process: what only a simulator knows (its settings, a misuse it saw).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/load/siusbxp.h"

namespace record {

// The word a line gives each of the bridge library's operations is its
// row's (siusbxp::kOperations[op].word); the simulator names them so too.
// The operation a word or an exported name stands for.
std::optional<siusbxp::Op> OpNamed(std::string_view wordOrName);
// The operation a word stands for.
std::optional<siusbxp::Op> OpOfWord(std::string_view word);

// "10 06 EA"
std::string Hex(std::span<const std::uint8_t> bytes);
// A device string in double quotes; a quote, a backslash and any byte that
// is not printable ASCII as \" \\ \xHH.
std::string Quoted(std::string_view text);
// A handle as a number; the all-ones value (the program's "no board") as
// -1, the same whatever the width of a pointer.
std::string HandleText(const void* handle);
std::uintptr_t HandleValue(std::string_view text);

// Each call as its line shows it.
std::string CountCall();
std::string StringCall(std::uint32_t index, std::uint32_t option);
std::string OpenCall(std::uint32_t index);
std::string CloseCall(const void* handle);
std::string ReadCall(const void* handle, std::uint32_t toRead);
std::string WriteCall(const void* handle, std::span<const std::uint8_t> packet);
std::string FlushCall(const void* handle, std::uint8_t flushTransmit, std::uint8_t flushReceive);
std::string QueueCall(const void* handle);

// A call's line after its front, without took=: "CALL = STATUS RESULTS".
std::string CallText(std::string_view call, int status, std::string_view results);

// A run of identical receive-queue checks on one handle, written as one
// line: a busy poll makes thousands. The recorder and the simulator both
// collapse them so.
struct QueueRun {
  bool active = false;
  long long firstUs = 0;  // when its first check began
  long long endUs = 0;    // when its last one ended
  const void* handle = nullptr;
  int status = 0;
  std::uint32_t bytes = 0;
  std::uint32_t queueStatus = 0;
  unsigned long calls = 0;
};
// The run's line, to be written at its firstUs:
// "queue HANDLE = STATUS bytes=B qstatus=Q calls=N took=US".
std::string QueueRunLine(const QueueRun& run);
// Counts one check (a QueueRun of one call) into *run. Where it answers
// otherwise than the run, or on another handle, it begins a run of its own:
// the run it ends is returned, to be written; else an inactive one.
QueueRun CountQueueCheck(QueueRun* run, const QueueRun& check);

// One line, read back.
struct Entry {
  long long us = 0;
  unsigned long pid = 0;
  std::string word;  // "count" ... "queue", "recorder", "missing", "exit"
  std::string call;  // a call's operation and arguments
  int status = 0;    // a call's status
  // key=value results: count, handle, got, written, bytes, qstatus, calls,
  // took; and the header's and the exit line's fields.
  std::map<std::string, std::string, std::less<>> values;
  std::string text;                 // the device string
  std::vector<std::uint8_t> reply;  // the reply bytes a read got
  std::string rest;                 // the line after its word
  std::size_t line = 0;             // its number in the text read, from 1
  bool note = false;                // a process's note ("# US PID WORD ..."), not a call
  bool isCall() const { return !call.empty(); }
  // A value as a number; `fallback` when absent or not a number.
  std::uint64_t number(std::string_view key, std::uint64_t fallback = 0) const;
};

// nullopt for a line that is not of the format (a comment, a blank line).
// With `problem`, strictly, as a replay reads a recording: nullopt also for
// a line that is of the format but damaged, and *problem says how (a status
// or a count that is not a number, a read that gives fewer or more bytes
// than it got, or than written= says it put in the area where a simulator
// put fewer than it claimed, a kind of line no recording has).
std::optional<Entry> ParseLine(std::string_view line, std::string* problem = nullptr);

// One run of a recording: the lines and notes of one process from its
// header on (or from its first line, where a recording made by hand or a
// simulator's trace has no header), and the comment lines that came before
// it.
struct Run {
  std::vector<std::string> comments;  // each without its "#"
  std::vector<Entry> entries;         // its header first, where it has one
};

// A recording as a replay reads it: the runs it holds, in the order their
// headers come (runs of processes that ran at once interleave; a process
// id met again in a later header begins a run of its own), or the first
// line that is damaged, its number and how ("line 7: ..."). A last line
// with no line end is one cut short, as a full disk leaves it.
struct Recording {
  std::vector<Run> runs;
  std::string problem;  // empty when whole
};
Recording ParseRecording(std::string_view text);

}  // namespace record
