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
  Lines asked;         // the device strings asked for, in order
  const char* opened;  // the open call that must have been made, or nullptr for none
  unsigned closes;
  std::optional<std::uintptr_t> openHandle = {};    // what a successful open hands out
  std::optional<std::uint32_t> reportedCount = {};  // the count the library reports
};

fake::Device Board() { return {}; }
// What a board call shows when one call of the kind is refused.
Lines Shown(CallKind kind) { return RefusalOf(kind).warnings; }
fake::Device Other(std::string serial) { return {std::move(serial), true, true}; }
fake::Device Unreadable() { return {"2022", false, true}; }

const Lines kFirst = {"serial 0", "product 0"};

// clang-format off
const DiscoveryCase kDiscoveryCases[] = {
    {"NoDevice", {}, {}, false, {"Hardware not found!"}, 0, {}, nullptr, 0},
    {"BoardAtIndexOne", {Other("1234"), Board()}, {}, false, {}, 1,
     {"serial 0", "serial 1", "product 1"}, "open 1", 1},
    {"UnreadableSerialBeforeBoard", {Unreadable(), Board()}, {},
     false, {"Error retrieving serial string!"}, 1, {"serial 0", "serial 1", "product 1"},
     "open 1", 1},
    {"TwoBoardsLowestIndexWins", {Board(), Board()}, {}, false, {}, 1, kFirst, "open 0", 1},
    {"SerialPrefixIsNoMatch", {Other("202"), Other("20220"), Other("")}, {},
     false, {"Hardware not found!"}, 0, {"serial 0", "serial 1", "serial 2"}, nullptr, 0},
    {"UnterminatedSerialIsNoMatch", {Other("2022" + std::string(300, '2'))}, {},
     false, {"Hardware not found!"}, 0, {"serial 0"}, nullptr, 0},
    // The serial is what the area holds up to its first NUL.
    {"SerialEndsAtItsFirstNul", {Other(std::string("2022\0tail", 9))}, {}, false, {}, 1, kFirst,
     "open 0", 1},
    // Only the indices below the count are asked about.
    {"BoardPastTheReportedCount", {Other("1234"), Board()}, {}, false, {"Hardware not found!"}, 0,
     {"serial 0"}, nullptr, 0, {}, 1},
    {"CountRefused", {Board()}, {{Op::kGetNumDevices}}, false, Shown(CallKind::kCount), 0, {},
     nullptr, 0},
    {"LibraryMissing", {Board()}, {}, true,
     {"Unable to load libSiUSBXp.so!", "Hardware not found!"}, 0, {}, nullptr, 0},
    {"ProductStringRefused", {{"2022", true, false}}, {},
     false, Shown(CallKind::kProduct), 0, kFirst, nullptr, 0},
    {"OpenRefused", {Board()}, {{Op::kOpen}}, false, Shown(CallKind::kOpen), 0, kFirst, "open 0",
     0},
    {"FlushRefused", {Board()}, {{Op::kFlushBuffers}}, false, Shown(CallKind::kFlush), 0, kFirst,
     "open 0", 1},
    {"FlushAndCloseRefused", {Board()}, {{Op::kFlushBuffers}, {Op::kClose}}, false,
     {"Unable to flush device bufers!", "Unable to close device handle!", "Hardware not found!"},
     0, kFirst, "open 0", 1},
    // An open that succeeds with the no-board value counts as refused, and
    // what it handed out is closed all the same.
    {"OpenHandsOutNoBoard", {Board()}, {}, false, Shown(CallKind::kOpen), 0, kFirst, "open 0", 1,
     platform::kNoBoard},
    {"OpenHandsOutNoBoardCloseRefused", {Board()}, {{Op::kClose}}, false,
     {"Unable to open handle to device!", "Unable to close device handle!", "Hardware not found!"},
     0, kFirst, "open 0", 1, platform::kNoBoard},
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
    script.reportedCount = c.reportedCount;
    StartNewRun(script);
    EXPECT_EQ(send(), c.result);
    EXPECT_EQ(fake::Warnings(), c.warnings);
    Lines asked;
    for (const std::string& event : fake::Trace()) {
      if (event.starts_with("serial ") || event.starts_with("product ")) asked.push_back(event);
    }
    EXPECT_EQ(asked, c.asked);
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

// A query's reply however and whenever it comes. Each row is a query asking
// for 2 bytes into an area filled with 0x5A; every row completes with no
// warning, whether a reply came or not.
struct ReplyCase {
  const char* name;
  // What the board answers; unset: the 2 bytes asked for, A0 A1.
  std::optional<std::vector<std::uint8_t>> reply;
  std::uint32_t delayMs;  // after the query, before the reply is there
  std::uint32_t pollCostMs;
  std::uint32_t clockStart;
  bool overstated;   // the library says it read more than asked for
  std::size_t area;  // bytes of the reply area
  // What the query does.
  unsigned queueChecks;
  bool read;                        // of the 2 bytes asked for, never more
  std::size_t got;                  // the bytes it says were read
  std::vector<std::uint8_t> front;  // the area's first bytes; the rest stays 0x5A
  std::uint32_t elapsedMs;          // from the call to its end, the board's 100 ms included
};

const std::vector<std::uint8_t> kNoReply = {};
const std::vector<std::uint8_t> kA0A1 = {0xA0, 0xA1};
constexpr std::uint32_t kClock = 0x10000;

// clang-format off
const ReplyCase kReplies[] = {
    {"AtOnce", {}, 0, 1, kClock, false, 128, 1, true, 2, kA0A1, 101},
    // The whole second, checking all the while, then the board's 100 ms.
    {"Unanswered", kNoReply, 0, 1, kClock, false, 128, 1000, false, 0, {}, 1100},
    {"UnansweredAcrossTheTickCounterWrap", kNoReply, 0, 1, 0xFFFFFFFFu - 300u, false, 128, 1000,
     false, 0, {}, 1100},
    {"UnansweredFromTheLastTick", kNoReply, 0, 1, 0xFFFFFFFFu, false, 128, 1000, false, 0, {},
     1100},
    {"UnansweredFromTickZero", kNoReply, 0, 1, 0, false, 128, 1000, false, 0, {}, 1100},
    {"LateWithinTheWait", {}, 900, 1, kClock, false, 128, 900, true, 2, kA0A1, 1000},
    {"LaterThanTheWait", {}, 1001, 1, kClock, false, 128, 1000, false, 0, {}, 1100},
    // A check begun within the wait counts, however long it takes.
    {"SeenByASlowCheckBegunWithinTheWait", {}, 1000, 7, kClock, false, 128, 143, true, 2, kA0A1,
     1101},
    {"AfterTheLastSlowCheck", {}, 1002, 7, kClock, false, 128, 143, false, 0, {}, 1101},
    {"ShortFillsOnlyTheFront", std::vector<std::uint8_t>{0x42}, 0, 1, kClock, false, 128, 1, true,
     1, {0x42}, 101},
    {"LongerThanAskedIsReadOnlyAsFarAsAsked", std::vector<std::uint8_t>(10, 0x77), 0, 1, kClock,
     false, 128, 1, true, 2, {0x77, 0x77}, 101},
    {"OverstatedCountIsClampedToWhatWasAskedFor", {}, 0, 1, kClock, true, 2, 1, true, 2, kA0A1,
     101},
};
// clang-format on

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyTest : public BoardTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, IsReadOnlyWithinTheWaitAndOnlyAsFarAsItCame) {
  const ReplyCase& c = GetParam();
  fake::Script script;
  if (c.reply) script.reply = [bytes = *c.reply](auto) { return bytes; };
  script.replyDelayMs = c.delayMs;
  script.pollCostMs = c.pollCostMs;
  script.clockStart = c.clockStart;
  script.overstateBytesRead = c.overstated;
  StartNewRun(script);
  std::vector<std::uint8_t> area(c.area, 0x5A);
  std::size_t got = 99;
  EXPECT_EQ(SendTestQuery(area, &got), 1);
  EXPECT_THAT(fake::Warnings(), IsEmpty());
  EXPECT_EQ(fake::Calls(Op::kCheckRXQueue), c.queueChecks);
  EXPECT_EQ(fake::Calls(Op::kRead), c.read ? 1u : 0u);
  if (c.read) {
    EXPECT_THAT(fake::Trace(), ::testing::Contains("read 2"));
  }
  EXPECT_EQ(got, c.got);
  std::vector<std::uint8_t> expected(c.area, 0x5A);
  std::copy(c.front.begin(), c.front.end(), expected.begin());
  EXPECT_EQ(area, expected);
  EXPECT_EQ(static_cast<std::uint32_t>(fake::Now() - c.clockStart), c.elapsedMs);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTest, ::testing::ValuesIn(kReplies),
                         [](const auto& p) { return std::string(p.param.name); });

// Query payloads at and past the limit, and a reply area shorter than the
// reply asked for. The limit is in plain numbers rather than the program's
// own constants, so that widening the packet area cannot move the boundary
// that this table holds: 75 bytes, which make an 80-byte packet.
struct PayloadCase {
  const char* name;
  std::size_t payload;  // bytes 01 02 03 ...
  std::size_t area;
  std::uint8_t replyLength;
  HandlerResult result;  // 0: refused before the board is touched
};

const PayloadCase kPayloads[] = {
    {"OneByte", 1, 128, 4, 1},
    {"LongestFillsThePacketArea", 75, 4, 4, 1},
    {"OneByteTooMany", 76, 128, 2, 0},
    {"ReplyAreaShorterThanTheReply", 2, 1, 2, 0},
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class PayloadTest : public BoardTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(PayloadTest, IsFramedWholeOrRefusedBeforeTheBoardIsTouched) {
  const PayloadCase& c = GetParam();
  std::vector<std::uint8_t> payload(c.payload);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i + 1);
  std::vector<std::uint8_t> reply(c.area);
  std::size_t got = 99;
  EXPECT_EQ(SendQueryPacket(0xE0, payload, reply, c.replyLength, &got), c.result);
  if (c.result == 0) {
    EXPECT_EQ(got, 0u);
    EXPECT_THAT(fake::Trace(), IsEmpty());
    return;
  }
  EXPECT_EQ(got, c.replyLength);
  std::vector<std::uint8_t> packet = {0x11, c.replyLength, 0xE0, 0x23};
  packet.insert(packet.end(), payload.begin(), payload.end());
  packet.push_back(0x0D);
  EXPECT_EQ(fake::Packets(), Lines{fake::Hex(packet)});
}

INSTANTIATE_TEST_SUITE_P(Payloads, PayloadTest, ::testing::ValuesIn(kPayloads),
                         [](const auto& p) { return std::string(p.param.name); });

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
