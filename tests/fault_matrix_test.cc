// Every keyword, every bridge operation, every call of that operation that a
// clean run of the keyword makes: each refused on its own. The cases are
// generated from clean runs on the fake; what a refusal must do comes from
// the tests' one table of refusals, by the kind of call the clean run's
// trace says it is.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/link.h"
#include "cli/dispatch.h"
#include "tests/board_fixture.h"
#include "tests/expectations.h"

namespace {

using fake::Op;

struct Operation {
  Op op;
  const char* name;
  // How its calls show in the trace; empty for the receive-queue check,
  // which the trace leaves out.
  const char* traced;
};

const Operation kOperations[] = {
    {Op::kGetNumDevices, "count", "count"}, {Op::kGetProductString, "string", ""},
    {Op::kOpen, "open", "open "},           {Op::kFlushBuffers, "flush", "flush "},
    {Op::kWrite, "write", "write "},        {Op::kCheckRXQueue, "queue", ""},
    {Op::kRead, "read", "read "},           {Op::kClose, "close", "close"},
};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

struct FaultCase {
  std::string name;
  std::string keyword;
  fake::Fault fault;
  std::optional<CallKind> kind;  // unset: the clean trace has no such call, and the case fails
  std::size_t boardCall;         // which of the keyword's board calls it hits, 0-based
  Lines packets;                 // of the clean run
  std::vector<std::vector<std::uint32_t>> sleeps;  // of the clean run, per board call
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// One traced call of the clean run: its kind and its board call.
struct Call {
  std::optional<CallKind> kind;
  std::size_t boardCall;
};

// The clean run's calls of one operation, in order.
std::vector<Call> CallsOf(const Operation& operation, const Lines& trace) {
  std::vector<Call> calls;
  std::size_t discoveries = 0;
  for (const std::string& event : trace) {
    if (event == "count") ++discoveries;
    const std::size_t boardCall = discoveries == 0 ? 0 : discoveries - 1;
    std::optional<CallKind> kind;
    if (operation.op == Op::kGetProductString) {
      if (StartsWith(event, "serial ")) kind = CallKind::kSerial;
      if (StartsWith(event, "product ")) kind = CallKind::kProduct;
    } else if (operation.op == Op::kCheckRXQueue) {
      // A clean query finds its reply at the first check.
      if (StartsWith(event, "write ") && IsQuery(event.substr(6))) kind = CallKind::kQueueCheck;
    } else if (StartsWith(event, operation.traced)) {
      switch (operation.op) {
        case Op::kGetNumDevices: kind = CallKind::kCount; break;
        case Op::kOpen: kind = CallKind::kOpen; break;
        case Op::kFlushBuffers: kind = CallKind::kFlush; break;
        case Op::kWrite:
          kind = IsQuery(event.substr(6)) ? CallKind::kQueryWrite : CallKind::kSetWrite;
          break;
        case Op::kRead: kind = CallKind::kRead; break;
        case Op::kClose: kind = CallKind::kClose; break;
        default: break;
      }
    }
    if (kind) calls.push_back({kind, boardCall});
  }
  return calls;
}

std::vector<std::vector<std::uint32_t>> SleepsPerBoardCall(const Lines& trace) {
  std::vector<std::vector<std::uint32_t>> sleeps;
  for (const std::string& event : trace) {
    if (event == "count") sleeps.emplace_back();
    if (StartsWith(event, "sleep ") && !sleeps.empty()) {
      sleeps.back().push_back(static_cast<std::uint32_t>(std::stoul(event.substr(6))));
    }
  }
  return sleeps;
}

std::vector<FaultCase> Matrix() {
  std::vector<FaultCase> cases;
  for (const KeywordCase& entry : AllKeywords()) {
    fake::Reset();
    RunProgram({entry.keyword.c_str()});
    const Lines trace = fake::Trace();
    const Lines packets = fake::Packets();
    const auto sleeps = SleepsPerBoardCall(trace);
    std::array<unsigned, std::size(kOperations)> made{};
    for (std::size_t i = 0; i < std::size(kOperations); ++i)
      made[i] = fake::Calls(kOperations[i].op);
    for (std::size_t i = 0; i < std::size(kOperations); ++i) {
      const Operation& operation = kOperations[i];
      const std::vector<Call> calls = CallsOf(operation, trace);
      for (unsigned n = 1; n <= made[i]; ++n) {
        const Call call = n <= calls.size() ? calls[n - 1] : Call{std::nullopt, 0};
        cases.push_back({CaseName(entry.keyword) + "_" + operation.name + "_" + std::to_string(n),
                         entry.keyword, fake::Fault{operation.op, n}, call.kind, call.boardCall,
                         packets, sleeps});
      }
    }
  }
  fake::Reset();
  return cases;
}

// The one handler that takes the keyword, run on its own: its result.
HandlerResult RunHandlers(const std::string& keyword) {
  LibraryLockCreate();
  ::testing::internal::CaptureStdout();
  HandlerResult result = 0;
  for (Handler handler : DispatchChain()) {
    const std::size_t before = fake::Trace().size();
    result = handler(keyword);
    if (fake::Trace().size() != before) break;
  }
  ::testing::internal::GetCapturedStdout();
  LibraryLockDelete();
  return result;
}

// The healthy fake board's dump, with one chunk (or none, 8) missing.
std::string EdidDumpWithout(const std::string& keyword, std::size_t missingChunk) {
  std::array<std::uint8_t, 256> bytes = fake::DefaultEdid();
  if (missingChunk < 8) {
    const auto chunk = bytes.begin() + static_cast<std::ptrdiff_t>(32 * missingChunk);
    std::fill(chunk, chunk + 32, std::uint8_t{0});
  }
  return EdidDump(EdidHeading(keyword), bytes);
}

class FaultMatrixTest : public ProgramTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultMatrixTest, RefusedCallIsShownAndDecidesTheOutcome) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(c.kind.has_value()) << "the clean run's trace does not show this call";
  const Refusal* effect = &RefusalOf(*c.kind);
  fake::Script script;
  script.faults = {c.fault};

  fake::Reset(script);
  EXPECT_EQ(RunHandlers(c.keyword), effect->callFails ? 0 : 1);
  ExpectRulesKept();

  fake::Reset(script);
  const Outcome run = RunProgram({c.keyword.c_str()});
  const bool edid = IsEdidRead(c.keyword);
  Lines warnings = effect->warnings;
  if (edid && effect->callFails) warnings.push_back(EdidIncomplete(7));
  EXPECT_EQ(fake::Warnings(), warnings);
  EXPECT_EQ(run.status, effect->callFails ? 1 : 0);
  const std::string dump =
      edid ? EdidDumpWithout(c.keyword, effect->callFails ? c.boardCall : 8) : "";
  EXPECT_EQ(run.out, dump + (effect->callFails ? kUsageText : ""));

  // Every board call is still made, each with its pauses.
  EXPECT_EQ(fake::Calls(Op::kGetNumDevices), c.packets.size());
  Lines packets = c.packets;
  if (!effect->packetWritten)
    packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(c.boardCall));
  EXPECT_EQ(fake::Packets(), packets);
  std::vector<std::uint32_t> sleeps;
  for (std::size_t call = 0; call < c.sleeps.size(); ++call) {
    // A clean board call's first sleep is the board's time after its packet.
    const bool skipFirst =
        call == c.boardCall && !effect->boardGivenItsTime && !c.sleeps[call].empty();
    sleeps.insert(sleeps.end(), c.sleeps[call].begin() + (skipFirst ? 1 : 0), c.sleeps[call].end());
  }
  EXPECT_EQ(fake::Sleeps(), sleeps);
}

INSTANTIATE_TEST_SUITE_P(Every, FaultMatrixTest, ::testing::ValuesIn(Matrix()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
