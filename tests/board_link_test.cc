#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/link.h"
#include "tests/board_fixture.h"
#include "tests/expectations.h"

namespace {

using fake::Op;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::array<std::uint8_t, 2> kRoutePayload = {0xEA, 0x02};

HandlerResult SendTestSet() { return SendSetPacket(0xEA, 0x02); }

HandlerResult SendTestQuery(std::span<std::uint8_t> reply, std::size_t* got = nullptr) {
  return SendQueryPacket(0xE5, kRoutePayload, reply, 2, got);
}

HandlerResult SendTestQuery() {
  std::array<std::uint8_t, 128> reply{};
  return SendTestQuery(reply);
}

class BoardLinkTest : public BoardTest {};

TEST_F(BoardLinkTest, SetPacketIsOneFullCycle) {
  EXPECT_EQ(SendTestSet(), 1);
  EXPECT_EQ(fake::Trace(), SetCycle("10 06 EA 23 02 0D"));
  EXPECT_THAT(fake::Warnings(), IsEmpty());
}

TEST_F(BoardLinkTest, QueryPacketIsOneFullCycleAndReadsTheReply) {
  std::array<std::uint8_t, 128> reply{};
  std::size_t got = 99;
  EXPECT_EQ(SendTestQuery(reply, &got), 1);
  EXPECT_EQ(fake::Trace(), QueryCycle("11 02 E5 23 EA 02 0D", 2));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(reply[0], 0xA0);
  EXPECT_EQ(reply[1], 0xA1);
  EXPECT_EQ(reply[2], 0x00);
}

// Discovery is shared by both send operations; each case runs through both.
struct DiscoveryCase {
  const char* name;
  std::vector<fake::Device> devices;
  std::vector<fake::Fault> faults;
  bool libraryMissing;
  Lines warnings;
  HandlerResult result;
  const char* opened;  // the open call that must have been made, or nullptr for none
  unsigned closes;
  std::optional<std::uintptr_t> openHandle = {};  // what a successful open hands out
};

fake::Device Board() { return {}; }
// What a board call shows when one call of the kind is refused.
Lines Shown(CallKind kind) { return RefusalOf(kind).warnings; }
fake::Device Other(std::string serial) { return {std::move(serial), true, true}; }
fake::Device Unreadable() { return {"2022", false, true}; }

// clang-format off
const DiscoveryCase kDiscoveryCases[] = {
    {"NoDevice", {}, {}, false, {"Hardware not found!"}, 0, nullptr, 0},
    {"BoardAtIndexOne", {Other("1234"), Board()}, {}, false, {}, 1, "open 1", 1},
    {"UnreadableSerialBeforeBoard", {Unreadable(), Board()}, {},
     false, {"Error retrieving serial string!"}, 1, "open 1", 1},
    {"TwoBoardsLowestIndexWins", {Board(), Board()}, {}, false, {}, 1, "open 0", 1},
    {"SerialPrefixIsNoMatch", {Other("202"), Other("20220"), Other("")}, {},
     false, {"Hardware not found!"}, 0, nullptr, 0},
    {"UnterminatedSerialIsNoMatch", {Other("2022" + std::string(300, '2'))}, {},
     false, {"Hardware not found!"}, 0, nullptr, 0},
    {"CountRefused", {Board()}, {{Op::kGetNumDevices}}, false, Shown(CallKind::kCount), 0,
     nullptr, 0},
    {"LibraryMissing", {Board()}, {}, true,
     {"Unable to load libSiUSBXp.so!", "Hardware not found!"}, 0, nullptr, 0},
    {"ProductStringRefused", {{"2022", true, false}}, {},
     false, Shown(CallKind::kProduct), 0, nullptr, 0},
    {"OpenRefused", {Board()}, {{Op::kOpen}}, false, Shown(CallKind::kOpen), 0, "open 0", 0},
    {"FlushRefused", {Board()}, {{Op::kFlushBuffers}}, false, Shown(CallKind::kFlush), 0,
     "open 0", 1},
    {"FlushAndCloseRefused", {Board()}, {{Op::kFlushBuffers}, {Op::kClose}}, false,
     {"Unable to flush device bufers!", "Unable to close device handle!", "Hardware not found!"},
     0, "open 0", 1},
    // An open that succeeds with the no-board value counts as refused, and
    // what it handed out is closed all the same.
    {"OpenHandsOutNoBoard", {Board()}, {}, false, Shown(CallKind::kOpen), 0, "open 0", 1,
     platform::kNoBoard},
    {"OpenHandsOutNoBoardCloseRefused", {Board()}, {{Op::kClose}}, false,
     {"Unable to open handle to device!", "Unable to close device handle!", "Hardware not found!"},
     0, "open 0", 1, platform::kNoBoard},
};
// clang-format on

void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryTest : public BoardTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryTest, BothSendOperationsFindTheBoardOrReportWhy) {
  const DiscoveryCase& c = GetParam();
  using Send = HandlerResult (*)();
  for (Send send : {&SendTestSet, static_cast<Send>(&SendTestQuery)}) {
    fake::Script script;
    script.libraryMissing = c.libraryMissing;
    script.devices = c.devices;
    script.faults = c.faults;
    script.openHandle = c.openHandle;
    StartNewRun(script);
    EXPECT_EQ(send(), c.result);
    EXPECT_EQ(fake::Warnings(), c.warnings);
    EXPECT_EQ(fake::Calls(Op::kClose), c.closes);
    EXPECT_EQ(fake::Calls(Op::kOpen), c.opened ? 1u : 0u);
    if (c.opened) {
      EXPECT_THAT(fake::Trace(), ::testing::Contains(c.opened));
    }
    // Nothing is written to a board that was not found.
    EXPECT_EQ(fake::Packets().size(), c.result == 1 ? 1u : 0u);
    if (c.openHandle == platform::kNoBoard) {
      EXPECT_EQ(fake::Calls(Op::kFlushBuffers), 0u);
    }
    // A refused count is not trusted for a scan.
    if (!c.faults.empty() && c.faults[0].op == Op::kGetNumDevices) {
      EXPECT_EQ(fake::Calls(Op::kGetProductString), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryTest, ::testing::ValuesIn(kDiscoveryCases),
                         [](const auto& p) { return std::string(p.param.name); });

// However many devices the library reports, discovery asks about the first
// 128 indices only, still one warning for each unreadable serial among them.
TEST_F(BoardLinkTest, ScanStopsAtTheIndexBound) {
  ASSERT_EQ(kMaxDeviceIndices, 128u);
  struct Row {
    const char* name;
    std::uint32_t reported;
    std::vector<fake::Device> devices;
    HandlerResult result;
    Lines warnings;
  };
  const std::vector<fake::Device> others(127, Other("1234"));
  std::vector<fake::Device> lastAsked = others;
  lastAsked.push_back(Board());
  std::vector<fake::Device> justBeyond = lastAsked;
  justBeyond.insert(justBeyond.begin(), Other("1234"));
  const Row rows[] = {
      {"AbsurdCountNothingReadable",
       0xFFFFFFFFu,
       {},
       0,
       Concat({Lines(128, "Error retrieving serial string!"), {"Hardware not found!"}})},
      {"BoardAtTheLastIndexAsked", 0xFFFFFFFFu, lastAsked, 1, {}},
      {"BoardJustBeyondTheBound", 129, justBeyond, 0, {"Hardware not found!"}},
  };
  for (const Row& row : rows) {
    fake::Script script;
    script.reportedCount = row.reported;
    script.devices = row.devices;
    StartNewRun(script);
    EXPECT_EQ(SendTestSet(), row.result) << row.name;
    EXPECT_EQ(fake::Calls(Op::kGetProductString), 128u + row.result) << row.name;
    EXPECT_EQ(fake::Warnings(), row.warnings) << row.name;
  }
}

TEST_F(BoardLinkTest, MissingLibraryIsReportedOncePerRun) {
  fake::script().libraryMissing = true;
  EXPECT_EQ(SendTestSet(), 0);
  EXPECT_EQ(SendTestQuery(), 0);
  EXPECT_EQ(SendTestSet(), 0);
  EXPECT_EQ(fake::Warnings(), (Lines{"Unable to load libSiUSBXp.so!", "Hardware not found!",
                                     "Hardware not found!", "Hardware not found!"}));
  EXPECT_EQ(fake::Calls(Op::kGetNumDevices), 0u);
  // Why, once, right after the warning it explains.
  EXPECT_EQ(fake::Trace(),
            (Lines{"warn Unable to load libSiUSBXp.so!",
                   "note libSiUSBXp.so: cannot open shared object file", "warn Hardware not found!",
                   "warn Hardware not found!", "warn Hardware not found!"}));
}

TEST_F(BoardLinkTest, EverySendRepeatsTheWholeDiscovery) {
  fake::script().devices = {Unreadable(), Board()};
  EXPECT_EQ(SendTestSet(), 1);
  EXPECT_EQ(SendTestSet(), 1);
  EXPECT_EQ(fake::Calls(Op::kGetNumDevices), 2u);
  EXPECT_EQ(fake::Warnings(),
            (Lines{"Error retrieving serial string!", "Error retrieving serial string!"}));
}

// Faults once the board is open.
struct ExchangeFaultCase {
  const char* name;
  std::vector<fake::Fault> faults;
  std::uint32_t replyDelayMs;
  Lines warnings;
  HandlerResult result;
  unsigned queueChecks;
  unsigned reads;
};

// clang-format off
const ExchangeFaultCase kQueryFaults[] = {
    {"WriteRefused", {{Op::kWrite}}, 0, Shown(CallKind::kQueryWrite), 0, 0, 0},
    // The wait ends at the first refused check, with one warning.
    {"QueueCheckRefused", {{Op::kCheckRXQueue}}, 0, Shown(CallKind::kQueueCheck), 0, 1, 0},
    {"QueueCheckRefusedWhileWaiting", {{Op::kCheckRXQueue, 3}}, 50, Shown(CallKind::kQueueCheck),
     0, 3, 0},
    {"ReadRefused", {{Op::kRead}}, 0, Shown(CallKind::kRead), 0, 1, 1},
    // A failed close is shown but does not undo a delivered exchange.
    {"CloseRefused", {{Op::kClose}}, 0, Shown(CallKind::kClose), 1, 1, 1},
};
// clang-format on

void PrintTo(const ExchangeFaultCase& c, std::ostream* os) { *os << c.name; }

class QueryFaultTest : public BoardTest, public ::testing::WithParamInterface<ExchangeFaultCase> {};

TEST_P(QueryFaultTest, IsShownAndDecidesTheResult) {
  const ExchangeFaultCase& c = GetParam();
  fake::script().faults = c.faults;
  fake::script().replyDelayMs = c.replyDelayMs;
  EXPECT_EQ(SendTestQuery(), c.result);
  EXPECT_EQ(fake::Warnings(), c.warnings);
  EXPECT_EQ(fake::Calls(Op::kCheckRXQueue), c.queueChecks);
  EXPECT_EQ(fake::Calls(Op::kRead), c.reads);
  // The board is given its time and closed whatever went wrong.
  EXPECT_EQ(fake::Sleeps(), (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(fake::Calls(Op::kClose), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryFaultTest, ::testing::ValuesIn(kQueryFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// Closed at once, without the board's 100 ms; the warning comes once the
// cycle is over (the fake reports any warning under the board lock).
TEST_F(BoardLinkTest, RefusedSetWriteIsShownClosedAndFails) {
  fake::script().faults = {{Op::kWrite}};
  EXPECT_EQ(SendTestSet(), 0);
  EXPECT_EQ(fake::Warnings(), (Lines{"Error Sending Code"}));
  EXPECT_EQ(fake::Trace(),
            Concat({Discovery(), {"write 10 06 EA 23 02 0D", "close", "warn Error Sending Code"}}));
}

TEST_F(BoardLinkTest, RefusedCloseAfterSetIsShownButTheSetSucceeded) {
  fake::script().faults = {{Op::kClose}};
  EXPECT_EQ(SendTestSet(), 1);
  EXPECT_EQ(fake::Warnings(), (Lines{"Unable to close device handle!"}));
}

TEST_F(BoardLinkTest, UnansweredQueryWaitsExactlyTheSecondAndCompletes) {
  fake::script().reply = [](auto) { return std::vector<std::uint8_t>{}; };
  std::array<std::uint8_t, 128> reply{};
  reply.fill(0x5A);
  std::size_t got = 99;
  const std::uint32_t start = fake::Now();
  EXPECT_EQ(SendTestQuery(reply, &got), 1);
  EXPECT_EQ(fake::Now() - start, kReplyWaitMs + kAfterPacketMs);
  EXPECT_EQ(fake::Calls(Op::kCheckRXQueue), 1000u);
  EXPECT_EQ(fake::Calls(Op::kRead), 0u);
  EXPECT_EQ(got, 0u);
  EXPECT_THAT(fake::Warnings(), IsEmpty());
  for (std::uint8_t b : reply) ASSERT_EQ(b, 0x5A);
}

TEST_F(BoardLinkTest, WaitSurvivesTheTickCounterWrapping) {
  for (std::uint32_t clockStart : {0xFFFFFFFFu - 300u, 0xFFFFFFFFu, 0u}) {
    fake::Script script;
    script.reply = [](auto) { return std::vector<std::uint8_t>{}; };
    script.clockStart = clockStart;
    StartNewRun(script);
    EXPECT_EQ(SendTestQuery(), 1);
    EXPECT_EQ(fake::Calls(Op::kCheckRXQueue), 1000u) << "clock start " << clockStart;
    EXPECT_EQ(static_cast<std::uint32_t>(fake::Now() - clockStart), 1100u);
  }
}

TEST_F(BoardLinkTest, ReplyThatComesLateWithinTheWaitIsRead) {
  fake::script().replyDelayMs = 900;
  std::array<std::uint8_t, 128> reply{};
  std::size_t got = 0;
  EXPECT_EQ(SendTestQuery(reply, &got), 1);
  EXPECT_EQ(fake::Calls(Op::kCheckRXQueue), 900u);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(reply[1], 0xA1);
}

TEST_F(BoardLinkTest, ReplyLaterThanTheWaitIsNotRead) {
  fake::script().replyDelayMs = 1001;
  std::size_t got = 99;
  std::array<std::uint8_t, 128> reply{};
  EXPECT_EQ(SendTestQuery(reply, &got), 1);
  EXPECT_EQ(fake::Calls(Op::kRead), 0u);
  EXPECT_EQ(got, 0u);
}

TEST_F(BoardLinkTest, ShortReplyFillsOnlyTheFront) {
  fake::script().reply = [](auto) { return std::vector<std::uint8_t>{0x42}; };
  std::array<std::uint8_t, 128> reply{};
  std::size_t got = 0;
  EXPECT_EQ(SendTestQuery(reply, &got), 1);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(reply[0], 0x42);
  EXPECT_EQ(reply[1], 0x00);
}

TEST_F(BoardLinkTest, OverstatedReadCountIsClampedToWhatWasAskedFor) {
  fake::script().overstateBytesRead = true;
  std::array<std::uint8_t, 2> reply{};
  std::size_t got = 0;
  EXPECT_EQ(SendTestQuery(reply, &got), 1);
  EXPECT_EQ(got, 2u);
}

TEST_F(BoardLinkTest, ReadAsksForTheReplyLengthOnly) {
  fake::script().reply = [](auto) { return std::vector<std::uint8_t>(10, 0x77); };
  std::array<std::uint8_t, 128> reply{};
  EXPECT_EQ(SendTestQuery(reply), 1);
  EXPECT_THAT(fake::Trace(), ::testing::Contains("read 2"));
  EXPECT_EQ(reply[2], 0x00);
}

TEST_F(BoardLinkTest, LongestPayloadFillsThePacketArea) {
  std::vector<std::uint8_t> payload(kMaxQueryPayload, 0x33);
  std::array<std::uint8_t, 4> reply{};
  EXPECT_EQ(SendQueryPacket(0xE0, payload, reply, 4), 1);
  const Lines packets = fake::Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].size(), kQueryPacketArea * 3 - 1);
  EXPECT_EQ(packets[0].substr(0, 12), "11 04 E0 23 ");
  EXPECT_EQ(packets[0].substr(packets[0].size() - 5), "33 0D");
}

TEST_F(BoardLinkTest, OversizedQueriesAreRefusedBeforeTheBoardIsTouched) {
  std::vector<std::uint8_t> payload(kMaxQueryPayload + 1, 0x33);
  std::array<std::uint8_t, 128> reply{};
  std::size_t got = 99;
  EXPECT_EQ(SendQueryPacket(0xE0, payload, reply, 2, &got), 0);
  EXPECT_EQ(got, 0u);
  std::array<std::uint8_t, 1> small{};
  EXPECT_EQ(SendQueryPacket(0xE0, kRoutePayload, small, 2), 0);
  EXPECT_THAT(fake::Trace(), IsEmpty());
}

// The limit in plain numbers rather than the program's own constants, so that
// widening the packet area cannot move the boundary this test holds.
TEST_F(BoardLinkTest, QueryPayloadLimitIsSeventyFiveBytes) {
  std::vector<std::uint8_t> longest(75);
  for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<std::uint8_t>(i + 1);
  std::array<std::uint8_t, 4> reply{};
  EXPECT_EQ(SendQueryPacket(0xE0, longest, reply, 4), 1);
  const Lines packets = fake::Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], "11 04 E0 23 " + fake::Hex(longest) + " 0D");
  EXPECT_EQ(packets[0].size(), 80u * 3 - 1) << "an 80-byte packet";

  StartNewRun();
  const std::vector<std::uint8_t> tooLong(76, 0x33);
  std::size_t got = 99;
  EXPECT_EQ(SendQueryPacket(0xE0, tooLong, reply, 4, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_THAT(fake::Trace(), IsEmpty());
}

TEST_F(BoardLinkTest, ExchangeWithoutAnOpenBoardIsRefused) {
  const std::array<std::uint8_t, 7> packet = {0x11, 0x02, 0xE5, 0x23, 0xEA, 0x02, 0x0D};
  std::array<std::uint8_t, 2> reply{};
  std::size_t got = 99;
  EXPECT_FALSE(ExchangeWithBoard(packet, reply, 2, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(fake::Warnings(), (Lines{"Invalid Device Handle"}));
  EXPECT_THAT(fake::Trace(), ElementsAre("warn Invalid Device Handle"));
}

}  // namespace
