// Win32: SiUSBXp.dll by ordinal from safe folders only, standard output with
// a buffer, modal warning boxes where a user can see them (USER32 loaded on
// the first warning), Sleep, GetTickCount and a critical section. The board
// lock is in board_lock-win32.cc.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/error_line.h"
#include "platform/load/bridge.h"
#include "platform/load/loader-win32.h"
#include "platform/load/search_flags-win32.h"
#include "platform/load/siusbxp.h"
#include "platform/platform.h"

// Older SDK headers lack the safe-search flags of LoadLibraryExW.
#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace platform {

using win32::ErrorText;
using win32::SystemFolder;
using win32::Utf8FromWide;
using win32::WideFromUtf8;

namespace {

// Big enough for the usage text and the EDID dump to leave in one write.
constexpr std::size_t kOutputBuffer = 4096;

CRITICAL_SECTION gLock;

using MessageBoxWFn = int(WINAPI*)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
using GetProcessWindowStationFn = HWINSTA(WINAPI*)();
using GetUserObjectInformationWFn = BOOL(WINAPI*)(HANDLE object, int index, PVOID info, DWORD size,
                                                  LPDWORD needed);
std::optional<MessageBoxWFn> gMessageBox;

// The folder of the running program, or empty when it cannot be told.
std::wstring ProgramFolder() { return win32::FolderOf(win32::ModulePath(nullptr)); }

// Loads a DLL from the system folder, and first from the program's own folder
// when asked, never from the current directory or PATH.
HMODULE LoadFromSafeFolders(const std::wstring& file, bool programFolderFirst) {
  const DWORD search =
      LOAD_LIBRARY_SEARCH_SYSTEM32 | (programFolderFirst ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR : 0);
  if (HMODULE module = win32::LoadWithSearchFlags(file, search); module != nullptr) return module;
  // Vista, and 7 without its 2011 loader update, refuse the flags: the same
  // folders then, in the same order, by full path.
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  // The error that says why is the first one that is not "not found": a DLL
  // of the other bitness beside the program is not explained by the system
  // folder's lacking one.
  DWORD error = ERROR_MOD_NOT_FOUND;
  for (const std::wstring& folder :
       {programFolderFirst ? ProgramFolder() : std::wstring(), SystemFolder()}) {
    if (folder.empty()) continue;
    const std::wstring path = folder + L"\\" + file;
    if (HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
      return module;
    }
    if (error == ERROR_MOD_NOT_FOUND) error = GetLastError();
  }
  SetLastError(error);
  return nullptr;
}

// The system folder the loader searches for this program: SysWOW64 for a
// 32-bit program on 64-bit Windows, where System32 holds the 64-bit DLLs.
std::wstring ProgramSystemFolder() {
  BOOL wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
    const UINT size = GetSystemWow64DirectoryW(nullptr, 0);
    std::wstring path(size, L'\0');
    const UINT n = size == 0 ? 0 : GetSystemWow64DirectoryW(path.data(), size);
    if (n != 0 && n < size) return path.substr(0, n);
  }
  return SystemFolder();
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The system's words for a failed load, and a plain hint for the causes a
// user meets most: a DLL of the other bitness or a damaged one, one whose
// own DLLs are missing, and one in neither folder.
std::string WhyNotLoaded(DWORD error) {
  const std::wstring file = WideFromUtf8(siusbxp::kFileName);
  const std::wstring besideProgram = ProgramFolder() + L"\\" + file;
  const std::wstring inSystem = ProgramSystemFolder() + L"\\" + file;
  // The loader stops at the first one it finds.
  const std::wstring found = FileExists(besideProgram) ? besideProgram : inSystem;
  if (error == ERROR_MOD_NOT_FOUND && !FileExists(found)) {
    for (const std::wstring& path : {besideProgram, inSystem}) {
      if (const std::string loop = win32::LoopAt(path); !loop.empty()) {
        return ErrorText(error, siusbxp::kFileName) + " (" + loop + ")";
      }
    }
    return ErrorText(error, siusbxp::kFileName) + " (not in the program's folder " +
           Utf8FromWide(ProgramFolder()) + " nor in the system folder " +
           Utf8FromWide(ProgramSystemFolder()) + ")";
  }
  return win32::WhyNotLoadedFrom(error, found);
}

template <typename Function>
Function FunctionOf(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Whether the process's window station is one a user sees. A service, a
// task run whether or not anyone is logged on, or a remote shell runs in one
// nobody sees: a box there waits for ever for a click that cannot come.
// When the station cannot be asked, no box either.
bool WindowStationIsVisible(HMODULE user32) {
  const auto station = FunctionOf<GetProcessWindowStationFn>(user32, "GetProcessWindowStation");
  const auto information =
      FunctionOf<GetUserObjectInformationWFn>(user32, "GetUserObjectInformationW");
  if (station == nullptr || information == nullptr) return false;
  const HWINSTA handle = station();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  return handle != nullptr && information(handle, UOI_FLAGS, &flags, sizeof flags, &needed) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

// MessageBoxW from USER32 where a user can see the box, else null; USER32
// is loaded when the first warning is shown: most runs show none, and
// loading it costs every run its start-up time.
MessageBoxWFn MessageBoxFunction() {
  if (!gMessageBox) {
    HMODULE user32 = LoadFromSafeFolders(L"user32.dll", false);
    gMessageBox = user32 != nullptr && WindowStationIsVisible(user32)
                      ? FunctionOf<MessageBoxWFn>(user32, "MessageBoxW")
                      : nullptr;
  }
  return *gMessageBox;
}

}  // namespace

namespace bridge {

void* OpenLibrary(std::string* why) {
  // What the library loads by name itself must not come from the current
  // folder either, whichever loader: a folder set here takes its place in
  // the search. The program's own is searched first anyway (an empty one
  // does as much on Windows, but Wine keeps the current folder then).
  SetDllDirectoryW(ProgramFolder().c_str());
  HMODULE library = LoadFromSafeFolders(WideFromUtf8(siusbxp::kFileName), true);
  if (library == nullptr) {
    *why = WhyNotLoaded(GetLastError());
  } else if (!StartFront(library, why)) {
    FreeLibrary(library);
    return nullptr;
  }
  return library;
}

AnyFunction FindOperation(void* library, const siusbxp::Operation& operation, std::string* why) {
  return reinterpret_cast<AnyFunction>(
      win32::FindByOrdinal(static_cast<HMODULE>(library), siusbxp::kFileName, operation, why));
}

AnyFunction FindNamed(void* library, const char* name) {
  return reinterpret_cast<AnyFunction>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace bridge

void PrepareStandardStreams() {
  // On a console the C library writes standard output unbuffered, a system
  // call per character; what is printed leaves in one write instead, at the
  // end or before a warning. Broken output already makes the writes fail.
  std::setvbuf(stdout, nullptr, _IOFBF, kOutputBuffer);
}

bool OutputSharesErrorFile() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (out == nullptr || err == nullptr || out == INVALID_HANDLE_VALUE ||
      err == INVALID_HANDLE_VALUE) {
    return false;
  }
  if (out == err) return true;
  // One console: both are written to it.
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) && GetConsoleMode(err, &mode)) return true;
  // A file or a pipe (2>&1 hands the same one twice): its volume and its
  // identity. Wine hands out inherited descriptors without the access that
  // GetFileInformationByHandle needs, and Windows 7 knows no FileIdInfo.
  FILE_ID_INFO outId{};
  FILE_ID_INFO errId{};
  if (GetFileInformationByHandleEx(out, FileIdInfo, &outId, sizeof outId) &&
      GetFileInformationByHandleEx(err, FileIdInfo, &errId, sizeof errId)) {
    return outId.VolumeSerialNumber == errId.VolumeSerialNumber &&
           std::memcmp(&outId.FileId, &errId.FileId, sizeof outId.FileId) == 0;
  }
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  return GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(err, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

void ShowWarningBox(std::string_view text, std::string_view detail) {
  std::string boxed(text);
  if (!detail.empty()) boxed.append("\n\n").append(detail);
  const MessageBoxWFn box = MessageBoxFunction();
  if (box == nullptr ||
      box(nullptr, WideFromUtf8(boxed).c_str(), L" ", MB_OK | MB_ICONWARNING) != IDOK) {
    // No box a user can see: the text must still reach the user, on
    // standard error as on POSIX.
    WriteShownLine(text);
  }
  if (!detail.empty()) ShowNote(detail);
}

// Every package has it at its top, beside README.txt.
std::string_view ManualName() { return "tessaroute.txt, beside README.txt"; }

void SleepMs(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint32_t TickMs() { return GetTickCount(); }

void LibraryLockCreate() { InitializeCriticalSection(&gLock); }
void LibraryLockEnter() { EnterCriticalSection(&gLock); }
void LibraryLockLeave() { LeaveCriticalSection(&gLock); }
void LibraryLockDelete() { DeleteCriticalSection(&gLock); }

}  // namespace platform
