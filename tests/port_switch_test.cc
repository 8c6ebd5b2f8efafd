/*
 * Runs HandlePortSwitch against the fake board and checks its result together with the recorded
 * trace, packets, warnings and clock. A route keyword makes two calls, a set and then a query
 * naming the same route, with a 10 ms sleep between them. The parameterized suites cover the
 * accepted keywords and single injected faults, and the plain tests cover refused words and a
 * silent board. Tests change the board through fake::script() before they call the handler, since
 * the calls run inside it.
 */
#include <array>
#include <cstdint>
#include <vector>

#include "commands/handlers.h"
#include "tests/board_fixture.h"

namespace {

using fake::Op;

struct RouteCase {
  const char* keyword;
  const char* set;
  const char* query;
};

// The third and fifth bytes of a set return as the fifth and sixth of its query: 2x3 sets EB and
// 01, and its query ends in EB 01 0D.
const RouteCase kRoutes[] = {
    {"1x1", "10 06 EA 23 01 0D", "11 02 E5 23 EA 01 0D"},
    {"1x2", "10 06 EA 23 05 0D", "11 02 E5 23 EA 05 0D"},
    {"2x1", "10 06 EA 23 02 0D", "11 02 E5 23 EA 02 0D"},
    {"2x2", "10 06 EA 23 06 0D", "11 02 E5 23 EA 06 0D"},
    {"2x3", "10 06 EB 23 01 0D", "11 02 E5 23 EB 01 0D"},
    {"2x4", "10 06 EB 23 05 0D", "11 02 E5 23 EB 05 0D"},
    {"3x3", "10 06 EB 23 02 0D", "11 02 E5 23 EB 02 0D"},
    {"3x4", "10 06 EB 23 06 0D", "11 02 E5 23 EB 06 0D"},
    {"4x3", "10 06 EB 23 03 0D", "11 02 E5 23 EB 03 0D"},
    {"4x4", "10 06 EB 23 07 0D", "11 02 E5 23 EB 07 0D"},
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.keyword; }

class PortSwitchTest : public BoardTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(PortSwitchTest, SendsTheSetThenTheConfirmingQuery) {
  const RouteCase& c = GetParam();
  EXPECT_EQ(HandlePortSwitch(c.keyword), 1);
  EXPECT_EQ(fake::Trace(), Concat({SetCycle(c.set), {"sleep 10"}, QueryCycle(c.query, 2)}));
  // 100 ms inside the set's cycle, then the handler's 10 ms.
  const std::vector<std::uint32_t> at = fake::PacketTimes();
  // Stops the test here on a wrong count, because the next line indexes both entries.
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[1] - at[0], 110u);
}

TEST_P(PortSwitchTest, WithoutTheBoardBothCallsShowHardwareNotFound) {
  fake::script().devices = {};
  EXPECT_EQ(HandlePortSwitch(GetParam().keyword), 0);
  EXPECT_EQ(fake::Warnings(), (Lines{"Hardware not found!", "Hardware not found!"}));
  // The pause stays even though the set failed, but the set's own 100 ms wait is not reached.
  EXPECT_EQ(fake::Sleeps(), (std::vector<std::uint32_t>{10}));
}

INSTANTIATE_TEST_SUITE_P(Keywords, PortSwitchTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& p) { return std::string("Route") + p.param.keyword; });

TEST_F(BoardTest, PortSwitchDeclinesOtherWordsWithoutTouchingTheBoard) {
  // The match is exact: a capital X, a trailing newline or an empty word is declined, as are pairs
  // that have no route.
  for (const char* word : {"1x3", "1x4", "3x1", "3x2", "4x1", "4x2", "2X1", "", "2x1\n", "HPDx1"}) {
    EXPECT_EQ(HandlePortSwitch(word), 0) << word;
  }
  EXPECT_THAT(fake::Trace(), ::testing::IsEmpty());
}

// Every call is still made when an earlier one failed, but the handler
// succeeds only when both did.
struct PartialCase {
  const char* name;
  // The number picks which call of that operation fails, counted over the whole run: open 1
  // belongs to the set, open 2 to the query.
  std::vector<fake::Fault> faults;
  Lines warnings;
};

const PartialCase kPartial[] = {
    {"SetWriteRefused", {{Op::kWrite, 1}}, {"Error Sending Code"}},
    {"SetBoardNotFound", {{Op::kOpen, 1}}, {"Unable to open handle to device!", "Hardware not found!"}},
    {"QueryBoardNotFound", {{Op::kOpen, 2}},
     {"Unable to open handle to device!", "Hardware not found!"}},
    {"QueryReadRefused", {{Op::kRead, 1}}, {"Error Reading Data"}},
};

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }

class PortSwitchPartialTest : public BoardTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PortSwitchPartialTest, MakesBothCallsAndFails) {
  fake::script().faults = GetParam().faults;
  EXPECT_EQ(HandlePortSwitch("2x1"), 0);
  EXPECT_EQ(fake::Warnings(), GetParam().warnings);
  // A refused open is counted too, so two opens prove that the query was tried after a failed set.
  EXPECT_EQ(fake::Calls(Op::kOpen), 2u);
  EXPECT_THAT(fake::Trace(), ::testing::Contains("sleep 10"));
}

INSTANTIATE_TEST_SUITE_P(Faults, PortSwitchPartialTest, ::testing::ValuesIn(kPartial),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(BoardTest, PortSwitchSucceedsWhenTheBoardNeverConfirms) {
  fake::script().reply = [](auto) { return std::vector<std::uint8_t>{}; };
  const std::uint32_t start = fake::Now();
  EXPECT_EQ(HandlePortSwitch("4x4"), 1);
  // The set and the pause take 110 ms and the unanswered query 1100 ms, 1210 ms in all, and the
  // result is still 1.
  EXPECT_EQ(fake::Now() - start, 100u + 10u + 1000u + 100u);
  EXPECT_EQ(fake::Packets(), (Lines{"10 06 EB 23 07 0D", "11 02 E5 23 EB 07 0D"}));
}

}  // namespace
