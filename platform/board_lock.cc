#include "platform/board_lock.h"

#include <algorithm>

#include "platform/platform.h"

namespace platform::boardlock {
namespace {

bool GivenUp(const Run& run, HolderId holder) {
  return std::find(run.givenUp.begin(), run.givenUp.end(), holder) != run.givenUp.end();
}

std::uint32_t& WaitedFor(Run& run, HolderId holder) {
  const auto it = std::find_if(run.holders.begin(), run.holders.end(),
                               [&](const Account& a) { return a.holder == holder; });
  if (it != run.holders.end()) return it->waitedMs;
  run.holders.push_back({holder, 0});
  return run.holders.back().waitedMs;
}

std::uint32_t Left(std::uint32_t waited, std::uint32_t waitMs) {
  return waited >= waitMs ? 0 : waitMs - waited;
}

void Charge(std::uint32_t& waited, std::uint32_t elapsed, std::uint32_t waitMs) {
  waited = elapsed >= Left(waited, waitMs) ? waitMs : waited + elapsed;
}

// What a look saw of the turn. The time between two looks is charged only
// to one that had the turn at both: with the same ticket at the front of
// the queue, to the lock's holder, or to the queue while the lock is free;
// else to the same holder of the lock, whoever is queued.
struct Seen {
  bool held;
  HolderId holder;
  bool queued;
  std::uint64_t front;
};

enum class Outcome { kEntered, kNextLevel, kFailed };

Outcome EnterLevel(const Primitives& p, Run& run, std::uint32_t waitMs, int level) {
  // Taking a ticket may wait for another run's taking of one: that is time
  // spent on the queue.
  std::uint32_t lastAt = TickMs();
  run.ticketed = !run.queueGivenUp && p.take(level, Left(run.queueWaitedMs, waitMs), &run.ticket);
  Charge(run.queueWaitedMs, TickMs() - lastAt, waitMs);
  if (run.queueWaitedMs >= waitMs) run.queueGivenUp = true;
  Seen last{};
  lastAt = TickMs();
  for (;;) {
    Look look{};
    if (!p.look(level, run.ticketed ? &run.ticket : nullptr, run.givenUp, &look)) {
      return Outcome::kFailed;
    }
    // A holder given up on holds this level: those who gave up on it take
    // turns on the next one, whoever else waits here.
    if (look.held && GivenUp(run, look.holder)) return Outcome::kNextLevel;
    const bool queued = look.front && !run.queueGivenUp;
    const std::uint32_t now = TickMs();
    if (queued && last.queued && look.frontTicket == last.front) {
      Charge(look.held ? WaitedFor(run, look.holder) : run.queueWaitedMs, now - lastAt, waitMs);
    } else if (look.held && last.held && look.holder == last.holder) {
      Charge(WaitedFor(run, look.holder), now - lastAt, waitMs);
    }
    last = Seen{look.held, look.holder, queued, look.frontTicket};
    lastAt = now;

    if (look.held && WaitedFor(run, look.holder) >= waitMs) {
      run.givenUp.push_back(look.holder);
      return Outcome::kNextLevel;
    }
    if (queued && !look.held && run.queueWaitedMs >= waitMs) {
      // Tickets that are not taken up: the lock in no order from now on.
      run.queueGivenUp = true;
      last = Seen{};
      continue;
    }

    Waited waited = Waited::kChanged;
    if (queued) {
      // Whoever the turn is with when the front's ticket goes or the time
      // runs out is charged, so the wait is the least any of them has left.
      std::uint32_t ms =
          std::min(Left(run.queueWaitedMs, waitMs), Left(WaitedFor(run, look.frontHolder), waitMs));
      if (look.held) ms = std::min(ms, Left(WaitedFor(run, look.holder), waitMs));
      waited = p.wait(level, &look.frontTicket, std::max<std::uint32_t>(ms, 1));
    } else {
      // Nobody ahead: the lock itself, at once where it looked free.
      const std::uint32_t ms = look.held ? Left(WaitedFor(run, look.holder), waitMs) : 0;
      waited = p.wait(level, nullptr, ms);
    }
    if (waited == Waited::kEntered) return Outcome::kEntered;
    if (waited == Waited::kFailed) return Outcome::kFailed;
  }
}

void LeaveTicket(const Primitives& p, Run& run, int level) {
  if (run.ticketed) p.leave(level, run.ticket);
  run.ticketed = false;
}

}  // namespace

Entered Enter(const Primitives& primitives, Run& run, std::uint32_t waitMs) {
  for (int level = 0; level < kLevels; ++level) {
    const Outcome outcome = EnterLevel(primitives, run, waitMs, level);
    if (outcome == Outcome::kEntered) {
      run.level = level;
      return Entered::kLock;
    }
    LeaveTicket(primitives, run, level);
    if (outcome == Outcome::kFailed) return Entered::kFailed;
  }
  return Entered::kWithout;
}

void Exit(const Primitives& primitives, Run& run) {
  // The lock first: those behind look again once the ticket has gone, and
  // find the lock free, and never held by one whose ticket has gone.
  primitives.release(run.level);
  LeaveTicket(primitives, run, run.level);
}

}  // namespace platform::boardlock
