// Win32: the board lock, a queue of named mutexes that every run on the
// machine shares. A run's ticket is the next count of a named semaphore
// (ReleaseSemaphore hands out the count before it), and the ticket is live
// while its run owns the mutex named after it: a hand-over is the system's
// hand-over of that mutex (abandoned when its owner died), never an event
// that any process can set.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/board_queue.h"
#include "platform/platform.h"

namespace platform {
namespace {

// The machine's namespace, else the session's: where the global one cannot
// be used, this user's runs in this session still take turns.
constexpr const wchar_t* kNamespaces[] = {L"Global\\", L"Local\\"};
constexpr const wchar_t kTickets[] = L"Tessaroute.BoardTickets";
constexpr const wchar_t kTicket[] = L"Tessaroute.BoardTicket.";
// Tickets tried when their names are taken by someone who is not queueing.
constexpr int kTicketTries = 16;
// A ticket's mutex is named after its place in a ring, which every look
// scans whole: a count that anyone may push on by any amount changes whose
// turn comes first, never whether two runs see each other. A run more than
// half the ring behind ours is ahead of it.
constexpr std::uint64_t kRing = 2 * queue::kMaxAhead;
struct Lock {
  HANDLE tickets;  // null: none can be had
  const wchar_t* space;
};
std::optional<Lock> gLock;
queue::Holders gHolders{};
std::uint64_t gTicket = 0;
HANDLE gOwn = nullptr;  // the mutex of our ticket while we hold it

// The mutexes of the live tickets ahead, open while we wait for them.
struct Open {
  std::uint64_t ticket;
  HANDLE mutex;
};
std::array<Open, queue::kMaxAhead> gAhead{};
std::size_t gAheadCount = 0;

std::wstring TicketName(const wchar_t* space, std::uint64_t ticket) {
  return std::wstring(space) + kTicket + std::to_wstring(ticket % kRing);
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string Fault(const wchar_t* space) {
  const DWORD error = GetLastError();
  const std::string name = Narrow(std::wstring(space) + kTickets);
  if (error == ERROR_INVALID_HANDLE) return name + " is taken by an object of another kind";
  if (error == ERROR_ACCESS_DENIED) return name + " is not open to this user";
  return name + ": error " + std::to_string(error);
}

// Opens the lock in the first namespace, from `first` on, that can be had,
// and says so once where it is not the machine's.
void OpenLock(std::size_t first, std::string faults) {
  gLock = Lock{nullptr, kNamespaces[0]};
  for (std::size_t i = first; i < std::size(kNamespaces); ++i) {
    const std::wstring name = std::wstring(kNamespaces[i]) + kTickets;
    if (HANDLE tickets = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, name.c_str())) {
      gLock = Lock{tickets, kNamespaces[i]};
      break;
    }
    faults += (faults.empty() ? "" : "; ") + Fault(kNamespaces[i]);
  }
  if (gLock->tickets == nullptr) {
    ShowNote("no board lock can be had (" + faults + "): this run takes turns with no other run");
  } else if (!faults.empty()) {
    ShowNote("the machine's board lock cannot be used (" + faults + "): runs of other " +
             "sessions do not take turns with this one; this session's runs take turns on " +
             Narrow(std::wstring(gLock->space) + kTickets));
  }
}

const Lock& TheLock() {
  if (!gLock) OpenLock(0, {});
  return *gLock;
}

void CloseAhead() {
  for (const Open& open : std::span(gAhead).first(gAheadCount)) CloseHandle(open.mutex);
  gAheadCount = 0;
}

bool Take(std::uint32_t /*waitMs*/, std::uint64_t* ticket) {
  for (int tries = 0; tries < kTicketTries; ++tries) {
    LONG before = 0;
    if (!ReleaseSemaphore(gLock->tickets, 1, &before)) return false;
    const auto next = static_cast<std::uint64_t>(before);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, TicketName(gLock->space, next).c_str());
    if (mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) {
      gOwn = mutex;
      *ticket = next;
      return true;
    }
    if (mutex != nullptr) CloseHandle(mutex);
  }
  return false;
}

// Whether a ticket's mutex is owned by its run; an open handle to it is
// kept in gAhead then.
bool Live(std::uint64_t ticket) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, TicketName(gLock->space, ticket).c_str());
  if (mutex == nullptr) return false;
  if (WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT && gAheadCount < gAhead.size()) {
    gAhead[gAheadCount++] = {ticket, mutex};
    return true;
  }
  // Free, or abandoned by a run that died: the ticket is gone.
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return false;
}

std::size_t Ahead(std::uint64_t ticket, std::span<queue::Waiter, queue::kMaxAhead> ahead) {
  CloseAhead();
  // Farthest behind first, so oldest first.
  for (std::uint64_t back = kRing / 2; back > 0 && gAheadCount < gAhead.size(); --back) {
    // Half the ring away is ahead from one side only: the lower place's.
    if (back == kRing / 2 && (ticket % kRing) < kRing / 2) continue;
    Live(ticket - back);
  }
  for (std::size_t i = 0; i < gAheadCount; ++i) {
    const std::uint64_t t = gAhead[i].ticket;
    ahead[i] = {t, t};
  }
  return gAheadCount;
}

void Wait(const queue::Waiter& /*front*/, const queue::Waiter& nearest, std::uint32_t ms) {
  const auto open = std::find_if(gAhead.begin(), gAhead.begin() + gAheadCount,
                                 [&](const Open& o) { return o.ticket == nearest.ticket; });
  if (open == gAhead.begin() + gAheadCount) return;
  const DWORD got = WaitForSingleObject(open->mutex, ms);
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) ReleaseMutex(open->mutex);
}

void Leave(std::uint64_t /*ticket*/) {
  CloseAhead();
  if (gOwn == nullptr) return;
  ReleaseMutex(gOwn);
  CloseHandle(gOwn);
  gOwn = nullptr;
}

constexpr queue::Primitives kPrimitives = {Take, Ahead, Wait, Leave};

}  // namespace

bool BoardLockEnter(std::uint32_t waitMs) {
  if (TheLock().tickets == nullptr) return false;
  bool entered = queue::Enter(kPrimitives, gHolders, waitMs, &gTicket);
  if (!entered && gLock->space == kNamespaces[0]) {
    // No ticket to be had in the machine's namespace (its names are taken):
    // the session's for the rest of the run.
    CloseHandle(gLock->tickets);
    OpenLock(1, "no ticket in " + Narrow(std::wstring(kNamespaces[0]) + kTickets));
    entered = gLock->tickets != nullptr && queue::Enter(kPrimitives, gHolders, waitMs, &gTicket);
  }
  CloseAhead();
  return entered;
}

void BoardLockLeave() { Leave(gTicket); }

}  // namespace platform
