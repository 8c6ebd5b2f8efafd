// The board lock's rules on the fake platform's virtual clock: a script of
// who holds each level's lock and which tickets are ahead of ours, and when
// each lets go; the system's side answers from it, and every wait moves the
// clock on to the next change or the end of the wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/link.h"
#include "platform/board_lock.h"
#include "platform/platform.h"
#include "tests/fake_platform.h"

namespace {

using platform::boardlock::HolderId;
using platform::boardlock::kUnnamed;
namespace lock = platform::boardlock;

constexpr std::uint32_t kNever = 0xFFFFFFFF;
constexpr std::uint64_t kOurTicket = 100;

// A lock held, or a ticket live, from `from` until `until` (virtual ms since
// the start).
struct Hold {
  int level;
  HolderId holder;
  std::uint32_t from;
  std::uint32_t until;
};
struct Ticket {
  int level;
  std::uint64_t number;  // below ours: ahead
  HolderId holder;
  std::uint32_t until;
};

struct Script {
  std::vector<Hold> holds;
  std::vector<Ticket> tickets;
  bool ticketless = false;  // no ticket can be had
  // Taking one waits this long for another's taking of one, within its wait.
  std::uint32_t takeMs = 0;
};

Script gScript;
std::uint32_t gStart = 0;
unsigned gQuestions = 0;

std::uint32_t Now() { return platform::TickMs() - gStart; }
void MoveTo(std::uint32_t at) {
  if (at > Now()) platform::SleepMs(at - Now());
}

const Hold* HeldAt(int level, std::uint32_t at) {
  for (const Hold& h : gScript.holds) {
    if (h.level == level && h.from <= at && at < h.until) return &h;
  }
  return nullptr;
}

// When the level's lock is next free, from `at` on.
std::uint32_t FreeFrom(int level, std::uint32_t at) {
  for (const Hold* h = HeldAt(level, at); h != nullptr; h = HeldAt(level, at)) {
    if (h->until == kNever) return kNever;
    at = h->until;
  }
  return at;
}

bool Take(int /*level*/, std::uint32_t ms, std::uint64_t* ticket) {
  ++gQuestions;
  MoveTo(Now() + std::min(ms, gScript.takeMs));
  if (gScript.ticketless || gScript.takeMs >= ms) return false;
  *ticket = kOurTicket;
  return true;
}

bool Look(int level, const std::uint64_t* ticket, std::span<const HolderId> givenUp,
          lock::Look* look) {
  ++gQuestions;
  *look = {};
  if (const Hold* h = HeldAt(level, Now())) {
    look->held = true;
    look->holder = h->holder;
  }
  if (ticket == nullptr) return true;
  const Ticket* front = nullptr;
  for (const Ticket& t : gScript.tickets) {
    if (t.level != level || t.number >= *ticket || t.until <= Now()) continue;
    if (std::find(givenUp.begin(), givenUp.end(), t.holder) != givenUp.end()) continue;
    if (front == nullptr || t.number < front->number) front = &t;
  }
  if (front != nullptr) {
    look->front = true;
    look->frontTicket = front->number;
    look->frontHolder = front->holder;
  }
  return true;
}

lock::Waited Wait(int level, const std::uint64_t* forTicket, std::uint32_t ms) {
  ++gQuestions;
  const std::uint32_t deadline = Now() + ms;
  if (forTicket != nullptr) {
    const auto t =
        std::find_if(gScript.tickets.begin(), gScript.tickets.end(),
                     [&](const Ticket& x) { return x.level == level && x.number == *forTicket; });
    if (t == gScript.tickets.end() || t->until <= deadline) {
      MoveTo(t == gScript.tickets.end() ? Now() : t->until);
      return lock::Waited::kChanged;
    }
    MoveTo(deadline);
    return lock::Waited::kTimedOut;
  }
  const std::uint32_t free = FreeFrom(level, Now());
  if (free <= deadline) {
    MoveTo(free);
    return lock::Waited::kEntered;
  }
  MoveTo(deadline);
  return ms == 0 ? lock::Waited::kChanged : lock::Waited::kTimedOut;
}

void Leave(int, std::uint64_t) {}
void Release(int) {}

constexpr lock::Primitives kScripted = {Take, Look, Wait, Leave, Release};

// Where a run ends up, and when.
struct Outcome {
  bool locked;  // else without the lock
  int level;
  std::uint32_t at;
};

struct Case {
  const char* name;
  Script script;
  std::vector<HolderId> givenUpBefore;  // earlier in the run
  std::vector<Outcome> enters;          // one Enter (and Exit) after another
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

constexpr HolderId kA = 11, kB = 12, kC = 13, kSquatter = 14;
constexpr std::uint32_t kBound = kBoardLockWaitMs;

const Case kCases[] = {
    {"NobodyAhead", {}, {}, {{true, 0, 0}}},
    {"TheHolderLeaves", {{{0, kA, 0, 300}}, {{0, 7, kA, 300}}}, {}, {{true, 0, 300}}},
    {"AStuckHolderIsGivenUpOnAfterTheBound",
     {{{0, kA, 0, kNever}}, {{0, 7, kA, kNever}}},
     {},
     {{true, 1, kBound}}},
    // Its later calls do not wait for it again.
    {"AHolderGivenUpOnIsNotWaitedForAgain",
     {{{0, kA, 0, kNever}}, {{0, 7, kA, kNever}}},
     {},
     {{true, 1, kBound}, {true, 1, kBound}}},
    {"AHolderGivenUpOnEarlierInTheRun", {{{0, kA, 0, kNever}}, {}}, {kA}, {{true, 1, 0}}},
    // Two holders in turn, each within the bound, though longer in all.
    {"EachFrontIsChargedOnlyForItsOwnTurn",
     {{{0, kA, 0, 3000}, {0, kB, 3000, 6000}}, {{0, 7, kA, 3000}, {0, 8, kB, 6000}}},
     {},
     {{true, 0, 6000}}},
    // The one it was given up on holds the level while C waits for it: the
    // run does not wait for C, which waits as it does.
    {"AWaiterIsNeverCharged",
     {{{0, kA, 0, kNever}}, {{0, 7, kA, kNever}, {0, 50, kC, 9000}}},
     {kA},
     {{true, 1, 0}}},
    // The turn changes hands at 3 s, and the new front gets stuck: it is
    // charged from then, not from the run's last look.
    {"TheTurnChangesHands",
     {{{0, kA, 0, 3000}, {0, kB, 3000, kNever}}, {{0, 7, kA, 3000}, {0, 8, kB, kNever}}},
     {},
     {{true, 1, 3000 + kBound}}},
    // Tickets that are never taken up cost the bound in all, however many.
    {"ManyTicketsOfOneProcess",
     {{},
      {{0, 1, kSquatter, kNever},
       {0, 2, kSquatter, kNever},
       {0, 3, kSquatter, kNever},
       {0, 4, kSquatter, kNever}}},
     {},
     {{true, 0, kBound}, {true, 0, kBound}}},
    {"TicketsOfManyProcessesNeverTakenUp",
     {{}, {{0, 1, 21, kNever}, {0, 2, 22, kNever}, {0, 3, 23, kNever}, {0, 4, 24, kNever}}},
     {},
     {{true, 0, kBound}}},
    // Holders the system cannot name are one holder: one bound at every level.
    {"UnnamedHoldersAreOne",
     {{{0, kUnnamed, 0, kNever},
       {1, kUnnamed, 0, kNever},
       {2, kUnnamed, 0, kNever},
       {3, kUnnamed, 0, kNever}},
      {{0, 1, kUnnamed, kNever}, {0, 2, kUnnamed, kNever}}},
     {},
     {{false, 0, kBound}}},
    // A holder outside the queue, while runs ahead give up on it one after
    // another: it is charged for all that time.
    {"AHolderOutsideTheQueueWhileTheFrontChanges",
     {{{0, kA, 0, kNever}}, {{0, 7, kB, 2000}, {0, 8, kC, 4000}}},
     {},
     {{true, 1, kBound}}},
    // A holder with no ticket while the front waits for it.
    {"AHolderOutsideTheQueue",
     {{{0, kA, 0, kNever}}, {{0, 7, kB, kNever}}},
     {},
     {{true, 1, kBound}}},
    {"NoTicketToBeHad", {{{0, kA, 0, 2000}}, {}, true}, {}, {{true, 0, 2000}}},
    // Another process keeps the taking of tickets from every run: the queue
    // costs the bound in all, then the run goes for the lock in no order.
    {"TicketsHeldBack", {{}, {}, false, kNever}, {}, {{true, 0, kBound}, {true, 0, kBound}}},
    {"ATicketTakenLate", {{}, {}, false, 1200}, {}, {{true, 0, 1200}}},
    {"EveryLevelHeldByOneStuckProcess",
     {{{0, kA, 0, kNever}, {1, kA, 0, kNever}, {2, kA, 0, kNever}, {3, kA, 0, kNever}}, {}},
     {},
     {{false, 0, kBound}}},
};

class BoardLockRules : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    fake::Reset();
    gScript = GetParam().script;
    gStart = platform::TickMs();
    gQuestions = 0;
  }
};

TEST_P(BoardLockRules, WaitsOnlyForTheTurnAndAtMostTheBoundForEachHolder) {
  const Case& c = GetParam();
  lock::Run run;
  run.givenUp = c.givenUpBefore;
  for (const Outcome& expected : c.enters) {
    const lock::Entered entered = lock::Enter(kScripted, run, kBound);
    EXPECT_EQ(entered == lock::Entered::kLock, expected.locked);
    EXPECT_NE(entered, lock::Entered::kFailed);
    if (expected.locked) {
      EXPECT_EQ(run.level, expected.level);
    }
    EXPECT_EQ(Now(), expected.at);
    if (entered == lock::Entered::kLock) lock::Exit(kScripted, run);
  }
  EXPECT_TRUE(fake::Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Scripted, BoardLockRules, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A lone run asks the system a fixed, small number of questions.
TEST(BoardLockQuestions, ALoneRunAsksThreeQuestions) {
  fake::Reset();
  gScript = {};
  gStart = platform::TickMs();
  gQuestions = 0;
  lock::Run run;
  ASSERT_EQ(lock::Enter(kScripted, run, kBound), lock::Entered::kLock);
  EXPECT_EQ(gQuestions, 3u);  // a ticket, a look, the lock
}

}  // namespace
