#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "record/append-win32.h"
#include "sim/system.h"

namespace sim {
namespace {

// The paths the simulator is given are plain ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

FileId Id(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileId>(handle);
}

HANDLE Handle(FileId file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

FileId OpenAppend(const std::string& path) {
  // Append access (without the right to write elsewhere) puts every write at
  // the end; reading is what LockFileEx asks for.
  return Id(CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

void AppendLine(FileId file, std::string_view line) {
  // A process that keeps the trace's lock past a moment does not cost the
  // trace the line.
  unsigned long error = 0;
  record::win32::AppendWholeLine(file, line, true, &error);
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
