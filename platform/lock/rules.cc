#include "platform/lock/rules.h"

#include <algorithm>

#include "platform/platform.h"

namespace platform::boardlock {
namespace {

// What a look saw keep the run from the board.
enum class Kind {
  kNothing,  // no look yet, or a ticket passed over just now
  kHeld,     // the lock, by holder
  kKept,     // a ticket, by holder
  kStall,    // the lock free, a ticket ahead that has not taken it up
  kFree,     // the lock free, nothing ahead
};
struct Seen {
  Kind kind = Kind::kNothing;
  HolderId holder = kUnnamed;
};

bool WasGivenUp(const Run& run, HolderId holder) {
  const GivenUp given{run.level, holder};
  return std::find(run.givenUp.begin(), run.givenUp.end(), given) != run.givenUp.end();
}

std::uint32_t& Spent(Run& run, HolderId holder) {
  for (Account& a : run.holders) {
    if (a.holder == holder) return a.ms;
  }
  run.holders.push_back({holder, 0});
  return run.holders.back().ms;
}

std::uint32_t Remaining(std::uint32_t spent, std::uint32_t bound) {
  return spent >= bound ? 0 : bound - spent;
}

std::uint32_t Sum(std::uint32_t spent, std::uint32_t ms) {
  return ms > ~std::uint32_t{0} - spent ? ~std::uint32_t{0} : spent + ms;
}

// A moment goes to whoever kept the run waiting as it began; to the queue
// where the lock was free at both looks, a ticket ahead.
void Charge(Run& run, Seen from, Seen to, std::uint32_t ms) {
  if (from.kind == Kind::kHeld || from.kind == Kind::kKept) {
    std::uint32_t& spent = Spent(run, from.holder);
    spent = Sum(spent, ms);
  } else if (from.kind == Kind::kStall && to.kind == Kind::kStall) {
    run.queueMs = Sum(run.queueMs, ms);
  }
}

std::uint32_t AtLeastOne(std::uint32_t ms) { return std::max<std::uint32_t>(ms, 1); }

enum class Outcome { kEntered, kGaveUp, kFailed };

Outcome EnterLevel(const Level& l, Run& run, std::uint32_t bound) {
  // The run just behind a ticket that waits on one that is stuck gives it
  // the time it could take to pass over that one itself.
  const std::uint32_t passBehind = bound + kLookEveryMs + 3 * kHandOverMs;
  run.holders.clear();
  bool ticketed = false;
  // What the last wait asked for: a moment far longer (the run stopped, or
  // the machine too busy to run it) is no holder's doing.
  std::uint32_t asked = 0;
  Seen last;
  std::uint32_t lastAt = TickMs();
  std::uint32_t stalled = 0;  // how long the turn has been seen not taken up
  // How long in this wait the turn has been seen not taken up, whoever
  // held the lock between the looks: what tells a ticket that waits behind
  // a stuck one from one that is stuck itself.
  std::uint32_t waitStalled = 0;
  // Holders of first tickets seen not taking up their turn for a hand-over's
  // time: when one comes to be just ahead, it is passed over at once.
  std::vector<HolderId> stuck;
  std::uint32_t frontFor = 0;
  HolderId lastFront = kUnnamed;
  for (;;) {
    Seen seen;
    Look look;
    if (!ticketed) {
      HolderId keeper = kUnnamed;
      const Got got = l.take(l.at, &keeper);
      if (got == Got::kKept) {
        seen = {Kind::kKept, keeper};
      } else if (got != Got::kYes) {
        return Outcome::kFailed;
      }
      ticketed = got == Got::kYes;
    }
    if (ticketed) {
      if (!l.look(l.at, &look)) return Outcome::kFailed;
      seen = {look.held ? Kind::kHeld : look.ahead ? Kind::kStall : Kind::kFree, look.holder};
    }
    const std::uint32_t now = TickMs();
    const std::uint32_t moment = std::min(now - lastAt, asked + kHandOverMs);
    Charge(run, last, seen, moment);
    const bool changed = seen.kind != last.kind || seen.holder != last.holder;
    stalled = seen.kind != Kind::kStall ? 0 : last.kind == Kind::kStall ? stalled + moment : 0;
    if (seen.kind == Kind::kStall && last.kind == Kind::kStall) waitStalled += moment;
    if (seen.kind == Kind::kStall) {
      frontFor = last.kind == Kind::kStall && look.front == lastFront ? frontFor + moment : 0;
      if (frontFor >= kHandOverMs &&
          std::find(stuck.begin(), stuck.end(), look.front) == stuck.end()) {
        stuck.push_back(look.front);
      }
    }
    lastFront = look.front;
    last = seen;
    lastAt = now;

    std::uint32_t ms = kLookEveryMs;
    if (seen.kind == Kind::kHeld || seen.kind == Kind::kKept) {
      if (WasGivenUp(run, seen.holder)) return Outcome::kGaveUp;
      const std::uint32_t left = Remaining(Spent(run, seen.holder), bound);
      if (left == 0) {
        run.givenUp.push_back({run.level, seen.holder});
        return Outcome::kGaveUp;
      }
      // A holder not named yet may be one that has not said so yet.
      ms = changed && seen.holder == kUnnamed ? kHandOverMs : std::min(ms, left);
    }
    if (seen.kind == Kind::kKept) {
      asked = AtLeastOne(ms);
      SleepMs(asked);
      continue;
    }
    // Once the queue's account is spent, the ticket just ahead is passed
    // over: at the front, once it has not taken up its turn for a hand-over's
    // time (at once, even while another holds the lock, where it was seen
    // stuck before); behind others, once it could have passed over them.
    const bool stuckNext =
        look.nextIsFront && std::find(stuck.begin(), stuck.end(), look.front) != stuck.end();
    const bool due = look.held          ? stuckNext
                     : look.nextIsFront ? stalled >= kHandOverMs || stuckNext
                                        : waitStalled >= passBehind;
    if (look.ahead && run.queueMs >= bound && due) {
      l.pass(l.at);
      asked = 0;
      continue;
    }
    if (seen.kind == Kind::kStall) {
      ms = changed               ? kHandOverMs
           : run.queueMs < bound ? std::min(ms, Remaining(run.queueMs, bound))
           : look.nextIsFront    ? kHandOverMs - std::min(stalled, kHandOverMs)
                                 : std::min(ms, passBehind - waitStalled);
    }
    asked = AtLeastOne(ms);
    Got got = Got::kTimedOut;
    if (look.ahead) {
      got = l.sleep(l.at, asked);
    } else {
      // Nobody ahead: the lock, at once where it is free.
      if (!look.held) asked = 0;
      got = l.lock(l.at, asked);
      if (got == Got::kYes) return Outcome::kEntered;
    }
    if (got == Got::kFailed) return Outcome::kFailed;
  }
}

}  // namespace

Entered Enter(std::span<const Level> levels, Run& run, std::uint32_t boundMs) {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    run.level = static_cast<int>(i);
    const Outcome outcome = EnterLevel(levels[i], run, boundMs);
    if (outcome == Outcome::kEntered) return Entered::kLock;
    levels[i].leaveQueue(levels[i].at);
    if (outcome == Outcome::kFailed) return Entered::kFailed;
  }
  run.level = -1;
  return Entered::kWithout;
}

void LetGo(std::span<const Level> levels, Run& run) {
  if (run.level < 0) return;
  const Level& l = levels[static_cast<std::size_t>(run.level)];
  // The lock first: the run behind wakes as the ticket goes, and finds the
  // lock free.
  l.unlock(l.at);
  l.leaveQueue(l.at);
  run.level = -1;
}

}  // namespace platform::boardlock
