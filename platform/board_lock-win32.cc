// Win32: the board lock, a named mutex shared by every run on the machine.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace platform {
namespace {

// The board lock's names, and those of the event that says a run has taken
// it: the machine's namespace, else the session's.
struct BoardLockNames {
  const wchar_t* mutex;
  const wchar_t* turn;
};
constexpr BoardLockNames kBoardLockNames[] = {
    {L"Global\\Tessaroute.BoardLock", L"Global\\Tessaroute.BoardTurn"},
    {L"Local\\Tessaroute.BoardLock", L"Local\\Tessaroute.BoardTurn"},
};

// Made on first use; null where it cannot be had. The system closes them
// when the run ends.
struct BoardLock {
  HANDLE mutex;
  HANDLE turn;  // may be null: waits are then for the bound alone
};
std::optional<BoardLock> gBoardLock;

const BoardLock& TheBoardLock() {
  if (!gBoardLock) {
    gBoardLock = BoardLock{nullptr, nullptr};
    for (const BoardLockNames& names : kBoardLockNames) {
      if (HANDLE mutex = CreateMutexW(nullptr, FALSE, names.mutex); mutex != nullptr) {
        gBoardLock = BoardLock{mutex, CreateEventW(nullptr, TRUE, FALSE, names.turn)};
        break;
      }
    }
  }
  return *gBoardLock;
}

}  // namespace

bool BoardLockEnter(std::uint32_t waitMs) {
  const BoardLock& lock = TheBoardLock();
  if (lock.mutex == nullptr) return false;
  // The bound is for one holder: a run that takes the lock pulses the turn
  // event, and a wait that sees it starts again. A holder that died leaves
  // the mutex abandoned: it is ours then.
  const HANDLE objects[] = {lock.mutex, lock.turn};
  const DWORD count = lock.turn != nullptr ? 2 : 1;
  for (;;) {
    const DWORD got = WaitForMultipleObjects(count, objects, FALSE, waitMs);
    if (got == WAIT_OBJECT_0 + 1) continue;
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED_0) return false;
    if (lock.turn != nullptr) PulseEvent(lock.turn);
    return true;
  }
}

void BoardLockLeave() { ReleaseMutex(gBoardLock->mutex); }

}  // namespace platform
