#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "sim/system.h"

namespace sim {
namespace {

// The paths the simulator is given are plain ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

FileId Id(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileId>(handle);
}

HANDLE Handle(FileId file) { return reinterpret_cast<HANDLE>(file); }

// How long a line waits for another process's append, in time rather than
// tries, as a loaded machine makes each try slower.
constexpr ULONGLONG kMomentMs = 200;

// Whether the last line found the lock still kept after a moment (by one
// stopped while it appends): the next one tries once, so that such a process
// costs this one a moment in all, not one a line, until it lets go.
bool gLockKept = false;

bool LockWhole(HANDLE file, OVERLAPPED* whole) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   whole)) {
      return true;
    }
    if (gLockKept || GetTickCount64() - start >= kMomentMs) return false;
    Sleep(1);
  }
}

}  // namespace

FileId OpenAppend(const std::string& path) {
  // Append access (without the right to write elsewhere) puts every write at
  // the end; reading is what LockFileEx asks for.
  return Id(CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

void AppendLine(FileId file, std::string_view line) {
  // Finding the end and writing there is not one step for every system (not
  // under Wine): other processes' appends wait on a lock of the whole file,
  // for a moment at most.
  OVERLAPPED whole{};
  const bool locked = LockWhole(Handle(file), &whole);
  gLockKept = !locked;
  DWORD written = 0;
  WriteFile(Handle(file), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  if (locked) UnlockFileEx(Handle(file), 0, MAXDWORD, MAXDWORD, &whole);
}

void CloseFile(FileId file) { ::CloseHandle(Handle(file)); }

FileId HoldExclusively(const std::string& path) {
  // No sharing: another process's open fails until this handle is closed.
  return Id(CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

bool LoadByName(const std::string& name) { return LoadLibraryW(Wide(name).c_str()) != nullptr; }

void SignalAfter(std::uint32_t /*milliseconds*/) {}

}  // namespace sim
