#define WIN32_LEAN_AND_MEAN
#include "record/append-win32.h"

#include <windows.h>

namespace record::win32 {
namespace {

constexpr ULONGLONG kMomentMs = 200;

// Whether the last line found the lock still kept after a moment.
bool gLockKept = false;

enum class Lock { kTaken, kNone, kHeld };

Lock LockWhole(HANDLE file, OVERLAPPED* whole) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   whole)) {
      return Lock::kTaken;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return Lock::kNone;
    if (gLockKept || GetTickCount64() - start >= kMomentMs) return Lock::kHeld;
    Sleep(1);
  }
}

}  // namespace

bool AppendWholeLine(std::intptr_t file, std::string_view line, bool evenIfHeld,
                     unsigned long* error) {
  const auto handle = reinterpret_cast<HANDLE>(file);
  OVERLAPPED whole{};
  const Lock lock = LockWhole(handle, &whole);
  gLockKept = lock == Lock::kHeld;
  if (lock == Lock::kHeld && !evenIfHeld) {
    *error = 0;
    return false;
  }
  DWORD written = 0;
  const bool wrote =
      WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != 0 &&
      written == line.size();
  *error = wrote ? 0 : GetLastError();
  if (lock == Lock::kTaken) UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
  return wrote && lock != Lock::kHeld;
}

}  // namespace record::win32
