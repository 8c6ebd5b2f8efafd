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
// Holds, from the trace, the script and what the program printed: every
// refused call has its warning once its board call's cycle is over, and
// every warning is explained;
// discovery asks only within the count and the index bound, lowest index
// first, and opens only a device whose serial is the board's; each of the
// keyword's calls is made, writes only its own packet and only through a
// flushed handle; the board is given its time and every handle is closed;
// the status and the EDID dump follow from which calls succeeded; no lock
// rule is broken.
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

void CheckRules(const std::string& what) {
  fuzz::Check(fake::Violations().empty(), what, ": ",
              (fake::Violations().empty() ? "" : fake::Violations().front()));
  fuzz::Check(fake::OpenHandles() == 0 && BoardHandle == platform::kNoBoard, what,
              ": a board handle left open");
  fuzz::Check(fake::LockCreations() == 1 && !fake::LockExists(), what, ": the lock's life");
}

void CheckLibraryMissing(const KeywordCase& entry, int status, const std::string& out) {
  const std::string what = entry.keyword + " without the library";
  const bool edid = IsEdidRead(entry.keyword);
  std::vector<std::string> warnings = {"Unable to load libSiUSBXp.so!"};
  warnings.insert(warnings.end(), entry.packets.size(), kNotFound);
  if (edid) warnings.emplace_back("EDID incomplete: 0 of 8 chunks read");
  fuzz::Check(fake::Warnings() == warnings, what, ": warnings");
  fuzz::Check(fake::Notes() == std::vector<std::string>{fake::script().loadFailure}, what,
              ": the reason, once");
  fuzz::Check(fake::Trace().size() ==
                  fake::Warnings().size() + fake::Notes().size() + fake::Sleeps().size(),
              what, ": a bridge call");
  fuzz::Check(fake::Sleeps() == HandlerPauses(entry), what, ": the handler's pauses");
  fuzz::Check(status == 1, what, ": status");
  const std::string dump =
      edid ? EdidDump(EdidHeading(entry.keyword), std::array<std::uint8_t, 256>{}) : "";
  fuzz::Check(out == dump + kUsageText, what, ": output");
}

// What one of the keyword's board calls did.
struct BoardCall {
  bool ok = false;
  std::size_t got = 0;  // reply bytes the read delivered
  std::vector<std::uint8_t> bytes;
};

BoardCall CheckBoardCall(const fake::Script& script, std::span<const Event> events,
                         std::size_t number, std::size_t* nextReply) {
  const KeywordCase& entry = *gRun.entry;
  const std::string& packet = entry.packets[number];
  const std::string what = entry.keyword + " board call " + std::to_string(number + 1);
  const bool query = IsQuery(packet);
  const auto find = [&](auto predicate) {
    return std::find_if(events.begin(), events.end(), predicate);
  };
  const auto countOf = [&](auto predicate) {
    return std::count_if(events.begin(), events.end(), predicate);
  };
  const auto ofOp = [](Op op) { return [op](const Event& e) { return e.call && e.op == op; }; };
  const auto last = [&](Op op) {
    const auto it = std::find_if(events.rbegin(), events.rend(), ofOp(op));
    return it == events.rend() ? nullptr : &*it;
  };

  // Discovery: within the count and the index bound, lowest index first.
  const Event& count = events.front();
  std::uint32_t scanned = 0;
  const Event* product = nullptr;
  for (const Event& e : events) {
    if (!e.call || e.op != Op::kGetProductString) continue;
    if (StartsWith(e.text, "product ")) {
      fuzz::Check(product == nullptr, what, ": the product string asked twice");
      product = &e;
      continue;
    }
    fuzz::Check(product == nullptr, what, ": a serial asked after the product string");
    fuzz::Check(e.index == scanned++, what, ": serials not asked in index order: ", e.text);
  }
  const std::uint32_t reported =
      script.reportedCount.value_or(static_cast<std::uint32_t>(script.devices.size()));
  const std::uint32_t bound = count.refused ? 0 : std::min(reported, kMaxDeviceIndices);
  fuzz::Check(scanned <= bound, what, ": serials asked past the count or the index bound");
  for (const Event& e : events) {
    if (!e.call || !StartsWith(e.text, "serial ") || e.refused) continue;
    const bool board = IsBoardSerial(script.devices[e.index].serial);
    const bool taken = product != nullptr && e.index == scanned - 1;
    fuzz::Check(board == taken, what, ": ", e.text,
                (board ? " is the board's, not taken" : " taken, not the board's"));
  }
  if (product == nullptr) {
    fuzz::Check(scanned == bound, what, ": the scan stopped short of the bound");
  } else {
    fuzz::Check(product->index == scanned - 1, what, ": product string of another index");
  }

  // Open, flush, write: each only after the step before it succeeded.
  const Event* open = last(Op::kOpen);
  const Event* flush = last(Op::kFlushBuffers);
  const Event* write = last(Op::kWrite);
  fuzz::Check(countOf(ofOp(Op::kOpen)) <= 1 && countOf(ofOp(Op::kFlushBuffers)) <= 1 &&
                  countOf(ofOp(Op::kWrite)) <= 1 && countOf(ofOp(Op::kRead)) <= 1,
              what, ": a step made twice");
  fuzz::Check(
      open == nullptr || (product != nullptr && !product->refused && open->index == product->index),
      what, ": opened without the board's product string");
  const bool opened = open != nullptr && !open->refused;
  const platform::BridgeHandle handle =
      opened ? script.openHandle.value_or(fake::kFirstHandle + open->index) : platform::kNoBoard;
  fuzz::Check(flush == nullptr || (opened && handle != platform::kNoBoard), what,
              ": flushed without an open handle");
  fuzz::Check(write == nullptr || (flush != nullptr && !flush->refused), what,
              ": written without a flushed handle");
  fuzz::Check(write == nullptr || write->text == "write " + packet, what, ": wrote ",
              (write == nullptr ? "" : write->text));
  fuzz::Check(countOf(ofOp(Op::kClose)) == (opened ? 1 : 0), what, ": not one close for each open");
  const std::string notFound = Warn(kNotFound);
  fuzz::Check(
      countOf([&](const Event& e) { return e.text == notFound; }) == (write == nullptr ? 1 : 0),
      what, ": \"Hardware not found!\" without a failed discovery, or none for one");

  // The board's time after its packet, then the handler's own pause.
  std::vector<std::uint32_t> sleeps;
  for (const Event& e : events) {
    if (StartsWith(e.text, "sleep ")) sleeps.push_back(Number(e.text));
  }
  std::vector<std::uint32_t> expected;
  if (write != nullptr && (query || !write->refused)) expected.push_back(kAfterPacketMs);
  if (entry.pauses[number] != 0) expected.push_back(entry.pauses[number]);
  fuzz::Check(sleeps == expected, what, ": sleeps");

  // The exchange of a query.
  const Event* read = last(Op::kRead);
  const std::string queueWarning = Warn(WarningOf(CallKind::kQueueCheck));
  const bool queueRefused =
      find([&](const Event& e) { return e.text == queueWarning; }) != events.end();
  const bool written = write != nullptr && !write->refused;
  fuzz::Check(read == nullptr || (query && written && !queueRefused), what,
              ": read without a query written");
  fuzz::Check(read == nullptr || read->text == "read " + std::to_string(ReplyLength(packet)), what,
              ": ", (read == nullptr ? "" : read->text), ", not the reply length");
  BoardCall result;
  result.ok = written && !queueRefused && (read == nullptr || !read->refused);
  if (query && written) {
    fuzz::Check(*nextReply < gRun.given.size(), what, ": a query the fake did not answer");
    const Reply& reply = gRun.given[(*nextReply)++];
    if (!queueRefused && !reply.bytes.empty() && reply.delayMs <= kReplyWaitMs) {
      fuzz::Check(read != nullptr, what, ": a reply within the wait not read");
    }
    if (reply.bytes.empty() || reply.delayMs >= kReplyWaitMs + script.pollCostMs) {
      fuzz::Check(read == nullptr, what, ": read a reply that was not there in time");
    }
    if (read != nullptr && !read->refused) {
      const std::size_t asked = static_cast<std::size_t>(ReplyLength(packet));
      const std::size_t arrived = std::min(reply.bytes.size(), asked);
      result.got = script.overstateBytesRead ? asked : arrived;
      result.bytes.assign(reply.bytes.begin(),
                          reply.bytes.begin() + static_cast<std::ptrdiff_t>(arrived));
    }
  }
  return result;
}

// Every refused call has its warning, in the order of the calls, once its
// board call's cycle is over (warnings wait until the board lock is let go);
// every warning is explained by a call of its board call, or by its place.
void CheckWarnings(const fake::Script& script, const std::vector<Event>& events) {
  const std::string& keyword = gRun.entry->keyword;
  std::vector<std::string> owed;  // by the refused calls of the board call under way
  bool queryWritten = false;      // whose receive-queue checks the trace leaves out
  bool warned = false;            // the board call's cycle is over
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.text == "count") {
      fuzz::Check(owed.empty(), keyword, ": \"", (owed.empty() ? "" : owed.front()),
                  "\" not shown for its board call");
      queryWritten = false;
      warned = false;
    }
    if (e.call) {
      fuzz::Check(!warned, keyword, ": ", e.text, " after its board call's warnings");
      if (e.refused) owed.push_back(WarningOf(KindOf(e)));
      // An open that hands out the no-board value counts as refused.
      if (e.op == Op::kOpen && !e.refused && script.openHandle == platform::kNoBoard) {
        owed.push_back(WarningOf(CallKind::kOpen));
      }
      if (e.op == Op::kWrite && !e.refused && IsQuery(e.text.substr(6))) queryWritten = true;
      continue;
    }
    if (!StartsWith(e.text, "warn ")) continue;
    const std::string text = e.text.substr(5);
    if (StartsWith(text, "EDID incomplete: ")) {
      fuzz::Check(IsEdidRead(keyword) && i + 1 == events.size(), keyword, ": \"", text,
                  "\" not at the end of a read-out");
      continue;
    }
    warned = true;
    if (!owed.empty() && owed.front() == text) {
      owed.erase(owed.begin());
      continue;
    }
    const bool explained = text == kNotFound  // once per failed discovery, checked per call
                           || (text == WarningOf(CallKind::kQueueCheck) && queryWritten);
    fuzz::Check(explained, keyword, ": warning \"", text, "\" unexplained");
  }
  fuzz::Check(owed.empty(), keyword, ": \"", (owed.empty() ? "" : owed.front()),
              "\" not shown for its board call");
}

void CheckRun(const fake::Script& script, int status, const std::string& out) {
  const KeywordCase& entry = *gRun.entry;
  const std::vector<Event> events = Events(script);
  fuzz::Check(!events.empty() && events.front().text == "count", entry.keyword,
              ": something before the first discovery");
  CheckWarnings(script, events);

  // Each discovery begins one of the keyword's board calls.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].text == "count") starts.push_back(i);
  }
  fuzz::Check(starts.size() == entry.packets.size(), entry.keyword, ": not every call made");
  starts.push_back(events.size());
  const bool edid = IsEdidRead(entry.keyword);
  std::size_t nextReply = 0;
  bool allOk = true;
  std::size_t whole = 0;
  std::array<std::uint8_t, 256> dump{};
  for (std::size_t n = 0; n + 1 < starts.size(); ++n) {
    std::span<const Event> call(events.data() + starts[n], starts[n + 1] - starts[n]);
    // The read-out's closing warning belongs to the run, not to its last call.
    if (edid && n + 2 == starts.size() && StartsWith(call.back().text, "warn EDID incomplete")) {
      call = call.first(call.size() - 1);
    }
    const BoardCall result = CheckBoardCall(script, call, n, &nextReply);
    allOk = allOk && result.ok;
    if (result.ok && result.got == 32) ++whole;
    if (edid) std::copy(result.bytes.begin(), result.bytes.end(), dump.begin() + 32 * n);
  }

  const std::string what = entry.keyword + ": status " + std::to_string(status);
  if (edid) {
    fuzz::Check(status == (whole == 8 ? 0 : 1), what, " with ", std::to_string(whole), " whole");
    const std::string closing =
        Warn("EDID incomplete: " + std::to_string(whole) + " of 8 chunks read");
    const bool closed = StartsWith(events.back().text, "warn EDID incomplete");
    fuzz::Check(closed == (whole != 8), what, ": the read-out's closing warning");
    fuzz::Check(!closed || events.back().text == closing, what, ": not ", closing);
  } else {
    fuzz::Check(status == (allOk ? 0 : 1), what,
                (allOk ? " though every call succeeded" : " though a call failed"));
  }
  if (status == 0) {
    fuzz::Check(fake::Packets() == entry.packets, what, ": not every packet written");
    for (const Event& e : events) {
      fuzz::Check(!e.refused || StartsWith(e.text, "serial ") || e.op == Op::kClose, what,
                  " after ", e.text, " was refused");
    }
  }
  const std::string printed = edid ? EdidDump(EdidHeading(entry.keyword), dump) : "";
  fuzz::Check(out == printed + (status == 0 ? "" : kUsageText), what, ": output");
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
