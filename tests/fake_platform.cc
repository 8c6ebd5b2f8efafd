/*
 * Backs the platform functions with one global state: a bridge call is recorded as text, counted
 * per operation, checked against the locking and open-handle rules, and then refused or answered
 * as the script decides. Time is virtual, and within a run only sleeps and queue checks move it. A
 * written query fills the receive queue, which checks report once the reply delay has passed and
 * reads drain. Broken rules are collected without stopping the run, so a test asks for them
 * afterwards. Reset has to come before each run, since nothing else clears the records.
 */
#include "tests/fake_platform.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>

#include "board/link.h"
#include "platform/platform.h"

namespace fake {
namespace {

// The time and the board lock are those at the moment of recording, so later filters need not
// replay the run.
struct Event {
  bool poll;
  std::string text;
  std::uint32_t at;
  bool underBoardLock;
};

struct State {
  Script script;
  std::array<unsigned, kOpCount> calls{};
  std::vector<Event> events;
  std::vector<std::string> violations;
  bool lockCreated = false;
  // Kept apart from lockCreated, which goes back to false on deletion, so a finished run still
  // shows how often the lock was made.
  unsigned lockCreations = 0;
  bool lockHeld = false;
  bool boardLockHeld = false;
  unsigned boardLockTakes = 0;
  // A multiset, because the script can hand out the same handle for every open: two opens of it
  // then need two closes.
  std::multiset<platform::BridgeHandle> open;
  std::uint32_t now = 0;
  std::deque<std::uint8_t> queue;
  std::uint32_t queuedAt = 0;
};

State gState;

void Violation(std::string what) { gState.violations.push_back(std::move(what)); }

void Record(std::string text, bool poll = false) {
  gState.events.push_back({poll, std::move(text), gState.now, gState.boardLockHeld});
}

// Counts the call, checks the lock, and says whether the script refuses it.
bool Refused(Op op, const char* name) {
  // Refused calls are counted too, so n is the 1-based number that Fault::call is compared with.
  // Each bridge function must come here exactly once per call, or later faults hit the wrong one.
  // With the fault {kRead, 2} the first read succeeds and the second is refused.
  const unsigned n = ++gState.calls[static_cast<std::size_t>(op)];
  if (!gState.lockHeld) Violation(std::string(name) + " without the lock");
  if (!gState.boardLockHeld && !gState.script.boardLockUnavailable) {
    Violation(std::string(name) + " without the board lock");
  }
  return std::any_of(gState.script.faults.begin(), gState.script.faults.end(),
                     [&](const Fault& f) { return f.op == op && (f.call == 0 || f.call == n); });
}

void CheckOpen(platform::BridgeHandle handle, const char* name) {
  if (gState.open.count(handle) == 0) Violation(std::string(name) + " on a handle not open");
}

void CheckUnlocked(const char* what) {
  if (gState.lockHeld) Violation(std::string("lock held across ") + what);
}

// The packet's second byte is the reply length: a packet starting 11 20 gets 32 bytes, A0 to BF. A
// packet of one byte gets an empty reply.
std::vector<std::uint8_t> DefaultReply(std::span<const std::uint8_t> packet) {
  std::vector<std::uint8_t> bytes(packet.size() > 1 ? packet[1] : 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = DefaultReplyByte(i);
  return bytes;
}

bool ReplyReady() {
  // Unsigned subtraction keeps the elapsed time right when the clock wraps: queued at 0xFFFFFFF0
  // and now at 0x10 gives 0x20, or 32 ms.
  return static_cast<std::uint32_t>(gState.now - gState.queuedAt) >= gState.script.replyDelayMs;
}

}  // namespace

std::array<std::uint8_t, 256> DefaultEdid() {
  std::array<std::uint8_t, 256> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = DefaultReplyByte(i % 32);
  return bytes;
}

void Reset(Script script) {
  gState = State{};
  gState.script = std::move(script);
  // Read from the stored script, because the parameter has just been moved from.
  gState.now = gState.script.clockStart;
}

// The live script, not a copy: a change made during a run counts from the next call that looks at
// it.
Script& script() { return gState.script; }

std::vector<std::string> Trace() {
  std::vector<std::string> out;
  for (const Event& e : gState.events) {
    if (!e.poll) out.push_back(e.text);
  }
  return out;
}

namespace {

// The records of one kind ("write 10 06 ..." is a packet) that `keep`
// accepts, each turned into what the caller asked for from its text after the
// prefix and its time.
template <typename Value, typename Convert, typename Keep>
std::vector<Value> RecordsOf(std::string_view prefix, Convert convert, Keep keep) {
  std::vector<Value> out;
  for (const Event& e : gState.events) {
    // Searching back from position 0 can match only at the start of the text, so a prefix further
    // inside does not count.
    if (e.text.rfind(prefix, 0) == 0 && keep(e)) {
      out.push_back(convert(e.text.substr(prefix.size()), e.at));
    }
  }
  return out;
}

std::string TextOf(std::string text, std::uint32_t) { return text; }
std::uint32_t TimeOf(const std::string&, std::uint32_t at) { return at; }
std::uint32_t MillisecondsOf(const std::string& text, std::uint32_t) {
  return static_cast<std::uint32_t>(std::stoul(text));
}
bool Every(const Event&) { return true; }
bool OutsideBoardLock(const Event& e) { return !e.underBoardLock; }

}  // namespace

// Includes refused writes, since a write is recorded before the script is asked about it.
std::vector<std::string> Packets() { return RecordsOf<std::string>("write ", TextOf, Every); }
std::vector<std::uint32_t> PacketTimes() {
  return RecordsOf<std::uint32_t>("write ", TimeOf, Every);
}
std::vector<std::string> Warnings() { return RecordsOf<std::string>("warn ", TextOf, Every); }
std::vector<std::string> Notes() { return RecordsOf<std::string>("note ", TextOf, Every); }
std::vector<std::uint32_t> Sleeps() {
  return RecordsOf<std::uint32_t>("sleep ", MillisecondsOf, Every);
}
std::vector<std::uint32_t> SleepsOutsideBoardLock() {
  return RecordsOf<std::uint32_t>("sleep ", MillisecondsOf, OutsideBoardLock);
}

unsigned BoardLockTakes() { return gState.boardLockTakes; }

unsigned Calls(Op op) { return gState.calls[static_cast<std::size_t>(op)]; }
std::uint32_t Now() { return gState.now; }
std::vector<std::string> Violations() { return gState.violations; }
std::size_t OpenHandles() { return gState.open.size(); }
bool LockExists() { return gState.lockCreated; }
unsigned LockCreations() { return gState.lockCreations; }

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    char group[4];
    std::snprintf(group, sizeof group, "%02X", b);
    if (!out.empty()) out += ' ';
    out += group;
  }
  return out;
}

}  // namespace fake

namespace platform {

using fake::gState;
using fake::Op;

bool LoadBridge() { return !gState.script.libraryMissing; }

std::string_view BridgeLibraryName() { return "libSiUSBXp.so"; }

std::string_view BridgeLoadFailure() {
  return gState.script.libraryMissing ? gState.script.loadFailure : std::string_view();
}

int BridgeGetNumDevices(std::uint32_t* count) {
  fake::Record("count");
  if (fake::Refused(Op::kGetNumDevices, "count")) {
    *count = 7;  // garbage from a refused call must not be trusted
    return 1;
  }
  *count = gState.script.reportedCount.value_or(
      static_cast<std::uint32_t>(gState.script.devices.size()));
  return 0;
}

int BridgeGetProductString(std::uint32_t index, std::span<char, kDeviceStringSize> text,
                           std::uint32_t option) {
  fake::Record((option == 0 ? "serial " : "product ") + std::to_string(index));
  // Asked before the index is looked at, so that a call with a bad index still counts towards the
  // fault numbers.
  const bool refused = fake::Refused(Op::kGetProductString, "device string");
  if (index >= gState.script.devices.size()) {
    // With two devices and a reported count of 5, index 3 is merely refused, while index 5 is also
    // a violation. With no reported count set, an index past the devices is a violation.
    if (index >= gState.script.reportedCount.value_or(0)) {
      fake::Violation("device string of index " + std::to_string(index));
    }
    return 1;
  }
  const fake::Device& device = gState.script.devices[index];
  if (refused || (option == 0 && !device.serialReadable) ||
      (option != 0 && !device.productReadable)) {
    return 1;
  }
  const std::string value = option == 0 ? device.serial : "Tessaroute Matrix";
  // The filler shows up a caller that relies on zeros after the text: "2022" leaves 2022, a NUL
  // and then x to the end.
  std::fill(text.begin(), text.end(), 'x');
  const std::size_t n = std::min(value.size(), text.size());
  std::memcpy(text.data(), value.data(), n);
  if (n < text.size()) text[n] = '\0';
  return 0;
}

int BridgeOpen(std::uint32_t index, BridgeHandle* handle) {
  fake::Record("open " + std::to_string(index));
  if (fake::Refused(Op::kOpen, "open")) {
    *handle = 0xDEAD;  // not a handle: a refused open must not be closed
    return 1;
  }
  *handle = gState.script.openHandle.value_or(fake::kFirstHandle + index);
  gState.open.insert(*handle);
  return 0;
}

int BridgeClose(BridgeHandle handle) {
  fake::Record("close");
  const bool refused = fake::Refused(Op::kClose, "close");
  auto it = gState.open.find(handle);
  if (it == gState.open.end()) {
    fake::Violation("close on a handle not open");
  } else {
    // Erasing through the iterator drops one entry; erasing by value would drop every open of a
    // shared handle.
    gState.open.erase(it);  // even a refused close gives the handle up
  }
  return refused ? 1 : 0;
}

int BridgeRead(BridgeHandle handle, std::span<std::uint8_t> buffer, std::uint32_t* bytesRead) {
  fake::Record("read " + std::to_string(buffer.size()));
  fake::CheckOpen(handle, "read");
  // A refused read leaves the buffer, the count and the queue as they were.
  if (fake::Refused(Op::kRead, "read")) return 1;
  std::size_t n = 0;
  // Takes what is queued without looking at the reply delay; only the queue check honours that. An
  // empty queue gives a successful read of 0 bytes.
  while (n < buffer.size() && !gState.queue.empty()) {
    buffer[n++] = gState.queue.front();
    gState.queue.pop_front();
  }
  // The bytes have already left the queue and are in the buffer; only the reported number changes.
  // If the script sets both flags, the overstated count wins.
  if (gState.script.understateBytesRead) n = 0;
  *bytesRead = static_cast<std::uint32_t>(gState.script.overstateBytesRead ? 100000 : n);
  return 0;
}

int BridgeWrite(BridgeHandle handle, std::span<const std::uint8_t> data,
                std::uint32_t* bytesWritten) {
  fake::Record("write " + fake::Hex(data));
  fake::CheckOpen(handle, "write");
  if (fake::Refused(Op::kWrite, "write")) return 1;
  *bytesWritten = static_cast<std::uint32_t>(data.size());
  // Only packets starting with 0x11 are queries; others leave the queue alone.
  if (!data.empty() && data[0] == 0x11) {
    const auto reply = gState.script.reply ? gState.script.reply(data) : fake::DefaultReply(data);
    // Replaces any unread bytes of an earlier reply instead of adding to them, and the delay
    // starts afresh from this write.
    gState.queue.assign(reply.begin(), reply.end());
    gState.queuedAt = gState.now;
  }
  return 0;
}

int BridgeFlushBuffers(BridgeHandle handle, std::uint8_t flushTransmit, std::uint8_t flushReceive) {
  fake::Record("flush " + std::to_string(flushTransmit) + " " + std::to_string(flushReceive));
  fake::CheckOpen(handle, "flush");
  if (fake::Refused(Op::kFlushBuffers, "flush")) return 1;
  // The receive queue is emptied whatever the two flags say; they only show in the trace.
  gState.queue.clear();
  return 0;
}

int BridgeCheckRXQueue(BridgeHandle handle, std::uint32_t* bytesInQueue,
                       std::uint32_t* queueStatus) {
  // Time passes before the answer is worked out, even for a refused check, so a loop that only
  // polls still reaches its deadline. With a delay of 5 ms, a cost of 1 ms and no sleeps between,
  // the fifth check is the first to see the reply.
  gState.now += gState.script.pollCostMs;
  fake::Record("queue", true);
  fake::CheckOpen(handle, "queue check");
  if (fake::Refused(Op::kCheckRXQueue, "queue check")) return 1;
  *bytesInQueue = fake::ReplyReady() ? static_cast<std::uint32_t>(gState.queue.size()) : 0;
  *queueStatus = *bytesInQueue != 0 ? 2 : 0;
  return 0;
}

void PrepareStandardStreams() {}

void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void ShowWarningBox(std::string_view text, std::string_view detail) {
  fake::CheckUnlocked("a warning");
  if (gState.boardLockHeld) fake::Violation("a warning under the board lock: " + std::string(text));
  fake::Record("warn " + std::string(text));
  // The detail becomes a note of its own right after the warning, and goes through the same lock
  // checks again.
  if (!detail.empty()) ShowNote(detail);
}

void ShowNote(std::string_view text) {
  fake::CheckUnlocked("a note");
  if (gState.boardLockHeld) fake::Violation("a note under the board lock: " + std::string(text));
  fake::Record("note " + std::string(text));
}

std::string_view ManualName() { return "the fake's manual"; }

void SleepMs(std::uint32_t milliseconds) {
  // Only the library lock is forbidden here. A sleep under the board lock is allowed, and
  // SleepsOutsideBoardLock tells the two apart.
  fake::CheckUnlocked("a sleep");
  fake::Record("sleep " + std::to_string(milliseconds));
  // Moved after recording, so a sleep carries the time at which it began.
  gState.now += milliseconds;
}

std::uint32_t TickMs() { return gState.now; }

void LibraryLockCreate() {
  if (gState.lockCreated) fake::Violation("lock created twice");
  gState.lockCreated = true;
  ++gState.lockCreations;
}

// The lock is a flag, not a depth: after a double enter, one leave frees it and a second leave is
// another violation.
void LibraryLockEnter() {
  if (!gState.lockCreated) fake::Violation("lock taken before it was created");
  if (gState.lockHeld) fake::Violation("lock taken twice");
  gState.lockHeld = true;
}

void LibraryLockLeave() {
  if (!gState.lockHeld) fake::Violation("lock released while not held");
  gState.lockHeld = false;
}

bool BoardLockEnter(std::uint32_t waitMs) {
  if (waitMs != kBoardLockWaitMs) {
    fake::Violation("board lock wait of " + std::to_string(waitMs) + " ms");
  }
  if (gState.boardLockHeld) fake::Violation("board lock taken twice");
  // Fails at once without moving the clock, and the take is not counted. Bridge calls made
  // afterwards are excused from the board-lock rule.
  if (gState.script.boardLockUnavailable) return false;
  gState.boardLockHeld = true;
  ++gState.boardLockTakes;
  return true;
}

void BoardLockLeave() {
  if (!gState.boardLockHeld) fake::Violation("board lock released while not held");
  gState.boardLockHeld = false;
}

// Doubles as the check at the end of a run, which is why it looks at the board lock as well.
void LibraryLockDelete() {
  if (!gState.lockCreated) fake::Violation("lock deleted while not created");
  if (gState.boardLockHeld) fake::Violation("board lock held at the end of the run");
  if (gState.lockHeld) fake::Violation("lock deleted while held");
  gState.lockCreated = false;
}

}  // namespace platform
