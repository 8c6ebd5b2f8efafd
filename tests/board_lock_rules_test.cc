// The board lock's rules on the fake platform's virtual clock: for each
// level, a script of who holds its lock and which tickets are ahead of ours,
// and when each lets go; the system's side answers from it, and every wait
// moves the clock on to the next change or the end of the wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/link.h"
#include "platform/lock/rules.h"
#include "platform/platform.h"
#include "tests/fake_platform.h"

namespace {

namespace lock = platform::boardlock;
using lock::HolderId;
using lock::kUnnamed;

constexpr std::uint32_t kNever = 0xFFFFFFFF;
constexpr std::uint32_t kBound = kBoardLockWaitMs;
constexpr std::uint32_t kHandOver = lock::kHandOverMs;
// How long a ticket just ahead that waits behind a stuck one is given.
constexpr std::uint32_t kPassBehind = kBound + lock::kLookEveryMs + 3 * kHandOver;

// The lock held by `holder` from `from` until `until` (virtual ms since the
// start).
struct Hold {
  HolderId holder;
  std::uint32_t from;
  std::uint32_t until;
};
// A ticket ahead of ours, live until `until`.
struct Ticket {
  std::uint64_t number;
  HolderId holder;
  std::uint32_t until;
};
// What keeps a run from a ticket, until when.
struct Kept {
  HolderId keeper;
  std::uint32_t until;
};
Hold Held(HolderId holder, std::uint32_t from, std::uint32_t until) {
  return {holder, from, until};
}
Ticket Queued(std::uint64_t number, HolderId holder, std::uint32_t until) {
  return {number, holder, until};
}
Kept KeptBy(HolderId keeper, std::uint32_t until) { return {keeper, until}; }

struct Script {
  std::vector<Hold> holds;
  std::vector<Ticket> tickets;
  std::optional<Kept> kept;
};

// Where a run ends up after one Enter, and when.
struct Outcome {
  lock::Entered entered;
  int level;
  std::uint32_t at;
};
Outcome Locked(int level, std::uint32_t at) { return {lock::Entered::kLock, level, at}; }
Outcome Without(std::uint32_t at) { return {lock::Entered::kWithout, -1, at}; }

struct Case {
  const char* name;
  Script machine;               // the machine's level
  Script own = {};              // the user's own
  std::vector<Outcome> enters;  // one Enter (and LetGo) after another
  std::vector<lock::GivenUp> givenUpBefore = {};
};

std::uint32_t gStart = 0;
unsigned gQuestions = 0;

std::uint32_t Now() { return platform::TickMs() - gStart; }
void MoveTo(std::uint32_t at) {
  if (at > Now()) platform::SleepMs(at - Now());
}

// One level's script, and what the run has done there.
struct Scripted {
  Script script;
  std::vector<HolderId> passed;
  const Ticket* next = nullptr;
};

Scripted& Of(void* at) { return *static_cast<Scripted*>(at); }

const Hold* HeldAt(const Script& s, std::uint32_t at) {
  for (const Hold& h : s.holds) {
    if (h.from <= at && at < h.until) return &h;
  }
  return nullptr;
}

// When the lock is next free, from `at` on.
std::uint32_t FreeFrom(const Script& s, std::uint32_t at) {
  for (const Hold* h = HeldAt(s, at); h != nullptr; h = HeldAt(s, at)) {
    if (h->until == kNever) return kNever;
    at = h->until;
  }
  return at;
}

bool Live(const Scripted& l, const Ticket& t) {
  return t.until > Now() && std::find(l.passed.begin(), l.passed.end(), t.holder) == l.passed.end();
}

lock::Got Take(void* at, HolderId* keeper) {
  ++gQuestions;
  Scripted& l = Of(at);
  l.passed.clear();
  if (l.script.kept && Now() < l.script.kept->until) {
    *keeper = l.script.kept->keeper;
    return lock::Got::kKept;
  }
  return lock::Got::kYes;
}

bool Look(void* at, lock::Look* look) {
  ++gQuestions;
  Scripted& l = Of(at);
  *look = {};
  if (const Hold* h = HeldAt(l.script, Now())) {
    look->held = true;
    look->holder = h->holder;
  }
  const Ticket* first = nullptr;
  l.next = nullptr;
  for (const Ticket& t : l.script.tickets) {
    if (!Live(l, t)) continue;
    if (l.next == nullptr || t.number > l.next->number) l.next = &t;
  }
  if (l.next == nullptr) return true;
  for (const Ticket& t : l.script.tickets) {
    // Tickets of the one just ahead's holder go with it.
    if (!Live(l, t) || t.holder == l.next->holder) continue;
    if (first == nullptr || t.number < first->number) first = &t;
  }
  look->ahead = true;
  look->nextIsFront = first == nullptr;
  look->front = first == nullptr ? l.next->holder : first->holder;
  return true;
}

lock::Got Sleep(void* at, std::uint32_t ms) {
  ++gQuestions;
  const Scripted& l = Of(at);
  const std::uint32_t deadline = Now() + ms;
  if (l.next == nullptr || l.next->until <= deadline) {
    MoveTo(l.next == nullptr ? Now() : l.next->until);
    return lock::Got::kChanged;
  }
  MoveTo(deadline);
  return lock::Got::kTimedOut;
}

lock::Got Lock(void* at, std::uint32_t ms) {
  ++gQuestions;
  const Scripted& l = Of(at);
  const std::uint32_t deadline = Now() + ms;
  const std::uint32_t free = FreeFrom(l.script, Now());
  if (free <= deadline) {
    MoveTo(free);
    return lock::Got::kYes;
  }
  MoveTo(deadline);
  return ms == 0 ? lock::Got::kChanged : lock::Got::kTimedOut;
}

void Pass(void* at) {
  Scripted& l = Of(at);
  if (l.next != nullptr) l.passed.push_back(l.next->holder);
}
void Unlock(void*) {}
void LeaveQueue(void* at) { Of(at).passed.clear(); }

std::array<lock::Level, 2> LevelsOf(std::array<Scripted, 2>& scripted) {
  std::array<lock::Level, 2> levels{};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    levels[i] = {&scripted[i], Take, Look, Sleep, Lock, Pass, Unlock, LeaveQueue};
  }
  return levels;
}

constexpr HolderId kA = 11, kB = 12, kC = 13, kX = 14, kY = 15, kSquatter = 16;

// Two processes that hold the lock in turn, a second each, for ever.
std::vector<Hold> InTurn() {
  std::vector<Hold> holds;
  for (std::uint32_t t = 0; t < 60000; t += 1000)
    holds.push_back(Held(t / 1000 % 2 ? kY : kX, t, t + 1000));
  return holds;
}

// `n` tickets from number 1 on, each let go of `every` ms after the one
// before; of one holder, or each of its own from `holder` on.
std::vector<Ticket> LetGoOneAfterAnother(int n, std::uint32_t every, HolderId holder, bool one) {
  std::vector<Ticket> tickets;
  tickets.reserve(static_cast<std::size_t>(n));
  for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(n); ++k) {
    tickets.push_back(Queued(k + 1, one ? holder : holder + k, every * (k + 1)));
  }
  return tickets;
}

const Case kCases[] = {
    {.name = "NobodyAhead", .machine = {}, .enters = {Locked(0, 0)}},
    {.name = "TheHolderLeaves",
     .machine = {.holds = {Held(kA, 0, 300)}, .tickets = {Queued(7, kA, 300)}},
     .enters = {Locked(0, 300)}},
    {.name = "AStuckHolderIsGivenUpOnAfterTheBound",
     .machine = {.holds = {Held(kA, 0, kNever)}, .tickets = {Queued(7, kA, kNever)}},
     .enters = {Locked(1, kBound)}},
    // Its later calls do not wait for it again.
    {.name = "AHolderGivenUpOnIsNotWaitedForAgain",
     .machine = {.holds = {Held(kA, 0, kNever)}, .tickets = {Queued(7, kA, kNever)}},
     .enters = {Locked(1, kBound), Locked(1, kBound)}},
    {.name = "AHolderGivenUpOnEarlierInTheRun",
     .machine = {.holds = {Held(kA, 0, kNever)}},
     .enters = {Locked(1, 0)},
     .givenUpBefore = {{.level = 0, .holder = kA}}},
    // Each holder in turn within the bound, though longer in all.
    {.name = "EachHolderIsChargedOnlyForItsOwnTurn",
     .machine = {.holds = {Held(kA, 0, 3000), Held(kB, 3000, 6000)},
                 .tickets = {Queued(7, kA, 3000), Queued(8, kB, 6000)}},
     .enters = {Locked(0, 6000)}},
    // The turn passes at 3 s to one that gets stuck: it is charged from
    // then, not from the run's first look.
    {.name = "TheTurnChangesHands",
     .machine = {.holds = {Held(kA, 0, 3000), Held(kB, 3000, kNever)},
                 .tickets = {Queued(7, kA, 3000), Queued(8, kB, kNever)}},
     .enters = {Locked(1, 3000 + kBound)}},
    // The lock free as the run looks, then taken: a hand-over, and the one
    // that took it is charged only from the look that saw it.
    {.name = "AHolderIsNeverChargedForTimeBeforeItTookTheLock",
     .machine = {.holds = {Held(kB, 900, kNever)}, .tickets = {Queued(7, kB, kNever)}},
     .enters = {Locked(1, 1100 + kBound)}},
    {.name = "AHolderOutsideTheQueue",
     .machine = {.holds = {Held(kA, 0, kNever)}, .tickets = {Queued(7, kB, kNever)}},
     .enters = {Locked(1, kBound)}},
    // A ticket never taken up costs the queue's bound, then is passed over
    // with every other ticket of its holder; later calls pass them over at
    // once, but for a hand-over's time.
    {.name = "ATicketNeverTakenUp",
     .machine = {.tickets = {Queued(1, kSquatter, kNever)}},
     .enters = {Locked(0, kBound), Locked(0, kBound + kHandOver)}},
    {.name = "ManyTicketsOfOneProcess",
     .machine = {.tickets = {Queued(1, kSquatter, kNever), Queued(2, kSquatter, kNever),
                             Queued(3, kSquatter, kNever), Queued(4, kSquatter, kNever)}},
     .enters = {Locked(0, kBound), Locked(0, kBound + kHandOver)}},
    // Tickets of many holders: the one just ahead might wait behind those
    // ahead of it, and is given the time to pass over them itself.
    {.name = "TicketsOfManyProcessesNeverTakenUp",
     .machine = {.tickets = {Queued(1, 21, kNever), Queued(2, 22, kNever), Queued(3, 23, kNever),
                             Queued(4, 24, kNever)}},
     .enters = {Locked(0, kPassBehind)}},
    // The front moves on before every look: the queue's one account.
    {.name = "TwelveTicketsOfOneProcessLetGoOneEvery2s",
     .machine = {.tickets = LetGoOneAfterAnother(12, 2000, kSquatter, true)},
     .enters = {Locked(0, kBound)}},
    {.name = "TwelveTicketsOfTwelveProcessesLetGoOneEvery2s",
     .machine = {.tickets = LetGoOneAfterAnother(12, 2000, 31, false)},
     .enters = {Locked(0, kPassBehind)}},
    // A stopped run's ticket comes to be just ahead once the holder lets go.
    {.name = "AStoppedTicketJustAhead",
     .machine = {.holds = {Held(kA, 0, 1000)},
                 .tickets = {Queued(5, kA, 1000), Queued(6, kB, kNever)}},
     .enters = {Locked(0, 1000 + kBound)}},
    // The one just ahead waits behind a stuck ticket, and passes over it in
    // time: the run waits for it, then passes over the stuck one at once.
    {.name = "ATicketWaitingBehindAStuckOneIsGivenItsTime",
     .machine = {.holds = {Held(kC, 5200, 5300)},
                 .tickets = {Queued(5, kB, kNever), Queued(6, kC, 5200)}},
     .enters = {Locked(0, 5300)}},
    // Two processes that hold the lock in turn: each costs a bound.
    {.name = "TwoProcessesHoldingInTurn",
     .machine = {.holds = InTurn()},
     .enters = {Locked(1, 2 * kBound)}},
    // Holders the system cannot name are one holder, at each level.
    {.name = "UnnamedHoldersAreOne",
     .machine = {.holds = {Held(kUnnamed, 0, kNever)},
                 .tickets = {Queued(1, kUnnamed, kNever), Queued(2, kUnnamed, kNever)}},
     .own = {.holds = {Held(kUnnamed, 0, kNever)}},
     .enters = {Without(2 * kBound)}},
    {.name = "EveryLevelHeldByOneStuckProcess",
     .machine = {.holds = {Held(kA, 0, kNever)}},
     .own = {.holds = {Held(kA, 0, kNever)}},
     .enters = {Without(2 * kBound), Without(2 * kBound)}},
    // Another process keeps the run from a ticket: it is charged like a
    // holder.
    {.name = "KeptFromATicket",
     .machine = {.kept = KeptBy(kA, kNever)},
     .enters = {Locked(1, kBound)}},
    {.name = "ATicketHadLate", .machine = {.kept = KeptBy(kA, 1200)}, .enters = {Locked(0, 2000)}},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class BoardLockRules : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    fake::Reset();
    gStart = platform::TickMs();
    gQuestions = 0;
  }
};

TEST_P(BoardLockRules, WaitAtMostTheBoundForEachHolderAndTheQueue) {
  const Case& c = GetParam();
  std::array<Scripted, 2> scripted{Scripted{c.machine}, Scripted{c.own}};
  const std::array<lock::Level, 2> levels = LevelsOf(scripted);
  lock::Run run;
  run.givenUp = c.givenUpBefore;
  for (const Outcome& expected : c.enters) {
    const lock::Entered entered = lock::Enter(levels, run, kBound);
    EXPECT_EQ(entered, expected.entered);
    if (entered == lock::Entered::kLock) {
      EXPECT_EQ(run.level, expected.level);
    }
    EXPECT_EQ(Now(), expected.at);
    if (entered == lock::Entered::kLock) lock::LetGo(levels, run);
  }
  EXPECT_TRUE(fake::Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Scripted, BoardLockRules, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A lone run asks the system a fixed, small number of questions.
TEST(BoardLockQuestions, ALoneRunAsksThreeQuestions) {
  fake::Reset();
  gStart = platform::TickMs();
  gQuestions = 0;
  std::array<Scripted, 2> scripted{};
  const std::array<lock::Level, 2> levels = LevelsOf(scripted);
  lock::Run run;
  ASSERT_EQ(lock::Enter(levels, run, kBound), lock::Entered::kLock);
  EXPECT_EQ(gQuestions, 3u);  // a ticket, a look, the lock
}

}  // namespace
