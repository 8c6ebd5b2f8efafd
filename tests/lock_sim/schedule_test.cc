// The board lock's promises, checked at every step of schedules of runs,
// stops, kills and meddling on a simulated machine: a table of schedules,
// then as many made from seeds as asked (TESSAROUTE_LOCK_SEEDS, from
// TESSAROUTE_LOCK_FIRST_SEED; TESSAROUTE_LOCK_SECONDS runs seeds until that
// many seconds have passed). A seed that fails prints its schedule as a row
// of the table, to be kept there.
#include "tests/lock_sim/schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/lock/bytes.h"
#include "tests/lock_sim/machine.h"

namespace locksim {
namespace {

constexpr std::int64_t kTicket = platform::lockbytes::kTicketBase;
constexpr Ms kForLong = 600000;

// Runs of one user, started `apart` ms apart from `at`, each with `calls`.
std::vector<RunOf> Runs(int n, Ms at, Ms apart, const std::vector<Ms>& calls) {
  std::vector<RunOf> runs;
  runs.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) runs.push_back({at + apart * static_cast<Ms>(i), 0, calls});
  return runs;
}

// Meddler `who` holds tickets [first, first + 2n) a byte apart and lets go
// of one every `every` ms (POSIX), or n tickets as a run takes them
// (Windows, first -2).
std::vector<Act> Tickets(int who, std::int64_t first, int n, Ms every) {
  std::vector<Act> acts;
  acts.reserve(2 * static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) {
    const Ms until = 100 + every * static_cast<Ms>(k + 1);
    const std::int64_t at = first == -2 ? -2 : first + 2 * k;
    const std::int64_t to = first == -2 ? 0 : at + 1;
    acts.push_back({Act::kLock, 0, who, at, to});
    acts.push_back({Act::kUnlock, until, who, at, to});
  }
  return acts;
}

template <typename... Parts>
std::vector<Act> Acts(Parts... parts) {
  std::vector<Act> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

const Schedule kTable[] = {
    // A holds the board; B, C and D queue 50 ms apart; B is stopped while
    // it waits, and continued long after.
    {"AStoppedWaiter",
     System::kPosix,
     {{0, 0, {1000}}, {100, 0, {100}}, {150, 0, {100, 100}}, {200, 0, {100}}},
     {{Act::kStop, 500, 1}, {Act::kContinue, 20000, 1}}},
    {"AStoppedWaiterInABurstOf32",
     System::kPosix,
     Runs(32, 0, 3, {100, 110}),
     {{Act::kStop, 40, 5}, {Act::kContinue, 30000, 5}}},
    // Another user's one forged ticket, never taken up, then eight runs.
    {"OneForgedTicket",
     System::kPosix,
     Runs(8, 100, 0, {100, 210}),
     {{Act::kLock, 0, 0, kTicket, kTicket + 1}, {Act::kFree, kForLong, 0}},
     1},
    // A read lock over the whole file, of an open file description.
    {"AReadLockOverTheFile",
     System::kPosix,
     Runs(3, 100, 0, {100, 100}),
     {{Act::kReadLock, 0, 0, 0, 0, true}, {Act::kFree, kForLong, 0}},
     1},
    // Read locks on each of the first four bytes, by four processes.
    {"ReadLocksOnTheFirstBytes",
     System::kPosix,
     Runs(3, 100, 0, {100, 100}),
     {{Act::kReadLock, 0, 0, 0, 1},
      {Act::kReadLock, 0, 1, 1, 2},
      {Act::kReadLock, 0, 2, 2, 3},
      {Act::kReadLock, 0, 3, 3, 4}},
     4},
    // A process with a ticket ahead, or with the lock, that waits for the
    // tickets behind it: the run's wait closes a cycle, and the system
    // refuses it at once, as often as the run asks.
    {"AProcessWaitingForTheTicketBehindItsOwn",
     System::kPosix,
     {{100, 0, {100}}},
     {{Act::kWaitFor, 100, 0, kTicket, kTicket + 1}},
     1},
    {"TheLocksHolderWaitingForTheTicketBehindIt",
     System::kPosix,
     {{100, 0, {100}}},
     {{Act::kWaitFor, 100, 0, 0, kTicket}},
     1},
    // Two processes that take read locks on the first bytes in turn, each
    // before the other lets go.
    {"TwoProcessesHoldingInTurn", System::kPosix, Runs(1, 500, 0, {100, 110}),
     [] {
       std::vector<Act> acts;
       for (Ms t = 0; t < 60000; t += 1000) {
         const int who = static_cast<int>(t / 1000 % 2);
         acts.push_back({Act::kReadLock, t, who, 0, 4});
         acts.push_back({Act::kFree, t + 1050, who});
       }
       return acts;
     }(),
     2},
    // Twelve forged tickets, let go one every 2 s: the front moves on before
    // every look of a run that waits on it.
    {"TwelveForgedTicketsLetGoOneEvery2s", System::kPosix, Runs(1, 200, 0, {100, 110}),
     Tickets(0, kTicket, 12, 2000), 1},
    {"TwoForgersTakingTurns", System::kPosix, Runs(4, 500, 100, {100, 1100}),
     Acts(Tickets(0, kTicket, 6, 2500), Tickets(1, kTicket + 1, 6, 2700)), 2},
    // A stuck run, and a run of another pid namespace, which the system
    // names as it names no process.
    // Every ticket held by one process for 5 s, then a run the system
    // cannot name on the board: the run that gave up on the hoarder has
    // not given up on that one.
    {"AHoarderThenARunTheSystemCannotName",
     System::kPosix,
     {{0, 0, {100, 100}}, {5060, 0, {2000}, -1}},
     {{Act::kLock, 0, 0, kTicket, 0}, {Act::kFree, 5050, 0}},
     1},
    {"AReadLockOverTheTicketsThenARunTheSystemCannotName",
     System::kPosix,
     {{0, 0, {100, 100}}, {5060, 0, {2000}, -1}},
     {{Act::kReadLock, 0, 0, kTicket, 0}, {Act::kFree, 5050, 0}},
     1},
    {"AStuckRunAndOneTheSystemCannotName",
     System::kPosix,
     {{0, 0, {7000}, -1}, {300, 0, {100, 100}}, {600, 0, {100}, -1}},
     {}},
    // Under Windows: the board's mutex owned by a process without a ticket,
    // then twelve runs.
    {"TheLockOwnedWithoutATicket",
     System::kWindows,
     Runs(12, 200, 50, {100, 110}),
     {{Act::kLock, 0, 0, -1}, {Act::kUnlock, kForLong, 0, -1}},
     1},
    {"TwelveTicketsLetGoOneEvery2s", System::kWindows, Runs(1, 200, 0, {100, 110}),
     Tickets(0, -2, 12, 2000), 1},
    // A holder killed on the board: its mutex is abandoned, and the next
    // run's at once.
    {"AKilledHolderAbandonsTheLock",
     System::kWindows,
     Runs(3, 0, 100, {1000, 100}),
     {{Act::kKill, 500, 0}}},
    {"TheNumberingKeptThenLetGo",
     System::kWindows,
     Runs(4, 200, 50, {100}),
     {{Act::kLock, 0, 0, -3}, {Act::kUnlock, 3000, 0, -3}},
     1},
    // A process that ends while it numbers its ticket: the numbering is
    // abandoned, and the next to take it has it.
    {"TheNumberingAbandoned",
     System::kWindows,
     Runs(4, 200, 50, {100}),
     {{Act::kLock, 0, 0, -3}, {Act::kDie, 100, 0}},
     1},
    {"AStoppedWaiterUnderWindows",
     System::kWindows,
     {{0, 0, {1000}}, {100, 0, {100}}, {150, 0, {100, 100}}, {200, 0, {100}}},
     {{Act::kStop, 500, 1}, {Act::kContinue, 20000, 1}}},
    // Seed 102245: a meddler's tickets let go one after another at the
    // front, and a run that passed over them holds the lock with eight more
    // live tickets between it and the run that looks.
    {"AHolderFarBehindTheFirstUnderWindows",
     System::kWindows,
     {
         {1793, 1, {1113, 230}},
         {113, 0, {125, 128}},
         {2497, 0, {120, 107}},
         {3963, 0, {212}},
         {3534, 1, {212, 1113}},
         {1390, 1, {1119, 111}},
         {189, 0, {1104, 217}},
         {1515, 0, {118}, -1},
         {2228, 0, {1210}},
         {3795, 0, {1200}},
         {438, 0, {107, 1106}},
     },
     {
         {Act::kKill, 6382, 1},           {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 5114, 0, -2, 0},  {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 7691, 0, -2, 0},  {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 10268, 0, -2, 0}, {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 12845, 0, -2, 0}, {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 15422, 0, -2, 0}, {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 17999, 0, -2, 0}, {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 20576, 0, -2, 0}, {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 23153, 0, -2, 0}, {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 25730, 0, -2, 0}, {Act::kLock, 2537, 0, -2, 0},
         {Act::kUnlock, 28307, 0, -2, 0}, {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 3116, 1, -2, 0},  {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 4882, 1, -2, 0},  {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 6648, 1, -2, 0},  {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 8414, 1, -2, 0},  {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 10180, 1, -2, 0}, {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 11946, 1, -2, 0}, {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 13712, 1, -2, 0}, {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 15478, 1, -2, 0}, {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 17244, 1, -2, 0}, {Act::kLock, 1350, 1, -2, 0},
         {Act::kUnlock, 19010, 1, -2, 0},
     },
     2,
     102245},
};

class Schedules : public ::testing::TestWithParam<Schedule> {};

}  // namespace

// A schedule in a test's name is its name.
void PrintTo(const Schedule& s, std::ostream* out) { *out << s.name; }

namespace {

TEST_P(Schedules, KeepThePromises) { EXPECT_EQ(Check(GetParam()), "") << Row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, Schedules, ::testing::ValuesIn(kTable),
                         [](const auto& s) { return s.param.name; });

std::uint64_t Setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

TEST(Seeds, KeepThePromises) {
  const std::uint64_t first = Setting("TESSAROUTE_LOCK_FIRST_SEED", 1);
  const std::uint64_t count = Setting("TESSAROUTE_LOCK_SEEDS", 200);
  const std::uint64_t seconds = Setting("TESSAROUTE_LOCK_SECONDS", 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int failed = 0;
  for (std::uint64_t seed = first;
       seconds > 0 ? std::chrono::steady_clock::now() < until : seed < first + count; ++seed) {
    for (const System system : {System::kPosix, System::kWindows}) {
      const Schedule s = Random(seed, system);
      const std::string broken = Check(s);
      if (broken.empty()) continue;
      ADD_FAILURE() << broken << "\n" << Row(s);
      if (++failed == 5) return;
    }
  }
}

}  // namespace
}  // namespace locksim
