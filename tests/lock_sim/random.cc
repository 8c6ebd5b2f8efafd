/*
 * Turns a seed into a schedule of runs, faults and meddling, and writes a schedule out as a row of
 * source text. Random draws the runs first, because the stops and kills pick among them and start
 * no earlier than they do; the meddling comes last, as record locks under POSIX or named objects
 * under Windows. The choices share one generator, passed along by reference, so adding, dropping
 * or reordering a draw changes what the same seed gives from there on.
 */
#include <random>
#include <sstream>

#include "board/link.h"
#include "platform/lock/bytes.h"
#include "tests/lock_sim/schedule.h"

namespace locksim {
namespace {

constexpr std::int64_t kTicket = platform::lockbytes::kTicketBase;

struct Dice {
  std::mt19937_64 random;
  // Both ends can come up: Between(0, 3) gives 0 to 3. lo must not be above hi, as the unsigned
  // difference would wrap.
  Ms Between(Ms lo, Ms hi) { return lo + random() % (hi - lo + 1); }
  bool OneIn(unsigned n) { return random() % n == 0; }
  // The reference points into the list's own array, which is gone after the caller's full
  // expression, so the value has to be copied or used there. An empty list would divide by zero.
  template <typename T>
  const T& Of(std::initializer_list<T> list) {
    return list.begin()[random() % list.size()];
  }
};

// A call's time on the board: a set packet's, a query's, one with no reply.
Ms CallMs(Dice& d) { return d.Of<Ms>({100, 100, 110, 210, 1100, 1200}) + d.Between(0, 20); }

void AddMeddling(Dice& d, Schedule& s, Ms end) {
  const int m = s.meddlers++;
  const Ms at = d.Between(0, 3000);
  const Ms until = d.OneIn(3) ? end : at + d.Between(500, 12000);
  const bool ofd = d.OneIn(4);
  switch (d.random() % 8) {
    case 0:  // the lock held, and taken back after every hand-over
      s.acts.push_back({Act::kLock, at, m, 0, 1, ofd});
      // An unlock ends the retries only of locks with the same from and to, so it must repeat the
      // range exactly; kFree drops whatever the meddler has and needs none.
      s.acts.push_back({Act::kUnlock, until, m, 0, 1, ofd});
      break;
    case 1:  // a read lock on the lock, or on every byte of the file
      // An end of 0 means to the end of the file, however long; 4 covers bytes 0 to 3.
      s.acts.push_back({Act::kReadLock, at, m, 0, d.OneIn(2) ? 0 : 4, ofd});
      s.acts.push_back({Act::kFree, until, m});
      break;
    case 2: {  // two processes that hold it in turn
      const int other = s.meddlers++;
      const Ms period = d.Between(300, 2000);
      // Each hold outlasts the next one's start by 50 ms, so the byte is never free between them.
      // With at 0 and period 300, m holds 0 to 350, the other 300 to 650, m again from 600.
      for (Ms t = at, k = 0; t < until; t += period, ++k) {
        const int who = k % 2 == 0 ? m : other;
        s.acts.push_back({Act::kReadLock, t, who, 0, 4});
        s.acts.push_back({Act::kFree, t + period + 50, who});
      }
      break;
    }
    case 3: {  // forged tickets, let go one after another
      const int n = static_cast<int>(d.Between(1, 12));
      const Ms every = d.Between(200, 3000);
      const std::int64_t first = kTicket + static_cast<std::int64_t>(d.Between(0, 3));
      // All are taken at once, on every second byte: with n 3 and every 200, offsets 0, 2 and 4
      // from first go at 200, 400 and 600 ms after at.
      for (int k = 0; k < n; ++k) {
        s.acts.push_back({Act::kLock, at, m, first + 2 * static_cast<std::int64_t>(k),
                          first + 2 * static_cast<std::int64_t>(k) + 1, ofd});
        s.acts.push_back({Act::kUnlock, at + every * static_cast<Ms>(k + 1), m,
                          first + 2 * static_cast<std::int64_t>(k),
                          first + 2 * static_cast<std::int64_t>(k) + 1, ofd});
      }
      break;
    }
    case 4:  // one ticket forged, never taken up
      s.acts.push_back({Act::kLock, at, m, kTicket, kTicket + 1, ofd});
      s.acts.push_back({Act::kFree, until, m});
      break;
    case 5:  // a read lock over every ticket
      s.acts.push_back({Act::kReadLock, at, m, kTicket, 0, ofd});
      s.acts.push_back({Act::kFree, until, m});
      break;
    case 6:  // tickets forged well ahead of the queue's end
      s.acts.push_back({Act::kLock, at, m, kTicket + 40, kTicket + 41, ofd});
      s.acts.push_back({Act::kFree, until, m});
      break;
    default:  // the lock held once, for a while
      s.acts.push_back({Act::kLock, at, m, 0, 1, ofd});
      s.acts.push_back({Act::kFree, at + d.Between(100, 8000), m});
      break;
  }
}

// Under Windows: the board's mutex owned (-1), real tickets taken and let go
// of one after another (-2), the numbering owned (-3).
void AddNamedMeddling(Dice& d, Schedule& s, Ms end) {
  const int m = s.meddlers++;
  const Ms at = d.Between(0, 3000);
  const Ms until = d.OneIn(3) ? end : at + d.Between(500, 12000);
  switch (d.random() % 3) {
    case 0:
      s.acts.push_back({Act::kLock, at, m, -1});
      s.acts.push_back({Act::kUnlock, until, m, -1});
      break;
    case 1: {
      const int n = static_cast<int>(d.Between(1, 12));
      const Ms every = d.Between(200, 3000);
      // Each -2 lock takes the next number, and each -2 unlock lets go of just one ticket, so the
      // two must be paired.
      for (int k = 0; k < n; ++k) {
        s.acts.push_back({Act::kLock, at, m, -2});
        s.acts.push_back({Act::kUnlock, at + every * static_cast<Ms>(k + 1), m, -2});
      }
      break;
    }
    default:
      // The numbering held a while, then let go of, or left abandoned.
      s.acts.push_back({Act::kLock, at, m, -3});
      s.acts.push_back({d.OneIn(2) ? Act::kUnlock : Act::kDie, at + d.Between(100, 8000), m, -3});
      break;
  }
}

}  // namespace

Schedule Random(std::uint64_t seed, System system) {
  Dice d{std::mt19937_64(seed)};
  Schedule s;
  s.name = "Seed" + std::to_string(seed);
  s.system = system;
  s.seed = seed;
  const int runs = static_cast<int>(d.Between(2, 12));
  for (int i = 0; i < runs; ++i) {
    RunOf r{d.Between(0, 4000), d.OneIn(5) ? 1 : 0, {}};
    // At least one call, which the modulo below relies on.
    const int calls = static_cast<int>(d.Of<Ms>({1, 1, 2, 2, 3, 8}));
    for (int c = 0; c < calls; ++c) r.calls.push_back(CallMs(d));
    if (d.OneIn(12)) r.calls[d.random() % r.calls.size()] = d.Between(6000, 9000);
    // Check turns -1 into pid 0, a process the system cannot name; 0 would get an ordinary pid.
    if (d.OneIn(10)) r.pid = -1;
    s.runs.push_back(r);
  }
  const Ms end = 600000;
  for (int k = static_cast<int>(d.random() % 3); k > 0; --k) {
    const int who = static_cast<int>(d.random() % s.runs.size());
    // Starts end at 4000, so the range up to 8000 is never reversed.
    const Ms at = d.Between(s.runs[static_cast<std::size_t>(who)].start, 8000);
    if (d.OneIn(3)) {
      s.acts.push_back({Act::kKill, at, who});
    } else {
      s.acts.push_back({Act::kStop, at, who});
      // A stopped run has to go on again, since it is still expected to make all its calls.
      s.acts.push_back({Act::kContinue, at + d.Between(100, 20000), who});
    }
  }
  for (int k = static_cast<int>(d.random() % 3); k > 0; --k) {
    if (system == System::kPosix) {
      AddMeddling(d, s, end);
    } else {
      AddNamedMeddling(d, s, end);
    }
  }
  return s;
}

std::string Row(const Schedule& s) {
  // Indexed by the act's kind, so the order must match the enum's.
  static const char* const kKinds[] = {"kStop",   "kContinue", "kKill", "kLock",   "kReadLock",
                                       "kUnlock", "kFree",     "kDie",  "kWaitFor"};
  std::ostringstream out;
  out << "    {\"" << s.name
      << "\", System::" << (s.system == System::kPosix ? "kPosix" : "kWindows") << ",\n     {";
  for (const RunOf& r : s.runs) {
    out << "{" << r.start << ", " << r.user << ", {";
    for (std::size_t i = 0; i < r.calls.size(); ++i) out << (i ? ", " : "") << r.calls[i];
    out << "}" << (r.pid != 0 ? ", " + std::to_string(r.pid) : "") << "}, ";
  }
  out << "},\n     {";
  for (const Act& a : s.acts) {
    out << "{Act::" << kKinds[a.kind] << ", " << a.at << ", " << a.who;
    // Fields are positional: openFile can only be written after from and to, even when both are 0.
    if (a.from != 0 || a.to != 0 || a.openFile) out << ", " << a.from << ", " << a.to;
    if (a.openFile) out << ", true";
    out << "}, ";
  }
  out << "},\n     " << s.meddlers << ", " << s.seed << "},";
  return out.str();
}

}  // namespace locksim
