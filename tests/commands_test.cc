#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/link.h"
#include "sim/edid.h"
#include "tests/board_fixture.h"
#include "tests/expectations.h"

namespace {

using fake::Op;

// Everything the fake board sees for a keyword, in order.
Lines ExpectedTrace(const KeywordCase& entry) {
  Lines trace;
  for (std::size_t i = 0; i < entry.packets.size(); ++i) {
    const std::string& packet = entry.packets[i];
    trace = Concat(
        {trace, IsQuery(packet) ? QueryCycle(packet, ReplyLength(packet)) : SetCycle(packet)});
    if (entry.pauses[i] != 0) trace.push_back("sleep " + std::to_string(entry.pauses[i]));
  }
  return trace;
}

Outcome RunKeyword(const std::string& keyword) { return RunProgram({keyword.c_str()}); }

using CommandTest = ProgramTest;

class KeywordTest : public CommandTest, public ::testing::WithParamInterface<KeywordCase> {};

TEST_P(KeywordTest, SendsExactlyItsPacketsWithItsDelays) {
  const KeywordCase& c = GetParam();
  const Outcome run = RunKeyword(c.keyword);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(fake::Trace(), ExpectedTrace(c));
  if (!IsEdidRead(c.keyword)) {
    EXPECT_EQ(run.out, "");
  }
  // Each board call holds the board lock for its whole cycle (the fake
  // reports a bridge call outside it); the handler's pauses are outside.
  EXPECT_EQ(fake::BoardLockTakes(), c.packets.size());
  EXPECT_EQ(fake::SleepsOutsideBoardLock(), HandlerPauses(c));
}

TEST_P(KeywordTest, GoesOnWithoutTheBoardLockWhenItCannotBeHad) {
  const KeywordCase& c = GetParam();
  fake::script().boardLockUnavailable = true;
  EXPECT_EQ(RunKeyword(c.keyword).status, 0);
  EXPECT_EQ(fake::Trace(), ExpectedTrace(c));
  EXPECT_THAT(fake::Warnings(), ::testing::IsEmpty());
}

TEST_P(KeywordTest, WithoutTheBoardEachCallShowsHardwareNotFound) {
  const KeywordCase& c = GetParam();
  fake::script().devices = {};
  const Outcome run = RunKeyword(c.keyword);
  EXPECT_EQ(run.status, 1);
  Lines warnings(c.packets.size(), kHardwareNotFound);
  if (IsEdidRead(c.keyword)) warnings.push_back(EdidIncomplete(0));
  EXPECT_EQ(fake::Warnings(), warnings);
  // The handler's own pauses stay; the board link's 100 ms do not happen.
  EXPECT_EQ(fake::Sleeps(), HandlerPauses(c));
  const std::string usage = kUsageText;
  ASSERT_GE(run.out.size(), usage.size());
  EXPECT_EQ(run.out.substr(run.out.size() - usage.size()), usage);
  if (!IsEdidRead(c.keyword)) {
    EXPECT_EQ(run.out, usage);
  }
}

// Without the library, the same after the one warning that says so and the
// note that says why: no bridge call, the handler's pauses only, and a
// read-out's dump all zeros.
TEST_P(KeywordTest, WithoutTheLibraryEachCallShowsHardwareNotFound) {
  const KeywordCase& c = GetParam();
  fake::script().libraryMissing = true;
  const Outcome run = RunKeyword(c.keyword);
  EXPECT_EQ(run.status, 1);
  const bool edid = IsEdidRead(c.keyword);
  Lines warnings =
      Concat({{"Unable to load libSiUSBXp.so!"}, Lines(c.packets.size(), kHardwareNotFound)});
  if (edid) warnings.push_back(EdidIncomplete(0));
  EXPECT_EQ(fake::Warnings(), warnings);
  EXPECT_EQ(fake::Notes(), Lines{fake::script().loadFailure});
  EXPECT_EQ(fake::Trace().size(),
            fake::Warnings().size() + fake::Notes().size() + fake::Sleeps().size())
      << "a bridge call";
  EXPECT_EQ(fake::Sleeps(), HandlerPauses(c));
  const std::string dump =
      edid ? EdidDump(EdidHeading(c.keyword), std::array<std::uint8_t, 256>{}) : "";
  EXPECT_EQ(run.out, dump + kUsageText);
}

INSTANTIATE_TEST_SUITE_P(Every, KeywordTest, ::testing::ValuesIn(AllKeywords()),
                         [](const auto& p) { return p.param.keyword; });

// A route's confirming query follows the set packet's whole cycle (its
// 100 ms included) and the handler's 10 ms, with nothing else in between.
TEST_F(CommandTest, RouteConfirmsTenMillisecondsAfterTheSetCycle) {
  EXPECT_EQ(RunKeyword("2x3").status, 0);
  const std::vector<std::uint32_t> at = fake::PacketTimes();
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[1] - at[0], kAfterPacketMs + 10u);
}

TEST_F(CommandTest, RouteSucceedsWhenTheBoardNeverConfirms) {
  fake::script().reply = [](auto) { return std::vector<std::uint8_t>{}; };
  const std::uint32_t start = fake::Now();
  EXPECT_EQ(RunKeyword("4x4").status, 0);
  EXPECT_EQ(fake::Now() - start, 100u + 10u + 1000u + 100u);
  EXPECT_EQ(fake::Packets(), (Lines{"10 06 EB 23 07 0D", "11 02 E5 23 EB 07 0D"}));
  EXPECT_EQ(fake::Calls(Op::kRead), 0u);
}

// Every call is made even when an earlier one failed, with the handler's
// pauses; the command succeeds only when all of them did.
struct PartialCase {
  const char* keyword;
  fake::Fault fault;
  Lines warnings;
};

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.keyword; }

const Lines kWriteRefused = RefusalOf(CallKind::kSetWrite).warnings;
const Lines kReadRefused = RefusalOf(CallKind::kRead).warnings;
const Lines kOpenRefused = RefusalOf(CallKind::kOpen).warnings;

// clang-format off
const PartialCase kPartial[] = {
    {"2x1", {Op::kWrite, 1}, kWriteRefused},         {"2x2", {Op::kOpen, 1}, kOpenRefused},
    {"3x4", {Op::kOpen, 2}, kOpenRefused},           {"4x3", {Op::kRead, 1}, kReadRefused},
    {"RSTx1", {Op::kWrite, 1}, kWriteRefused},       {"RSTx34", {Op::kRead, 1}, kReadRefused},
    {"ADVAUDIO_ON", {Op::kOpen, 1}, kOpenRefused},   {"REMIX", {Op::kWrite, 2}, kWriteRefused},
    {"FixedEDID", {Op::kWrite, 1}, kWriteRefused},   {"AutomixEDID", {Op::kRead, 2}, kReadRefused},
    {"RESTART_SINK", {Op::kOpen, 1}, kOpenRefused},  {"RESTART_SOURCE", {Op::kRead, 2}, kReadRefused},
};
// clang-format on

class PartialTest : public CommandTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialTest, OneFailedCallFailsTheCommandAfterAllCalls) {
  const PartialCase& c = GetParam();
  const KeywordCase& entry = KeywordEntry(c.keyword);
  fake::script().faults = {c.fault};
  const Outcome run = RunKeyword(c.keyword);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsageText);
  EXPECT_EQ(fake::Calls(Op::kGetNumDevices), entry.packets.size());
  EXPECT_EQ(fake::Warnings(), c.warnings);
  // The handler's own pauses are all still made, in order.
  const std::vector<std::uint32_t> sleeps = fake::Sleeps();
  auto next = sleeps.begin();
  for (std::uint32_t ms : entry.pauses) {
    if (ms == 0) continue;
    next = std::find(next, sleeps.end(), ms);
    ASSERT_NE(next, sleeps.end()) << "missing pause of " << ms << " ms";
    ++next;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, PartialTest, ::testing::ValuesIn(kPartial),
                         [](const auto& p) { return std::string(p.param.keyword); });

TEST_F(CommandTest, ResetWithoutConfirmationReturnsItsSetResult) {
  fake::script().faults = {{Op::kWrite}};
  EXPECT_EQ(RunKeyword("RSTx2").status, 1);
  EXPECT_EQ(fake::Packets(), (Lines{"10 06 A5 23 64 0D"}));
}

TEST_F(CommandTest, RestartReturnsOnlyAfterItsTrailingPause) {
  const Outcome run = RunKeyword("RESTART_SINK");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(fake::Trace().back(), "sleep 10");
}

// EDID read-out.

// Answers each chunk query with its 32 bytes of the unit's image; a chunk
// offset in `missing` gets no reply, one in `shortened` only 16 bytes.
fake::ReplyFn EdidBoard(const std::vector<std::uint8_t>& missing = {},
                        const std::vector<std::uint8_t>& shortened = {}) {
  return [=](std::span<const std::uint8_t> packet) {
    const sim::EdidImage image = sim::MakeEdid(packet[2] == 0xE0 ? 0 : 1);
    const std::uint8_t offset = packet[6];
    if (std::find(missing.begin(), missing.end(), offset) != missing.end()) {
      return std::vector<std::uint8_t>{};
    }
    const std::size_t n =
        std::find(shortened.begin(), shortened.end(), offset) != shortened.end() ? 16 : 32;
    return std::vector<std::uint8_t>(image.begin() + offset, image.begin() + offset + n);
  };
}

TEST_F(CommandTest, EdidDumpOfBothUnitsIsExact) {
  fake::script().reply = EdidBoard();
  const Outcome a = RunKeyword("READ_EDID_EPA");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, EdidDump(EdidHeading("READ_EDID_EPA"), sim::MakeEdid(0)));
  EXPECT_EQ(a.out.substr(0, 15 + 1 + 16 * 3),
            "EDID from EPA:\n\n 00 FF FF FF FF FF FF 00 52 72 20 15 01 20 22 00");
  EXPECT_EQ(std::count(a.out.begin(), a.out.end(), '\n'), 17);
  EXPECT_NE(a.out.back(), '\n');

  fake::Reset();
  fake::script().reply = EdidBoard();
  const Outcome b = RunKeyword("READ_EDID_EPB");
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.out, EdidDump(EdidHeading("READ_EDID_EPB"), sim::MakeEdid(1)));
  EXPECT_NE(a.out.substr(15), b.out.substr(15));
}

struct IncompleteCase {
  const char* name;
  std::vector<std::uint8_t> missing;
  std::vector<std::uint8_t> shortened;
  std::vector<fake::Fault> faults;
  std::size_t goodBytesOfFourthChunk;  // the chunk at offset 0x60
  Lines warnings;
};

void PrintTo(const IncompleteCase& c, std::ostream* os) { *os << c.name; }

// After the dump, one warning says how many chunks arrived whole.
const std::string kSevenOfEight = EdidIncomplete(7);

// clang-format off
const IncompleteCase kIncomplete[] = {
    {"NoReply", {0x60}, {}, {}, 0, {kSevenOfEight}},
    {"ShortReply", {}, {0x60}, {}, 16, {kSevenOfEight}},
    {"ReadRefused", {}, {}, {{Op::kRead, 4}}, 0, Concat({kReadRefused, {kSevenOfEight}})},
    {"BoardGone", {}, {}, {{Op::kOpen, 4}}, 0, Concat({kOpenRefused, {kSevenOfEight}})},
};
// clang-format on

class IncompleteEdidTest : public CommandTest,
                           public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(IncompleteEdidTest, MissingBytesShowAsZerosAndTheRunFails) {
  const IncompleteCase& c = GetParam();
  fake::script().reply = EdidBoard(c.missing, c.shortened);
  fake::script().faults = c.faults;
  const Outcome run = RunKeyword("READ_EDID_EPA");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fake::Warnings(), c.warnings);
  sim::EdidImage expected = sim::MakeEdid(0);
  std::fill(expected.begin() + 0x60 + static_cast<std::ptrdiff_t>(c.goodBytesOfFourthChunk),
            expected.begin() + 0x80, std::uint8_t{0});
  // The dump keeps its format, then the usage text follows.
  EXPECT_EQ(run.out, EdidDump(EdidHeading("READ_EDID_EPA"), expected) + kUsageText);
  EXPECT_EQ(fake::Calls(Op::kGetNumDevices), 8u);
}

INSTANTIATE_TEST_SUITE_P(FourthChunk, IncompleteEdidTest, ::testing::ValuesIn(kIncomplete),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CommandTest, EdidWithoutTheBoardPrintsAZeroDumpAndSaysNoChunkArrived) {
  fake::script().devices = {};
  const Outcome run = RunKeyword("READ_EDID_EPB");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            EdidDump(EdidHeading("READ_EDID_EPB"), std::array<std::uint8_t, 256>{}) + kUsageText);
  EXPECT_EQ(fake::Warnings(), Concat({Lines(8, kHardwareNotFound), {EdidIncomplete(0)}}));
}

// Bytes the library wrote but did not report as read did not arrive.
TEST_F(CommandTest, EdidShowsOnlyTheBytesTheLibraryReportsAsRead) {
  fake::script().reply = EdidBoard();
  fake::script().understateBytesRead = true;
  const Outcome run = RunKeyword("READ_EDID_EPA");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            EdidDump(EdidHeading("READ_EDID_EPA"), std::array<std::uint8_t, 256>{}) + kUsageText);
  EXPECT_EQ(fake::Warnings(), (Lines{EdidIncomplete(0)}));
}

TEST_F(CommandTest, EdidCountsEveryChunkThatDidNotArriveWhole) {
  fake::script().reply = EdidBoard({0x00, 0xE0}, {0x80});
  EXPECT_EQ(RunKeyword("READ_EDID_EPA").status, 1);
  EXPECT_EQ(fake::Warnings(), (Lines{EdidIncomplete(5)}));
}

}  // namespace
