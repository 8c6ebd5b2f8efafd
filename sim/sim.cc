// A simulated matrix board behind a simulated USB bridge, built as a drop-in
// for the bridge vendor's library. Configured through its own environment
// variables (see sim/README.md); it traces every call with a monotonic
// timestamp and reports misuse (unknown handles, handles left open).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/edid.h"

#if defined(_WIN32)
// The caller and the library must agree on the calling convention, or 32-bit x86 calls would leave
// the stack unbalanced.
#define SIM_API __stdcall
#define SIM_EXPORT
#else
#define SIM_API
// Keeps the SI_ functions exported even when the library is built with hidden visibility.
#define SIM_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The order must match kOpNames: Configure turns a position in that table into an Op, and the same
// value indexes State::calls. kOps is the number of operations, so it stays last.
enum Op { kCount, kString, kOpen, kClose, kRead, kWrite, kFlush, kQueue, kOps };
constexpr const char* kOpNames[kOps] = {"count", "string", "open",  "close",
                                        "read",  "write",  "flush", "queue"};

// Status codes; the program only tells zero from non-zero.
constexpr int kOk = 0;
constexpr int kInvalidHandle = 0x01;
constexpr int kReadError = 0x02;
constexpr int kWriteError = 0x04;
constexpr int kInvalidParameter = 0x06;
constexpr int kInjected = 0x10;
constexpr int kDeviceNotFound = 0xFF;

// Includes the NUL, so a string has at most 255 characters.
constexpr std::size_t kDeviceStringSize = 256;

// A device listed as "?" still counts and can be opened; only the request for its serial fails.
struct Device {
  std::string serial;
  bool serialReadable;
};

struct Fault {
  Op op;
  unsigned call;  // 1-based; 0: every call
};

// kNone empties the answer; kShort keeps the first half, rounded down, so 128 bytes become 64 and
// 5 become 2.
enum class ReplyKind { kNone, kShort };
struct ReplyRule {
  ReplyKind kind;
  unsigned query;  // 1-based count of query packets; 0: every query
};

// Consecutive queue checks with the same handle, status and byte count, held back to be traced as
// one line stamped with the time of the first. The other fields mean something only while active
// is true.
struct QueueRun {
  bool active = false;
  long long firstUs = 0;
  std::uintptr_t handle = 0;
  unsigned calls = 0;
  int status = 0;
  std::uint32_t bytes = 0;
};

// Everything the operations share. It has no lock of its own: callers must make one call at a
// time, and CallGuard reports when they do not. There is one receive queue for the board, not one
// per handle.
struct State {
  bool configured = false;
  std::vector<Device> devices;
  std::vector<Fault> faults;
  std::vector<ReplyRule> replies;
  std::uint32_t replyDelayMs = 0;
  std::FILE* trace = nullptr;
  // Calls made so far of each operation, the refused ones included; fault rules are matched
  // against it.
  std::array<unsigned, kOps> calls{};
  unsigned queries = 0;
  std::map<std::uintptr_t, std::uint32_t> open;  // handle -> device index
  // Only counts up, so a handle kept after its close is found unknown instead of passing for a
  // later one.
  std::uintptr_t nextHandle = 0x5100;
  // The unread rest of the latest answer. ReplyVisible holds it back until replyDelayMs after
  // queuedAt.
  std::deque<std::uint8_t> queue;
  std::chrono::steady_clock::time_point queuedAt;
  QueueRun run;
  std::array<sim::EdidImage, 2> edid{sim::MakeEdid(0), sim::MakeEdid(1)};
};

State gState;
// Atomic, unlike gState, because it is what overlapping calls from different threads meet on.
std::atomic<bool> gInCall{false};

long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // Room for a blank, two digits and the NUL. The first byte gets no blank: 10 and 06 give "10
    // 06".
    char group[4];
    std::snprintf(group, sizeof group, "%s%02X", i ? " " : "", bytes[i]);
    out += group;
  }
  return out;
}

void Emit(long long us, const std::string& line) {
  if (gState.trace == nullptr) return;
  std::fprintf(gState.trace, "%lld %s\n", us, line.c_str());
  // Flushed line by line, so that the trace is complete up to the last call if the process dies.
  std::fflush(gState.trace);
}

// Uses Emit rather than Trace, which would call back into this function. Resetting the run
// afterwards lets the next check start a new one.
void FlushQueueRun() {
  QueueRun& r = gState.run;
  if (!r.active) return;
  Emit(r.firstUs, "queue " + std::to_string(r.handle) + " = " + std::to_string(r.status) +
                      " calls=" + std::to_string(r.calls) + " bytes=" + std::to_string(r.bytes));
  r = QueueRun{};
}

void Trace(const std::string& line) {
  // The pending run happened before this line, so it is written first to keep the trace in order.
  FlushQueueRun();
  Emit(NowUs(), line);
}

// Misuse by the caller: always on standard error, and in the trace.
void Misuse(const std::string& what) {
  Trace("error " + what);
  std::fprintf(stderr, "trsim: %s\n", what.c_str());
  std::fflush(stderr);
}

// Empty pieces are kept: "a,,b" gives three parts. Empty text gives one empty part, which is why
// Configure tests for an empty variable before it splits.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(sep, start), text.size());
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "name" or "name@n".
bool ParseRule(const std::string& item, std::string* name, unsigned* n) {
  const std::size_t at = item.find('@');
  *name = item.substr(0, at);
  *n = 0;
  if (at == std::string::npos) return true;
  char* end = nullptr;
  const unsigned long value = std::strtoul(item.c_str() + at + 1, &end, 10);
  // Refuses "open@" (no digits), "open@2x" (text left over) and "open@0", since 0 is how the rules
  // store every call.
  if (end == item.c_str() + at + 1 || *end != '\0' || value == 0) return false;
  *n = static_cast<unsigned>(value);
  return true;
}

// The exit line also flushes a pending queue run. The trace is closed last, after the misuse
// report has gone into it, and the null pointer makes Emit drop whatever might come later.
void AtExit() {
  Trace("exit open=" + std::to_string(gState.open.size()));
  if (!gState.open.empty()) {
    Misuse(std::to_string(gState.open.size()) + " handle(s) left open at exit");
  }
  if (gState.trace != nullptr && gState.trace != stderr) std::fclose(gState.trace);
  gState.trace = nullptr;
}

void Configure() {
  if (gState.configured) return;
  gState.configured = true;

  // Opened before the other variables are read, so that misuse found in them reaches the trace.
  // Append mode keeps what earlier runs wrote. If the file cannot be opened, trace stays null and
  // the simulator runs on without one.
  if (const char* path = std::getenv("TRSIM_TRACE"); path != nullptr && *path != '\0') {
    gState.trace = std::strcmp(path, "-") == 0 ? stderr : std::fopen(path, "a");
    if (gState.trace == nullptr) std::fprintf(stderr, "trsim: cannot write %s\n", path);
  }

  const char* devices = std::getenv("TRSIM_DEVICES");
  // Unset gives one readable device, "2022"; set but empty gives none.
  if (devices == nullptr) {
    gState.devices = {{"2022", true}};
  } else if (*devices != '\0') {
    for (const std::string& d : Split(devices, ',')) {
      gState.devices.push_back(d == "?" ? Device{"", false} : Device{d, true});
    }
  }

  if (const char* faults = std::getenv("TRSIM_FAIL"); faults != nullptr && *faults != '\0') {
    for (const std::string& item : Split(faults, ',')) {
      std::string name;
      unsigned n = 0;
      // An item that does not parse is looked up as "", which matches no operation, so both kinds
      // of mistake end in the same report.
      const auto* op = std::find(std::begin(kOpNames), std::end(kOpNames),
                                 std::string_view(ParseRule(item, &name, &n) ? name : ""));
      if (op == std::end(kOpNames)) {
        Misuse("TRSIM_FAIL: not an operation: " + item);
        continue;
      }
      gState.faults.push_back({static_cast<Op>(op - std::begin(kOpNames)), n});
    }
  }

  if (const char* replies = std::getenv("TRSIM_REPLY"); replies != nullptr && *replies != '\0') {
    for (const std::string& item : Split(replies, ',')) {
      std::string name;
      unsigned n = 0;
      const bool ok = ParseRule(item, &name, &n);
      if (ok && name == "none") {
        gState.replies.push_back({ReplyKind::kNone, n});
      } else if (ok && name == "short") {
        gState.replies.push_back({ReplyKind::kShort, n});
      } else {
        Misuse("TRSIM_REPLY: not a reply rule: " + item);
      }
    }
  }

  if (const char* delay = std::getenv("TRSIM_REPLY_DELAY_MS"); delay != nullptr) {
    gState.replyDelayMs = static_cast<std::uint32_t>(std::strtoul(delay, nullptr, 10));
  }

  // Exit handlers run in reverse order of registration, so AtExit, registered after gState was
  // constructed, still finds it whole.
  std::atexit(AtExit);
  std::string devicesText;
  for (const Device& d : gState.devices) {
    devicesText += (devicesText.empty() ? "" : ",") + (d.serialReadable ? d.serial : "?");
  }
  Trace("load devices=" + devicesText);
}

// Counts the call and says whether a fault rule refuses it.
bool Refused(Op op) {
  // Counted before the rules are looked at, so a refused call uses up its number: with "open@2"
  // the first open goes through, the second is refused and the third goes through.
  const unsigned n = ++gState.calls[op];
  return std::any_of(gState.faults.begin(), gState.faults.end(), [&](const Fault& f) {
    return f.op == op && (f.call == 0 || f.call == n);
  });
}

// Callers ask this only after Refused, so a call refused by a fault rule is not also reported for
// its handle. The error line comes before the call's own trace line.
bool KnownHandle(void* handle, const char* op) {
  if (gState.open.count(reinterpret_cast<std::uintptr_t>(handle)) != 0) return true;
  Misuse(std::string(op) + " on a handle that is not open: " +
         std::to_string(reinterpret_cast<std::uintptr_t>(handle)));
  return false;
}

// How the trace writes a handle and a status.
std::string HandleText(void* handle) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

std::string EqualsStatus(int status) { return " = " + std::to_string(status); }

// The length is tested before any byte is read, so a short or empty packet is simply not well
// formed. An example that passes is 11 80 E0 23 22 20 00 0D: a query of 8 bytes with 23 at index 3
// and 0D at the end.
bool WellFormed(const std::uint8_t* p, std::uint32_t n) {
  if (n == 6 && p[0] == 0x10) return p[1] == 0x06 && p[3] == 0x23 && p[5] == 0x0D;
  if (n >= 5 && p[0] == 0x11) return p[3] == 0x23 && p[n - 1] == 0x0D;
  return false;
}

// What the board answers to a query packet.
std::vector<std::uint8_t> Answer(const std::uint8_t* p, std::uint32_t n) {
  // Needs a packet that WellFormed accepted. In 11 80 E0 23 22 20 00 0D, 80 asks for 128 bytes, E0
  // picks the first image and 00 is the offset. A query that is not an EDID chunk gets that many
  // bytes of 06.
  const std::size_t wanted = p[1];
  const std::uint8_t target = p[2];
  std::vector<std::uint8_t> reply(wanted, 0x06);
  // An EDID chunk: 22 20 offset to unit EPA or EPB.
  if ((target == 0xE0 || target == 0xE1) && n == 8 && p[4] == 0x22 && p[5] == 0x20) {
    const auto& image = gState.edid[target - 0xE0];
    const std::size_t offset = p[6];
    // The end is clipped to the image, so a chunk that reaches past it comes back shorter than
    // asked.
    reply.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                 image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), offset + wanted)));
  }
  // Every matching rule applies, in the order given: two "short" rules leave a quarter. SI_Write
  // has already counted this query, so the first one is number 1.
  for (const ReplyRule& rule : gState.replies) {
    if (rule.query != 0 && rule.query != gState.queries) continue;
    if (rule.kind == ReplyKind::kNone) reply.clear();
    if (rule.kind == ReplyKind::kShort) reply.resize(reply.size() / 2);
  }
  return reply;
}

// The delay runs from the latest query; with a delay of 0 an answer is visible at once.
bool ReplyVisible() {
  return std::chrono::steady_clock::now() - gState.queuedAt >=
         std::chrono::milliseconds(gState.replyDelayMs);
}

// Entered at the top of every operation: configures on first use and
// reports a call that overlaps another one (the caller's lock failed).
struct CallGuard {
  bool overlapped;
  // exchange sets the flag and tells whether another call already held it, in one step. Configure
  // comes before the report so that the trace is open to receive it.
  CallGuard() : overlapped(gInCall.exchange(true)) {
    Configure();
    if (overlapped) Misuse("a call overlaps another one");
  }
  ~CallGuard() {
    // Only the call that found the flag clear resets it. If an overlapping call did so, a third
    // one could enter unnoticed while the first still runs.
    if (!overlapped) gInCall = false;
  }
};

}  // namespace

extern "C" {

SIM_EXPORT int SIM_API SI_GetNumDevices(std::uint32_t* count) {
  const CallGuard guard;
  // A null count returns before Refused, so this call is neither counted nor traced.
  if (count == nullptr) return kInvalidParameter;
  if (Refused(kCount)) {
    Trace("count" + EqualsStatus(kInjected));
    return kInjected;
  }
  *count = static_cast<std::uint32_t>(gState.devices.size());
  Trace("count" + EqualsStatus(kOk) + " count=" + std::to_string(*count));
  return kOk;
}

SIM_EXPORT int SIM_API SI_GetProductString(std::uint32_t index, void* buffer,
                                           std::uint32_t option) {
  const CallGuard guard;
  const std::string call = "string " + std::to_string(index) + " " + std::to_string(option);
  int status = kOk;
  std::string text;
  // Refused is asked first, so the call counts for the fault rules even when its arguments are
  // bad.
  if (Refused(kString)) {
    status = kInjected;
  } else if (buffer == nullptr || (option != 0 && option != 2)) {
    status = kInvalidParameter;
  } else if (index >= gState.devices.size()) {
    status = kDeviceNotFound;
  } else if (option == 0 && !gState.devices[index].serialReadable) {
    status = kDeviceNotFound;
  } else {
    text = option == 0 ? gState.devices[index].serial : "Tessaroute Matrix Simulator";
    // Cut to 255 characters so that the copy, which takes the NUL along, fits a buffer of 256
    // bytes. The caller must provide that much.
    text.resize(std::min(text.size(), kDeviceStringSize - 1));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  }
  Trace(call + EqualsStatus(status) + (status == kOk ? " \"" + text + "\"" : ""));
  return status;
}

SIM_EXPORT int SIM_API SI_Open(std::uint32_t index, void** handle) {
  const CallGuard guard;
  int status = kOk;
  if (handle == nullptr) {
    status = kInvalidParameter;
  } else if (Refused(kOpen)) {
    status = kInjected;
  } else if (index >= gState.devices.size()) {
    status = kDeviceNotFound;
  } else if (std::any_of(gState.open.begin(), gState.open.end(),
                         [&](const auto& h) { return h.second == index; })) {
    Misuse("open of device " + std::to_string(index) + " that is already open");
    status = kDeviceNotFound;
  } else {
    const std::uintptr_t h = gState.nextHandle++;
    gState.open[h] = index;
    *handle = reinterpret_cast<void*>(h);
    // An answer left unread by an earlier session must not be read as the first one of this
    // session.
    gState.queue.clear();
  }
  // handle is read only when the open succeeded; on a failure it may be null.
  Trace("open " + std::to_string(index) + EqualsStatus(status) +
        (status == kOk ? " handle=" + HandleText(*handle) : ""));
  return status;
}

SIM_EXPORT int SIM_API SI_Close(void* handle) {
  const CallGuard guard;
  int status = kOk;
  if (Refused(kClose)) {
    status = kInjected;
  } else if (!KnownHandle(handle, "close")) {
    status = kInvalidHandle;
  }
  // Even a refused close gives the handle up: the caller cannot retry it.
  gState.open.erase(reinterpret_cast<std::uintptr_t>(handle));
  Trace("close " + HandleText(handle) + EqualsStatus(status));
  return status;
}

SIM_EXPORT int SIM_API SI_Read(void* handle, void* buffer, std::uint32_t toRead,
                               std::uint32_t* bytesRead, void* overlapped) {
  const CallGuard guard;
  int status = kOk;
  std::uint32_t got = 0;
  std::string bytes;
  // Only blocking calls are simulated, so an overlapped structure is refused. These argument
  // errors are traced but do not count for the fault rules.
  if (overlapped != nullptr || buffer == nullptr || bytesRead == nullptr) {
    status = kInvalidParameter;
  } else if (Refused(kRead)) {
    status = kReadError;
  } else if (!KnownHandle(handle, "read")) {
    status = kInvalidHandle;
  } else {
    auto* out = static_cast<std::uint8_t*>(buffer);
    // A read does not wait. It takes what is visible, and nothing visible is still a success with
    // 0 bytes. With 128 bytes queued and 64 asked for, 64 stay for the next read.
    if (ReplyVisible()) {
      while (got < toRead && !gState.queue.empty()) {
        out[got++] = gState.queue.front();
        gState.queue.pop_front();
      }
    }
    *bytesRead = got;
    bytes = Hex(out, got);
  }
  Trace("read " + HandleText(handle) + " " + std::to_string(toRead) + EqualsStatus(status) +
        " got=" + std::to_string(got) + (bytes.empty() ? "" : " " + bytes));
  return status;
}

SIM_EXPORT int SIM_API SI_Write(void* handle, void* buffer, std::uint32_t toWrite,
                                std::uint32_t* bytesWritten, void* overlapped) {
  const CallGuard guard;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  // Made before the checks, so the trace shows the packet even when the write is refused.
  const std::string packet = p != nullptr ? Hex(p, toWrite) : "";
  int status = kOk;
  if (overlapped != nullptr || buffer == nullptr || bytesWritten == nullptr) {
    status = kInvalidParameter;
  } else if (Refused(kWrite)) {
    status = kWriteError;
  } else if (!KnownHandle(handle, "write")) {
    status = kInvalidHandle;
  } else {
    *bytesWritten = toWrite;
  }
  Trace("write " + HandleText(handle) + " " + packet + EqualsStatus(status));
  // Past this point buffer is known not to be null, which WellFormed relies on.
  if (status != kOk) return status;
  if (!WellFormed(p, toWrite)) {
    // The write itself still succeeds; a malformed packet is reported and leaves the queue as it
    // was.
    Misuse("malformed packet: " + packet);
  } else if (p[0] == 0x11) {
    // Raised before Answer, which compares it with the numbers in the reply rules.
    ++gState.queries;
    const std::vector<std::uint8_t> reply = Answer(p, toWrite);
    // Replaces the queue, so unread bytes of the previous answer are lost.
    gState.queue.assign(reply.begin(), reply.end());
    gState.queuedAt = std::chrono::steady_clock::now();
  }
  return status;
}

SIM_EXPORT int SIM_API SI_FlushBuffers(void* handle, std::uint8_t flushTransmit,
                                       std::uint8_t flushReceive) {
  const CallGuard guard;
  int status = kOk;
  if (Refused(kFlush)) {
    status = kInjected;
  } else if (!KnownHandle(handle, "flush")) {
    status = kInvalidHandle;
  } else if (flushReceive != 0) {
    gState.queue.clear();
  }
  Trace("flush " + HandleText(handle) + " " + std::to_string(flushTransmit) + " " +
        std::to_string(flushReceive) + EqualsStatus(status));
  return status;
}

SIM_EXPORT int SIM_API SI_CheckRXQueue(void* handle, std::uint32_t* bytesInQueue,
                                       std::uint32_t* queueStatus) {
  const CallGuard guard;
  int status = kOk;
  std::uint32_t bytes = 0;
  if (bytesInQueue == nullptr || queueStatus == nullptr) {
    status = kInvalidParameter;
  } else if (Refused(kQueue)) {
    status = kInjected;
  } else if (!KnownHandle(handle, "queue check")) {
    status = kInvalidHandle;
  } else {
    // An answer still held back counts as 0 bytes, in step with what SI_Read would give.
    bytes = ReplyVisible() ? static_cast<std::uint32_t>(gState.queue.size()) : 0;
    *bytesInQueue = bytes;
    *queueStatus = bytes != 0 ? 2 : 0;
  }
  // A busy poll makes thousands of these: one trace line per run of
  // identical answers.
  QueueRun& r = gState.run;
  const auto h = reinterpret_cast<std::uintptr_t>(handle);
  // Three checks that find 0 bytes and then one that finds 128 give two lines, calls=3 bytes=0 and
  // calls=1 bytes=128. The second is written when a later call or the exit flushes it.
  if (r.active && (r.handle != h || r.status != status || r.bytes != bytes)) FlushQueueRun();
  if (!r.active) {
    r.active = true;
    r.firstUs = NowUs();
    r.handle = h;
    r.status = status;
    r.bytes = bytes;
  }
  ++r.calls;
  return status;
}

}  // extern "C"
