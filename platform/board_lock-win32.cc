// Win32: the board lock (board_lock.h) on named objects that every run on
// the machine shares:
//   the mutex Tessaroute.Board.L: the lock of level L;
//   the semaphore Tessaroute.Board.L.Tickets, whose count a run takes its
//   ticket's number from; the mutex Tessaroute.Board.L.Ticket.N, owned by
//   its run while ticket N is live, and the event Tessaroute.Board.L.Ticket.
//   N.Gone, set as it goes, which wakes every run that waits for it at once,
//   and the event Tessaroute.Board.L.Ticket.N.Turn, set from when its run
//   goes for the lock, at the front, until the ticket goes;
//   the mutex Tessaroute.Board.L.Numbering, held while a ticket is numbered
//   and made live, so that no run looks between the two.
// The system hands a mutex to one owner at a time and gives it up when the
// owner dies (abandoned); its state is asked for without taking it. A mutex
// names no owner: the lock's holder is known by the ticket whose run says it
// holds it, else as one that the system does not name; a count that anyone
// may push only moves where tickets are numbered.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/board_lock.h"
#include "platform/platform.h"

namespace platform {
namespace {

// The machine's namespace, else the session's: where the global one cannot
// be used, this user's runs in this session still take turns.
constexpr const wchar_t* kNamespaces[] = {L"Global\\", L"Local\\"};
constexpr const wchar_t kBoard[] = L"Tessaroute.Board.";
// Numbers tried when their names are taken by someone who is not queueing.
constexpr int kTicketTries = 16;

struct Level {
  HANDLE lock = nullptr;
  HANDLE tickets = nullptr;
  HANDLE numbering = nullptr;
  HANDLE own = nullptr;  // our ticket's mutex while it is live
  HANDLE ownGone = nullptr;
  HANDLE ownTurn = nullptr;  // set from when we go for the lock with a ticket
  std::uint64_t number = 0;  // our ticket's, while it is live
  // The oldest ticket that may still be live ahead of ours, as last seen.
  std::uint64_t oldest = 0;
  // The front at the last look, where there was one.
  std::optional<std::uint64_t> lookedFront;
};

// A ticket of another run's that is looked at again and again (the front):
// its objects kept open, so that each look asks the system only of them.
struct Watched {
  bool open = false;
  int level = 0;
  std::uint64_t number = 0;
  HANDLE gone = nullptr;
  HANDLE mutex = nullptr;
  HANDLE turn = nullptr;  // opened once its run has made it
};
Watched gWatched;
const wchar_t* gSpace = nullptr;  // null: not chosen yet
bool gUsable = false;
Level gLevels[boardlock::kLevels];
boardlock::Run gRun;

std::wstring LevelName(int level) { return std::wstring(gSpace) + kBoard + std::to_wstring(level); }
std::wstring TicketName(int level, std::uint64_t ticket) {
  return LevelName(level) + L".Ticket." + std::to_wstring(ticket);
}
std::wstring GoneName(int level, std::uint64_t ticket) {
  return TicketName(level, ticket) + L".Gone";
}
std::wstring TurnName(int level, std::uint64_t ticket) {
  return TicketName(level, ticket) + L".Turn";
}

// Whether a mutex is owned, asked of the system without taking it
// (NtQueryMutant, in every NT system's ntdll); where that cannot be asked,
// by taking it at once and giving it back.
struct MutantState {
  LONG count;  // 1: free; 0 or less: owned
  BOOLEAN ownedByCaller;
  BOOLEAN abandoned;
};
using QueryMutant = LONG(WINAPI*)(HANDLE, int, MutantState*, ULONG, ULONG*);
QueryMutant TheQuery() {
  static const QueryMutant query = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryMutant") : nullptr;
    return reinterpret_cast<QueryMutant>(reinterpret_cast<void*>(found));
  }();
  return query;
}
// True when another owns it; false when it is free or was abandoned.
bool OwnedByAnother(HANDLE mutex) {
  if (QueryMutant query = TheQuery()) {
    MutantState state{};
    if (query(mutex, 0, &state, sizeof state, nullptr) >= 0) {
      return state.count <= 0 && !state.ownedByCaller;
    }
  }
  const DWORD got = WaitForSingleObject(mutex, 0);
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) ReleaseMutex(mutex);
  return got == WAIT_TIMEOUT;
}

// The objects' names are ASCII: a byte for each character.
std::string Ascii(const std::wstring& text) { return std::string(text.begin(), text.end()); }

boardlock::HolderId IdOf(int level, std::uint64_t ticket) {
  return (static_cast<boardlock::HolderId>(level + 1) << 40) | ticket;
}
// A holder of a level's lock whose run has not said so: one for each
// level, as even a run's own turn is unsaid for a moment after it takes
// the lock.
boardlock::HolderId UnnamedAt(int level) {
  return boardlock::kUnnamed - static_cast<boardlock::HolderId>(level);
}

std::string Fault(const std::wstring& name) {
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_HANDLE) return Ascii(name) + " is taken by an object of another kind";
  if (error == ERROR_ACCESS_DENIED) return Ascii(name) + " is not open to this user";
  return Ascii(name) + ": error " + std::to_string(error);
}

// The level's mutex and ticket count; *fault set where they cannot be had.
bool OpenLevel(int level, std::string* fault) {
  Level& l = gLevels[level];
  if (l.numbering != nullptr) return true;
  const std::wstring name = LevelName(level);
  if (l.lock == nullptr) l.lock = CreateMutexW(nullptr, FALSE, name.c_str());
  if (l.lock == nullptr) {
    *fault = Fault(name);
    return false;
  }
  const std::wstring count = name + L".Tickets";
  if (l.tickets == nullptr) l.tickets = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, count.c_str());
  if (l.tickets == nullptr) {
    *fault = Fault(count);
    return false;
  }
  const std::wstring numbering = name + L".Numbering";
  l.numbering = CreateMutexW(nullptr, FALSE, numbering.c_str());
  if (l.numbering == nullptr) {
    *fault = Fault(numbering);
    return false;
  }
  return true;
}

void Unwatch();

void CloseLevels() {
  Unwatch();
  for (Level& l : gLevels) {
    for (HANDLE h : {l.lock, l.tickets, l.numbering, l.own, l.ownGone, l.ownTurn}) {
      if (h != nullptr) CloseHandle(h);
    }
    l = Level{};
  }
}

// Chooses the first namespace, from `first` on, whose lock can be had, and
// says so once where it is not the machine's.
void OpenLock(std::size_t first, std::string faults) {
  gUsable = false;
  for (std::size_t i = first; i < std::size(kNamespaces) && !gUsable; ++i) {
    CloseLevels();
    gSpace = kNamespaces[i];
    std::string fault;
    gUsable = OpenLevel(0, &fault);
    if (!gUsable) faults += (faults.empty() ? "" : "; ") + fault;
  }
  if (!gUsable) {
    ShowNote("no board lock can be had (" + faults + "): this run takes turns with no other run");
  } else if (!faults.empty()) {
    ShowNote("the machine's board lock cannot be used (" + faults + "): runs of other " +
             "sessions do not take turns with this one; this session's runs take turns on " +
             Ascii(LevelName(0)));
  }
}

bool Usable() {
  if (gSpace == nullptr) OpenLock(0, {});
  return gUsable;
}

// A ticket is numbered and made live while the numbering is held: a run
// that looks back from its own finds every older ticket already live, or
// gone. A holder that keeps the numbering costs the wait the queue has left.
bool TakeNumbered(Level& l, int level, std::uint64_t* ticket) {
  for (int tries = 0; tries < kTicketTries; ++tries) {
    LONG before = 0;
    if (!ReleaseSemaphore(l.tickets, 1, &before)) return false;
    const auto number = static_cast<std::uint64_t>(before);
#if defined(TESSAROUTE_TEST_TICKET_GAP)
    // A test build only: the gap between numbering a ticket and making it
    // live, widened so that another run may fall in it.
    Sleep(TESSAROUTE_TEST_TICKET_GAP);
#endif
    // Both names new, or the number is another's: a squatter's, or a
    // ticket of one that came before it.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, TicketName(level, number).c_str());
    const bool mutexIsNew = mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    HANDLE gone =
        mutexIsNew ? CreateEventW(nullptr, TRUE, FALSE, GoneName(level, number).c_str()) : nullptr;
    if (gone != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) {
      l.own = mutex;
      l.ownGone = gone;
      l.number = number;
      l.oldest = number;
      l.lookedFront.reset();
      *ticket = number;
      return true;
    }
    if (mutex != nullptr) CloseHandle(mutex);
    if (gone != nullptr) CloseHandle(gone);
  }
  return false;
}

bool Take(int level, std::uint32_t ms, std::uint64_t* ticket) {
  std::string fault;
  if (!OpenLevel(level, &fault)) return false;
  Level& l = gLevels[level];
  const DWORD got = WaitForSingleObject(l.numbering, ms);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) return false;
  const bool taken = TakeNumbered(l, level, ticket);
  ReleaseMutex(l.numbering);
  return taken;
}

void Unwatch() {
  for (HANDLE h : {gWatched.gone, gWatched.mutex, gWatched.turn}) {
    if (h != nullptr) CloseHandle(h);
  }
  gWatched = Watched{};
}

// The objects of ticket N, kept open until another ticket is watched.
Watched& Watch(int level, std::uint64_t ticket) {
  if (gWatched.open && gWatched.level == level && gWatched.number == ticket) return gWatched;
  Unwatch();
  gWatched.open = true;
  gWatched.level = level;
  gWatched.number = ticket;
  gWatched.gone =
      OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, GoneName(level, ticket).c_str());
  gWatched.mutex =
      OpenMutexW(SYNCHRONIZE | MUTANT_QUERY_STATE, FALSE, TicketName(level, ticket).c_str());
  return gWatched;
}

// Whether ticket N is live: its run owns it and has not said it has gone.
// A ticket whose run died is marked gone here for those who look next.
bool Live(int level, std::uint64_t ticket) {
  const Watched& w = Watch(level, ticket);
  if (w.gone == nullptr || w.mutex == nullptr) return false;
  if (WaitForSingleObject(w.gone, 0) != WAIT_TIMEOUT) return false;
  if (OwnedByAnother(w.mutex)) return true;
  SetEvent(w.gone);
  return false;
}

bool GivenUp(std::span<const boardlock::HolderId> givenUp, boardlock::HolderId id) {
  return std::find(givenUp.begin(), givenUp.end(), id) != givenUp.end();
}

// Whether ticket N's run says that it holds the lock.
bool HoldsTheLock(int level, std::uint64_t ticket) {
  Watched& w = Watch(level, ticket);
  if (w.turn == nullptr) w.turn = OpenEventW(SYNCHRONIZE, FALSE, TurnName(level, ticket).c_str());
  return w.turn != nullptr && WaitForSingleObject(w.turn, 0) == WAIT_OBJECT_0;
}

// The oldest live ticket ahead of `ours` among those given up on, if any:
// a run that gave up on a holder finds it there on its later calls, behind
// tickets of its own that have gone since.
std::optional<std::uint64_t> OldestGivenUp(int level, std::uint64_t ours,
                                           std::span<const boardlock::HolderId> givenUp) {
  std::optional<std::uint64_t> oldest;
  for (const boardlock::HolderId id : givenUp) {
    if ((id >> 40) != static_cast<boardlock::HolderId>(level + 1)) continue;
    const std::uint64_t ticket = id & ((boardlock::HolderId{1} << 40) - 1);
    if (ticket < ours && (!oldest || ticket < *oldest) && Live(level, ticket)) oldest = ticket;
  }
  return oldest;
}

bool LookAt(int level, const std::uint64_t* ticket, std::span<const boardlock::HolderId> givenUp,
            boardlock::Look* look) {
  std::string fault;
  if (!OpenLevel(level, &fault)) return false;
  Level& l = gLevels[level];
  *look = {};
  look->held = OwnedByAnother(l.lock);

  const std::uint64_t ours = ticket != nullptr ? *ticket : 0;
  if (ticket != nullptr) {
    // The live tickets ahead lie in one run of numbers up to ours: found
    // back from ours on a first look, after that forward from the oldest
    // seen, as tickets only ever go from the front.
    if (l.oldest == ours) {
      while (l.oldest > 0 && Live(level, l.oldest - 1)) --l.oldest;
    } else {
      while (l.oldest < ours && !Live(level, l.oldest)) ++l.oldest;
    }
    for (std::uint64_t t = l.oldest; t < ours; ++t) {
      if (!GivenUp(givenUp, IdOf(level, t))) {
        if (t != l.oldest && !Live(level, t)) continue;
        look->front = true;
        look->frontTicket = t;
        look->frontHolder = IdOf(level, t);
        break;
      }
    }
  }
  const std::optional<std::uint64_t> front =
      look->front ? std::optional(look->frontTicket) : std::nullopt;
  const bool frontMoved = front != l.lookedFront;
  l.lookedFront = front;
  const bool givenUpHere = std::any_of(givenUp.begin(), givenUp.end(), [&](boardlock::HolderId id) {
    return (id >> 40) == static_cast<boardlock::HolderId>(level + 1);
  });
  if (look->held && front && frontMoved && !givenUpHere) {
    // A new front: its turn, as nothing is charged across a hand-over. Who
    // holds the lock is asked once the front stays, so that a hand-over
    // costs each waiting run few questions.
    look->holder = IdOf(level, *front);
  } else if (look->held) {
    // Whose turn it is: the oldest ticket ahead, given up on or not, whose
    // run says that it holds the lock.
    look->holder = UnnamedAt(level);
    const std::optional<std::uint64_t> givenUpAhead =
        OldestGivenUp(level, ticket != nullptr ? ours : ~std::uint64_t{0}, givenUp);
    for (const std::optional<std::uint64_t> candidate :
         {givenUpAhead,
          ticket != nullptr && l.oldest < ours ? std::optional(l.oldest) : std::nullopt}) {
      if (candidate && HoldsTheLock(level, *candidate)) {
        look->holder = IdOf(level, *candidate);
        break;
      }
    }
  }
  return true;
}

boardlock::Waited Wait(int level, const std::uint64_t* forTicket, std::uint32_t ms) {
  Level& l = gLevels[level];
  if (forTicket == nullptr) {
    // The turn is ours from now until the ticket goes: said before the lock
    // is taken, so that it is never held by a ticket that has not said so.
    if (l.own != nullptr && l.ownTurn == nullptr) {
      l.ownTurn = CreateEventW(nullptr, TRUE, TRUE, TurnName(level, l.number).c_str());
      if (l.ownTurn != nullptr) SetEvent(l.ownTurn);
    }
    const DWORD got = WaitForSingleObject(l.lock, ms);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return boardlock::Waited::kEntered;
    if (got == WAIT_TIMEOUT)
      return ms == 0 ? boardlock::Waited::kChanged : boardlock::Waited::kTimedOut;
    return boardlock::Waited::kFailed;
  }
  // The ticket's going, or its run's death: whichever comes first. Every
  // run that waits is woken by the one, the first of them by the other,
  // which then tells the rest.
  const Watched& w = Watch(level, *forTicket);
  if (w.gone == nullptr || w.mutex == nullptr) return boardlock::Waited::kChanged;
  const HANDLE both[] = {w.gone, w.mutex};
  const DWORD got = WaitForMultipleObjects(2, both, FALSE, ms);
  if (got == WAIT_TIMEOUT) return boardlock::Waited::kTimedOut;
  if (got == WAIT_FAILED) return boardlock::Waited::kFailed;
  if (got != WAIT_OBJECT_0) {
    SetEvent(w.gone);
    ReleaseMutex(w.mutex);
  }
  // The front gone: the next look need not ask of it again.
  if (l.oldest == *forTicket) ++l.oldest;
  return boardlock::Waited::kChanged;
}

void Leave(int level, std::uint64_t /*ticket*/) {
  Level& l = gLevels[level];
  if (l.own == nullptr) return;
  // Said first: those who look before the mutex is free know all the same.
  if (l.ownTurn != nullptr) {
    ResetEvent(l.ownTurn);
    CloseHandle(l.ownTurn);
    l.ownTurn = nullptr;
  }
  SetEvent(l.ownGone);
  ReleaseMutex(l.own);
  CloseHandle(l.own);
  CloseHandle(l.ownGone);
  l.own = nullptr;
  l.ownGone = nullptr;
}

void Release(int level) { ReleaseMutex(gLevels[level].lock); }

constexpr boardlock::Primitives kPrimitives = {Take, LookAt, Wait, Leave, Release};

}  // namespace

bool BoardLockEnter(std::uint32_t waitMs) {
  if (!Usable()) return false;
  switch (boardlock::Enter(kPrimitives, gRun, waitMs)) {
    case boardlock::Entered::kLock: return true;
    case boardlock::Entered::kWithout: return false;
    case boardlock::Entered::kFailed: break;
  }
  // A level's names taken, or the system refusing them: the session's
  // names for the rest of the run.
  if (gSpace != kNamespaces[0]) return false;
  std::string fault = "a name of " + Ascii(LevelName(0)) + " cannot be had";
  OpenLock(1, fault);
  return gUsable && boardlock::Enter(kPrimitives, gRun, waitMs) == boardlock::Entered::kLock;
}

void BoardLockLeave() { boardlock::Exit(kPrimitives, gRun); }

}  // namespace platform
