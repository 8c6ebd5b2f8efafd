#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/handlers.h"
#include "tests/board_fixture.h"

namespace {

using ::testing::IsEmpty;
using fake::Op;

const Lines kSleep10 = {"sleep 10"};
const Lines kSleep100 = {"sleep 100"};

Lines Set(const char* packet) { return SetCycle(packet); }
Lines Query(const char* packet, int replyLength) { return QueryCycle(packet, replyLength); }

struct KeywordCase {
  std::string keyword;
  Lines trace;  // everything the fake board sees, in order
};

void PrintTo(const KeywordCase& c, std::ostream* os) { *os << c.keyword; }

Lines EdidChunks(const char* target) {
  Lines trace;
  for (const char* offset : {"00", "20", "40", "60", "80", "A0", "C0", "E0"}) {
    const Lines chunk = Query(("11 20 " + std::string(target) + " 23 22 20 " + offset + " 0D").c_str(), 32);
    trace.insert(trace.end(), chunk.begin(), chunk.end());
  }
  return trace;
}

Lines Mode(const char* value) {
  const std::string v = value;
  return Concat({Set(("10 06 EA 23 " + v + " 0D").c_str()), kSleep100,
                 Set(("10 06 EB 23 " + v + " 0D").c_str())});
}

Lines EdidMode(const char* mode) {
  const std::string m = mode;
  return Concat({Query(("11 02 E0 23 24 " + m + " 0D").c_str(), 2), kSleep10,
                 Query(("11 02 E1 23 24 " + m + " 0D").c_str(), 2), kSleep10,
                 Query(("11 02 E4 23 24 " + m + " 0D").c_str(), 2)});
}

Lines Restart(const char* code) {
  const std::string c = code;
  return Concat({Query(("11 02 E0 23 " + c + " 40 0D").c_str(), 2), kSleep10,
                 Query(("11 02 E1 23 " + c + " 40 0D").c_str(), 2), kSleep10});
}

Lines Route(const char* target, const char* value) {
  const std::string t = target, v = value;
  return Concat({Set(("10 06 " + t + " 23 " + v + " 0D").c_str()), kSleep10,
                 Query(("11 02 E5 23 " + t + " " + v + " 0D").c_str(), 2)});
}

std::vector<KeywordCase> AllKeywords() {
  return {
      {"HPDx1", Set("10 06 E0 23 14 0D")},
      {"HPDx2", Set("10 06 E2 23 15 0D")},
      {"HPDx3", Set("10 06 E1 23 15 0D")},
      {"HPDx4", Set("10 06 E1 23 16 0D")},
      {"PWRxA_ON", Set("10 06 E0 23 12 0D")},
      {"PWRxA_OFF", Set("10 06 E0 23 13 0D")},
      {"PWRxB_ON", Set("10 06 E1 23 12 0D")},
      {"PWRxB_OFF", Set("10 06 E1 23 13 0D")},
      {"1x1", Route("EA", "01")},
      {"1x2", Route("EA", "05")},
      {"2x1", Route("EA", "02")},
      {"2x2", Route("EA", "06")},
      {"2x3", Route("EB", "01")},
      {"2x4", Route("EB", "05")},
      {"3x3", Route("EB", "02")},
      {"3x4", Route("EB", "06")},
      {"4x3", Route("EB", "03")},
      {"4x4", Route("EB", "07")},
      // No pause between a reset and its confirming query.
      {"RSTx1", Concat({Set("10 06 E0 23 64 0D"), Query("11 01 E3 23 00 0D", 1)})},
      {"RSTx2", Set("10 06 A5 23 64 0D")},
      {"RSTx34", Concat({Set("10 06 E1 23 64 0D"), Query("11 01 E3 23 01 0D", 1)})},
      {"ENC_ON", Mode("80")},
      {"ENC_OFF", Mode("81")},
      {"ADVAUDIO_ON", Mode("82")},
      {"ADVAUDIO_OFF", Mode("83")},
      {"REMIX", Mode("84")},
      {"USEDEFAULT", Mode("85")},
      {"USEDEFAULT2", Mode("86")},
      {"FAST_SW_ON", Mode("87")},
      {"FAST_SW_OFF", Mode("88")},
      {"COPY_EDIDx1", Set("10 06 E0 23 20 0D")},
      {"COPY_EDIDx34", Set("10 06 E1 23 20 0D")},
      {"READ_EDID_EPA", EdidChunks("E0")},
      {"READ_EDID_EPB", EdidChunks("E1")},
      {"AutomixEDID", EdidMode("01")},
      {"FixedEDID", EdidMode("02")},
      {"CustomEDID", EdidMode("03")},
      {"RESTART_SOURCE", Restart("18")},
      {"RESTART_SINK", Restart("19")},
  };
}

Outcome RunKeyword(const std::string& keyword) { return RunProgram({keyword.c_str()}); }

bool IsEdidRead(const std::string& keyword) { return keyword.rfind("READ_EDID_", 0) == 0; }

std::size_t CountOf(const Lines& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

using CommandTest = ProgramTest;

class KeywordTest : public CommandTest, public ::testing::WithParamInterface<KeywordCase> {};

TEST_P(KeywordTest, SendsExactlyItsPacketsWithItsDelays) {
  const KeywordCase& c = GetParam();
  const Outcome run = RunKeyword(c.keyword);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(fake::Trace(), c.trace);
  if (!IsEdidRead(c.keyword)) {
    EXPECT_EQ(run.out, "");
  }
}

TEST_P(KeywordTest, WithoutTheBoardEachCallShowsHardwareNotFound) {
  const KeywordCase& c = GetParam();
  fake::script().devices = {};
  const Outcome run = RunKeyword(c.keyword);
  EXPECT_EQ(run.status, 1);
  // One board call per discovery in the expected trace.
  EXPECT_EQ(fake::Warnings(), Lines(CountOf(c.trace, "count"), "Hardware not found!"));
  // The handler's own delays (those after a close) stay; the board link's
  // 100 ms after a packet do not happen.
  Lines handlerSleeps;
  for (std::size_t i = 1; i < c.trace.size(); ++i) {
    if (c.trace[i].rfind("sleep", 0) == 0 && c.trace[i - 1] == "close") {
      handlerSleeps.push_back(c.trace[i]);
    }
  }
  Lines sleeps;
  for (std::uint32_t ms : fake::Sleeps()) sleeps.push_back("sleep " + std::to_string(ms));
  EXPECT_EQ(sleeps, handlerSleeps);
  const std::string usage = UsageText();
  ASSERT_GE(run.out.size(), usage.size());
  EXPECT_EQ(run.out.substr(run.out.size() - usage.size()), usage);
  if (!IsEdidRead(c.keyword)) {
    EXPECT_EQ(run.out, usage);
  }
}

INSTANTIATE_TEST_SUITE_P(Every, KeywordTest, ::testing::ValuesIn(AllKeywords()),
                         [](const auto& p) { return p.param.keyword; });

TEST_F(CommandTest, NearKeywordsAreNotRecognised) {
  const std::string usage = UsageText();
  for (const char* word :
       {"PWRxC_ON", "PWRxA", "HPDx5", "HPDx0", "HPDX1", "RSTx3", "RSTx12", "automixedid",
        "AUTOMIXEDID", "FixedEdid", "READ_EDID_EPC", "READ_EDID", "RESTART", "RESTART_SRC",
        "ENC", "advaudio_on", "ADVAUDIO_ON ", "COPY_EDIDx2", "COPY_EDIDx3", "USEDEFAULT3",
        "FAST_SW", "REMIX\t"}) {
    fake::Reset();
    const Outcome run = RunKeyword(word);
    EXPECT_EQ(run.status, 1) << word;
    EXPECT_EQ(run.out, usage) << word;
    EXPECT_THAT(fake::Trace(), IsEmpty()) << word;
  }
}

// Every call is made even when an earlier one failed; the command succeeds
// only when all of them did.
struct PartialCase {
  const char* keyword;
  fake::Fault fault;
  unsigned opens;
};

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.keyword; }

const PartialCase kPartial[] = {
    {"RSTx1", {Op::kWrite, 1}, 2},        {"RSTx34", {Op::kRead, 1}, 2},
    {"ADVAUDIO_ON", {Op::kOpen, 1}, 2},   {"REMIX", {Op::kWrite, 2}, 2},
    {"FixedEDID", {Op::kWrite, 1}, 3},    {"AutomixEDID", {Op::kRead, 2}, 3},
    {"RESTART_SINK", {Op::kOpen, 1}, 2},  {"RESTART_SOURCE", {Op::kRead, 2}, 2},
};

class PartialTest : public CommandTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialTest, OneFailedCallFailsTheCommandAfterAllCalls) {
  fake::script().faults = {GetParam().fault};
  const Outcome run = RunKeyword(GetParam().keyword);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fake::Calls(Op::kOpen), GetParam().opens);
  EXPECT_EQ(fake::Warnings().size(), GetParam().fault.op == Op::kOpen ? 2u : 1u);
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

std::array<std::uint8_t, 256> EdidImage(std::uint8_t serial) {
  std::array<std::uint8_t, 256> image{};
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), image.begin());
  for (std::size_t i = 8; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>(i * 7 + serial);
  }
  return image;
}

// Answers each chunk query with its 32 bytes of the unit's image; a chunk
// offset in `missing` gets no reply, one in `shortened` only 16 bytes.
fake::ReplyFn EdidBoard(std::vector<std::uint8_t> missing = {},
                        std::vector<std::uint8_t> shortened = {}) {
  return [=](std::span<const std::uint8_t> packet) {
    const auto image = EdidImage(packet[2] == 0xE0 ? 1 : 2);
    const std::uint8_t offset = packet[6];
    if (std::find(missing.begin(), missing.end(), offset) != missing.end()) {
      return std::vector<std::uint8_t>{};
    }
    const std::size_t n =
        std::find(shortened.begin(), shortened.end(), offset) != shortened.end() ? 16 : 32;
    return std::vector<std::uint8_t>(image.begin() + offset, image.begin() + offset + n);
  };
}

std::string Dump(const char* heading, std::span<const std::uint8_t, 256> bytes) {
  std::string out = heading;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char group[4];
    std::snprintf(group, sizeof group, " %02X", bytes[i]);
    if (i % 16 == 0) out += "\n";
    out += group;
  }
  return out;
}

TEST_F(CommandTest, EdidDumpOfBothUnitsIsExact) {
  fake::script().reply = EdidBoard();
  const Outcome a = RunKeyword("READ_EDID_EPA");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, Dump("EDID from EPA:\n", EdidImage(1)));
  EXPECT_EQ(a.out.substr(0, 15 + 1 + 16 * 3),
            "EDID from EPA:\n\n 00 FF FF FF FF FF FF 00 39 40 47 4E 55 5C 63 6A");
  EXPECT_EQ(std::count(a.out.begin(), a.out.end(), '\n'), 17);
  EXPECT_NE(a.out.back(), '\n');

  fake::Reset();
  fake::script().reply = EdidBoard();
  const Outcome b = RunKeyword("READ_EDID_EPB");
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.out, Dump("EDID from EPB:\n", EdidImage(2)));
  EXPECT_NE(a.out.substr(15), b.out.substr(15));
}

struct IncompleteCase {
  const char* name;
  std::vector<std::uint8_t> missing;
  std::vector<std::uint8_t> shortened;
  std::vector<fake::Fault> faults;
  std::size_t goodBytesOfChunk3;  // chunk at offset 0x60
  Lines warnings;
};

void PrintTo(const IncompleteCase& c, std::ostream* os) { *os << c.name; }

const IncompleteCase kIncomplete[] = {
    {"NoReply", {0x60}, {}, {}, 0, {}},
    {"ShortReply", {}, {0x60}, {}, 16, {}},
    {"ReadRefused", {}, {}, {{Op::kRead, 4}}, 0, {"Error Reading Data"}},
    {"BoardGone", {}, {}, {{Op::kOpen, 4}}, 0,
     {"Unable to open handle to device!", "Hardware not found!"}},
};

class IncompleteEdidTest : public CommandTest, public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(IncompleteEdidTest, MissingBytesShowAsZerosAndTheRunFails) {
  const IncompleteCase& c = GetParam();
  fake::script().reply = EdidBoard(c.missing, c.shortened);
  fake::script().faults = c.faults;
  const Outcome run = RunKeyword("READ_EDID_EPA");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fake::Warnings(), c.warnings);
  auto expected = EdidImage(1);
  std::fill(expected.begin() + 0x60 + static_cast<std::ptrdiff_t>(c.goodBytesOfChunk3),
            expected.begin() + 0x80, std::uint8_t{0});
  // The dump keeps its format, then the usage text follows.
  EXPECT_EQ(run.out, Dump("EDID from EPA:\n", expected) + UsageText());
  EXPECT_EQ(fake::Calls(Op::kGetNumDevices), 8u);
}

INSTANTIATE_TEST_SUITE_P(Chunk3, IncompleteEdidTest, ::testing::ValuesIn(kIncomplete),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CommandTest, EdidWithoutTheBoardPrintsAZeroDumpAndEightWarnings) {
  fake::script().devices = {};
  const Outcome run = RunKeyword("READ_EDID_EPB");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Dump("EDID from EPB:\n", std::array<std::uint8_t, 256>{}) + UsageText());
  EXPECT_EQ(fake::Warnings(), Lines(8, "Hardware not found!"));
}

}  // namespace
