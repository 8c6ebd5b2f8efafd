// Fuzz target: any behaviour of the bridge library, under any keyword, run
// as the whole program on the fake platform.
//
// The input, byte by byte (bytes past its end read as 0):
//   keyword   an index into AllKeywords(), modulo its size
//   library   low four bits all set: the library is missing; bit 4: a read
//             says it got more bytes than it was asked for; bits 5-6, what a
//             successful open hands out: 0 one handle per device, 1 the
//             no-board value, 2 the next four bytes, 3 zero
//   count     modulo 4, the device count reported: the number of devices,
//             the next four bytes, the next byte, or 0xFFFFFFFF
//   filler    0xE0 and above: 120 + (low four bits) devices of another
//             serial come first
//   devices   modulo 5 devices follow, each a flags byte (bit 0: serial
//             unreadable, bit 1: product string unreadable, the rest modulo
//             5: its kind of serial, below) and the bytes its kind takes
//   faults    modulo 6 refusals follow, each an operation byte (modulo 8, in
//             fake::Op order) and a call byte (modulo 12; 0: every call)
//   poll      virtual ms one receive-queue check takes (0 counts as 1)
//   clock     four bytes: where the virtual clock starts
//   replies   for each query packet in turn: a length byte (0xF0 and above:
//             200 bytes and more, else modulo 40), a fill byte and two bytes
//             of delay (modulo 1400 ms); when the input has run out, each
//             further query gets its whole reply at once
// Kinds of serial: 0 "2022"; 1 "2022", a NUL, then a tail; 2 a length byte
// and that many bytes; 3 "2022" then a tail (which may hold a NUL); 4
// "2022" filled up with one byte to 250..261 bytes. A tail is a length byte
// (modulo 64) and that many bytes.
//
// Holds, from the trace and the script alone (the exact sequences of calls,
// warnings and sleeps are the tables' to check: the fault matrix and the
// board link's tests):
//   - every handle an open hands out is closed within its board call, and
//     none is left open at the end;
//   - the library-lock rule: every bridge call under the lock, the lock
//     never held across a sleep or a warning, a board call's warnings shown
//     only once its cycle is over, the lock made once and deleted;
//   - every warning is explained by a fault of the script, and every
//     refused call shows its own;
//   - the status is 1 exactly when a board call failed (for a read-out:
//     also when a chunk did not arrive whole), and the usage text is printed
//     exactly then.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/link.h"
#include "cli/dispatch.h"
#include "tests/expectations.h"
#include "tests/fake_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fake::Op;

constexpr std::size_t kMaxQueries = 8;

const std::string kNotFound = kHardwareNotFound;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

std::uint8_t Byte(Input& in) { return in.at < in.size ? in.data[in.at++] : 0; }

std::uint32_t Word(Input& in) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word = (word << 8) | Byte(in);
  return word;
}

std::string Bytes(Input& in, std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(Byte(in));
  return bytes;
}

std::string Serial(Input& in, unsigned kind) {
  switch (kind) {
    case 0: return "2022";
    case 1: return std::string("2022") + '\0' + Bytes(in, Byte(in) % 64);
    case 2: return Bytes(in, Byte(in));
    case 3: return "2022" + Bytes(in, Byte(in) % 64);
    default: {
      const std::size_t length = 250 + Byte(in) % 12;
      return "2022" + std::string(length - 4, static_cast<char>(Byte(in)));
    }
  }
}

struct ReplyPlan {
  std::size_t size;
  std::uint8_t fill;
  std::uint32_t delayMs;
};

struct Reply {
  std::vector<std::uint8_t> bytes;
  std::uint32_t delayMs;
};

// One run: its keyword, the replies planned and those the fake handed out.
struct Run {
  const KeywordCase* entry = nullptr;
  std::vector<ReplyPlan> plans;
  std::vector<Reply> given;
};

Run gRun;

std::vector<std::uint8_t> GiveReply(std::span<const std::uint8_t> packet) {
  const std::size_t query = gRun.given.size();
  const ReplyPlan plan = query < gRun.plans.size()
                             ? gRun.plans[query]
                             : ReplyPlan{packet[1], static_cast<std::uint8_t>(query * 32), 0};
  Reply reply{std::vector<std::uint8_t>(plan.size), plan.delayMs};
  for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
    reply.bytes[i] = static_cast<std::uint8_t>(plan.fill + 37 * i);
  }
  // The fake reads the delay as it polls, so each reply can bring its own.
  fake::script().replyDelayMs = reply.delayMs;
  gRun.given.push_back(reply);
  return reply.bytes;
}

fake::Script Decode(Input& in) {
  fake::Script script;
  gRun = Run{};
  gRun.entry = &AllKeywords()[Byte(in) % AllKeywords().size()];
  const std::uint8_t library = Byte(in);
  script.libraryMissing = (library & 0x0F) == 0x0F;
  script.overstateBytesRead = (library & 0x10) != 0;
  switch ((library >> 5) & 3) {
    case 1: script.openHandle = platform::kNoBoard; break;
    case 2: script.openHandle = Word(in); break;
    case 3: script.openHandle = 0; break;
    default: break;
  }
  switch (Byte(in) % 4) {
    case 1: script.reportedCount = Word(in); break;
    case 2: script.reportedCount = Byte(in); break;
    case 3: script.reportedCount = 0xFFFFFFFFu; break;
    default: break;
  }
  script.devices.clear();
  if (const std::uint8_t filler = Byte(in); filler >= 0xE0) {
    script.devices.assign(120 + (filler & 0x0F), fake::Device{"1234"});
  }
  for (unsigned n = Byte(in) % 5; n > 0; --n) {
    const std::uint8_t flags = Byte(in);
    fake::Device device;
    device.serialReadable = (flags & 1) == 0;
    device.productReadable = (flags & 2) == 0;
    device.serial = Serial(in, (flags >> 2) % 5u);
    script.devices.push_back(device);
  }
  for (unsigned n = Byte(in) % 6; n > 0; --n) {
    const auto op = static_cast<Op>(Byte(in) % fake::kOpCount);
    script.faults.push_back({op, Byte(in) % 12u});
  }
  script.pollCostMs = std::max<std::uint32_t>(1, Byte(in));
  script.clockStart = Word(in);
  while (gRun.plans.size() < kMaxQueries && in.at < in.size) {
    const std::uint8_t length = Byte(in);
    const std::uint8_t fill = Byte(in);
    const std::uint32_t delay = (std::uint32_t{Byte(in)} << 8 | Byte(in)) % 1400;
    gRun.plans.push_back({length >= 0xF0 ? 200u + (length & 0x0Fu) : length % 40u, fill, delay});
  }
  script.reply = GiveReply;
  return script;
}

// --- reading the trace back ------------------------------------------------

struct Event {
  std::string text;
  bool call = false;  // a bridge call, not a sleep or a warning
  Op op = Op::kGetNumDevices;
  bool refused = false;
  std::uint32_t index = 0;  // of a device string or an open
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::uint32_t Number(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text.substr(text.find(' ') + 1)));
}

bool FaultHits(const fake::Script& script, Op op, unsigned call) {
  return std::any_of(script.faults.begin(), script.faults.end(), [&](const fake::Fault& f) {
    return f.op == op && (f.call == 0 || f.call == call);
  });
}

// How each bridge call shows in the trace.
constexpr std::pair<std::string_view, Op> kCalls[] = {
    {"count", Op::kGetNumDevices},
    {"serial ", Op::kGetProductString},
    {"product ", Op::kGetProductString},
    {"open ", Op::kOpen},
    {"close", Op::kClose},
    {"read ", Op::kRead},
    {"write ", Op::kWrite},
    {"flush ", Op::kFlushBuffers},
};

// The fake's trace, each bridge call in it marked refused or not as the
// script decides: faults by call number, unreadable strings, indices past
// the devices.
std::vector<Event> Events(const fake::Script& script) {
  std::vector<Event> events;
  std::array<unsigned, fake::kOpCount> calls{};
  for (const std::string& text : fake::Trace()) {
    Event e{text};
    for (const auto& [prefix, op] : kCalls) {
      if (!StartsWith(text, prefix)) continue;
      e.call = true;
      e.op = op;
    }
    if (e.call) {
      const unsigned n = ++calls[static_cast<std::size_t>(e.op)];
      e.refused = FaultHits(script, e.op, n);
      const bool serial = StartsWith(text, "serial ");
      if (serial || StartsWith(text, "product ") || StartsWith(text, "open ")) {
        e.index = Number(text);
      }
      if (e.op == Op::kGetProductString) {
        const bool past = e.index >= script.devices.size();
        e.refused = e.refused || past ||
                    (serial ? !script.devices[e.index].serialReadable
                            : !script.devices[e.index].productReadable);
      }
    } else {
      fuzz::Check(StartsWith(text, "sleep ") || StartsWith(text, "warn "),
                  "unknown trace event: ", text);
    }
    events.push_back(e);
  }
  return events;
}

// The kind of call a traced bridge call is.
CallKind KindOf(const Event& e) {
  switch (e.op) {
    case Op::kGetNumDevices: return CallKind::kCount;
    case Op::kGetProductString:
      return StartsWith(e.text, "serial ") ? CallKind::kSerial : CallKind::kProduct;
    case Op::kOpen: return CallKind::kOpen;
    case Op::kClose: return CallKind::kClose;
    case Op::kRead: return CallKind::kRead;
    case Op::kWrite: return IsQuery(e.text.substr(6)) ? CallKind::kQueryWrite : CallKind::kSetWrite;
    case Op::kFlushBuffers: return CallKind::kFlush;
    case Op::kCheckRXQueue: return CallKind::kQueueCheck;
  }
  return CallKind::kCount;
}

// The warning a refused call must be followed by.
std::string WarningOf(CallKind kind) { return RefusalOf(kind).warnings.front(); }

bool IsBoardSerial(const std::string& serial) {
  // What the library leaves in the 256-byte area, up to its first NUL.
  const std::string area = serial.substr(0, platform::kDeviceStringSize);
  return area.substr(0, area.find('\0')) == kBoardSerial;
}

std::string Warn(const std::string& text) { return "warn " + text; }

// --- the checks ------------------------------------------------------------

// What the board lock and the handles must be left as, whatever happened.
void CheckRules(const std::string& what) {
  fuzz::Check(fake::Violations().empty(), what, ": ",
              (fake::Violations().empty() ? "" : fake::Violations().front()));
  fuzz::Check(fake::OpenHandles() == 0 && BoardHandle == platform::kNoBoard, what,
              ": a board handle left open");
  fuzz::Check(fake::LockCreations() == 1 && !fake::LockExists(), what, ": the lock's life");
}

// The read-out's closing warning, for any count of whole chunks.
bool IsReadOutClosing(const std::string& text) {
  for (std::size_t whole = 0; whole < 8; ++whole) {
    if (text == Warn(EdidIncomplete(whole))) return true;
  }
  return false;
}

// What the program prints: a read-out's dump (its heading, then sixteen
// lines of sixteen bytes), and the usage text exactly when it failed.
void CheckOutput(const KeywordCase& entry, int status, const std::string& out,
                 const std::string& what) {
  std::string dump;
  if (IsEdidRead(entry.keyword)) {
    // The dump of any bytes: the same text as that of zeros but for the digits.
    const std::string heading = EdidHeading(entry.keyword);
    const std::string zeros = EdidDump(heading, std::array<std::uint8_t, 256>{});
    dump = out.substr(0, zeros.size());
    bool shaped = dump.size() == zeros.size() && dump.starts_with(heading);
    for (std::size_t i = heading.size(); shaped && i < zeros.size(); ++i) {
      const bool digit = (dump[i] >= '0' && dump[i] <= '9') || (dump[i] >= 'A' && dump[i] <= 'F');
      shaped = dump[i] == zeros[i] || (zeros[i] == '0' && digit);
    }
    fuzz::Check(shaped, what, ": not a dump of 256 bytes");
  }
  fuzz::Check(out == dump + (status == 0 ? "" : kUsageText), what, ": the usage text ",
              (status == 0 ? "printed, or more than the dump" : "not printed"));
}

// Without the library every board call fails, each with "Hardware not
// found!" after the one warning that says the library is missing.
void CheckLibraryMissing(const KeywordCase& entry, int status, const std::string& out) {
  const std::string what = entry.keyword + " without the library";
  const std::vector<std::string> warnings = fake::Warnings();
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const std::string& text = warnings[i];
    const bool explained =
        (i == 0 && text == "Unable to load libSiUSBXp.so!") || (i > 0 && text == kNotFound) ||
        (i + 1 == warnings.size() && IsEdidRead(entry.keyword) && IsReadOutClosing(Warn(text)));
    fuzz::Check(explained, what, ": warning \"", text, "\" unexplained");
  }
  fuzz::Check(status == 1, what, ": status ", std::to_string(status));
  CheckOutput(entry, status, out, what);
}

// Whether the script lists a device whose serial is the board's where
// discovery asks, within the count it reports and the index bound.
bool BoardListed(const fake::Script& script) {
  const std::uint32_t reported =
      script.reportedCount.value_or(static_cast<std::uint32_t>(script.devices.size()));
  const std::size_t asked =
      std::min({std::size_t{reported}, std::size_t{kMaxDeviceIndices}, script.devices.size()});
  for (std::size_t i = 0; i < asked; ++i) {
    if (script.devices[i].serialReadable && IsBoardSerial(script.devices[i].serial)) return true;
  }
  return false;
}

std::size_t CountOf(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// One of the keyword's board calls: its warnings against the faults that
// hit it, its handles, and whether it failed.
bool BoardCallFailed(const fake::Script& script, std::span<const Event> events, bool readOut,
                     std::size_t* nextReply, const std::string& what) {
  std::vector<std::string> owed;  // a warning for each refused call
  std::vector<std::string> shown;
  std::size_t opened = 0;
  std::size_t closes = 0;
  bool failed = false;
  bool discoveryRefused = false;
  bool queryWritten = false;
  bool written = false;  // a packet was sent, or its sending refused
  bool readWhole = false;
  bool warned = false;
  const Reply* reply = nullptr;
  for (const Event& e : events) {
    if (!e.call) {
      if (StartsWith(e.text, "warn ")) {
        shown.push_back(e.text.substr(5));
        warned = true;
      }
      continue;
    }
    // Warnings wait until the board call's cycle is over.
    fuzz::Check(!warned, what, ": ", e.text, " after the board call's warnings");
    const CallKind kind = KindOf(e);
    written = written || kind == CallKind::kSetWrite || kind == CallKind::kQueryWrite;
    // A refused close still gives the handle up.
    if (kind == CallKind::kClose) ++closes;
    if (e.refused) {
      // A refused count has no warning of its own: "Hardware not found!" says it.
      if (kind != CallKind::kCount) owed.push_back(WarningOf(kind));
      // A serial that cannot be read is passed over, a close that fails
      // undoes nothing; any other refusal fails the board call.
      failed = failed || (kind != CallKind::kSerial && kind != CallKind::kClose);
      discoveryRefused = discoveryRefused || kind == CallKind::kCount ||
                         kind == CallKind::kSerial || kind == CallKind::kProduct ||
                         kind == CallKind::kOpen || kind == CallKind::kFlush;
      continue;
    }
    if (kind == CallKind::kOpen) {
      ++opened;
      // An open that hands out the no-board value counts as refused.
      if (script.openHandle == platform::kNoBoard) {
        owed.push_back(WarningOf(CallKind::kOpen));
        failed = true;
        discoveryRefused = true;
      }
    }
    if (kind == CallKind::kQueryWrite) {
      queryWritten = true;
      fuzz::Check(*nextReply < gRun.given.size(), what, ": a query the fake did not answer");
      reply = &gRun.given[(*nextReply)++];
    }
    // The library says it read the whole chunk, or the board gave it.
    if (kind == CallKind::kRead) {
      readWhole = script.overstateBytesRead || (reply != nullptr && reply->bytes.size() >= 32);
    }
  }
  fuzz::Check(opened <= 1 && closes == opened, what, ": not one close for each open");
  // Without an open board nothing is sent.
  failed = failed || opened == 0;

  // "Hardware not found!" and a refused receive-queue check, which the
  // trace leaves out, are explained by what the board call met; every other
  // warning is a refused call's own, and every refused call shows its own.
  const std::string queueWarning = WarningOf(CallKind::kQueueCheck);
  const bool queueFault =
      std::any_of(script.faults.begin(), script.faults.end(),
                  [](const fake::Fault& f) { return f.op == Op::kCheckRXQueue; });
  // Once for a board call that never came to its packet, and only then.
  const auto notFound = CountOf(shown, kNotFound);
  fuzz::Check(
      notFound == (written ? 0u : 1u) && (written || discoveryRefused || !BoardListed(script)),
      what, ": \"", kNotFound, "\" unexplained, or missing");
  const auto queueRefused = CountOf(shown, queueWarning);
  fuzz::Check(queueRefused == 0 || (queueRefused == 1 && queueFault && queryWritten), what, ": \"",
              queueWarning, "\" unexplained");
  std::erase_if(shown,
                [&](const std::string& text) { return text == kNotFound || text == queueWarning; });
  // In the order the calls were refused.
  const auto [shownAt, owedAt] =
      std::mismatch(shown.begin(), shown.end(), owed.begin(), owed.end());
  fuzz::Check(shownAt == shown.end() && owedAt == owed.end(), what, ": \"",
              (shownAt == shown.end() ? "" : *shownAt), "\" shown where the refused calls owe \"",
              (owedAt == owed.end() ? "" : *owedAt), "\"");
  failed = failed || queueRefused != 0;
  return failed || (readOut && !readWhole);
}

void CheckRun(const fake::Script& script, int status, const std::string& out) {
  const KeywordCase& entry = *gRun.entry;
  const std::vector<Event> events = Events(script);
  fuzz::Check(!events.empty() && events.front().text == "count", entry.keyword,
              ": something before the first discovery");
  const bool readOut = IsEdidRead(entry.keyword);
  // Each discovery begins one of the keyword's board calls; a read-out's
  // closing warning belongs to the run, not to its last call.
  std::size_t end = events.size();
  const bool closing = readOut && IsReadOutClosing(events.back().text);
  if (closing) --end;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < end; ++i) {
    if (events[i].text == "count") starts.push_back(i);
  }
  fuzz::Check(starts.size() == entry.packets.size(), entry.keyword, ": not every call made");
  starts.push_back(end);
  std::size_t nextReply = 0;
  std::size_t failures = 0;
  for (std::size_t n = 0; n + 1 < starts.size(); ++n) {
    const std::span<const Event> call(events.data() + starts[n], starts[n + 1] - starts[n]);
    const std::string what = entry.keyword + " board call " + std::to_string(n + 1);
    if (BoardCallFailed(script, call, readOut, &nextReply, what)) ++failures;
  }
  const std::string what = entry.keyword + ": status " + std::to_string(status);
  fuzz::Check(status == (failures == 0 ? 0 : 1), what, " after ", std::to_string(failures),
              " failed board calls");
  if (readOut) {
    // Explained by the chunks that failed, and by them alone.
    const std::string said = Warn(EdidIncomplete(entry.packets.size() - failures));
    fuzz::Check(closing == (failures != 0) && (!closing || events.back().text == said), what,
                (failures == 0 ? ": a closing warning, though every chunk arrived whole"
                               : ": not the closing warning: "),
                (failures == 0 ? "" : said));
  }
  CheckOutput(entry, status, out, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::CaptureStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size, 0};
  fake::Reset(Decode(in));
  const std::string& keyword = gRun.entry->keyword;
  const char* argv[] = {"tessaroute", keyword.c_str(), nullptr};
  fuzz::StartOutput();
  const int status = RunCommandLine(2, argv);
  const std::string out = fuzz::TakeOutput();

  const fake::Script& script = fake::script();
  CheckRules(keyword);
  if (script.libraryMissing) {
    CheckLibraryMissing(*gRun.entry, status, out);
  } else {
    CheckRun(script, status, out);
  }
  return 0;
}
