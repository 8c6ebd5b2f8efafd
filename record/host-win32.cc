// Windows: the real SiUSBXp.dll by absolute path only: TESSAROUTE_LIBRARY,
// else the parent of the recorder's folder (the program's usual folder),
// else the system folder; never the working folder or PATH, never itself.
// Files are used only if they are files on a disk (not a pipe or a device).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/bridge.h"
#include "platform/siusbxp.h"
#include "record/host.h"
#include "record/line.h"
#include "record/recorder.h"

// DllMain runs under the loader's lock, where loading a library, reading a
// file or patching the export table may deadlock or crash: it does none of
// them.
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(self);
  } else if (reason == DLL_PROCESS_DETACH) {
    // Unloaded before the process has its exit status: the last line is
    // appended to a file already open.
    record::Finish(-1);
  }
  return TRUE;
}

namespace record {
namespace {

std::wstring Wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) { return platform::bridge::Utf8FromWide(wide); }

std::string ErrorText(DWORD error) { return platform::bridge::ErrorText(error, "SiUSBXp.dll"); }

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return path.substr(0, n);
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::wstring SystemFolder() {
  wchar_t path[MAX_PATH];
  const UINT n = GetSystemDirectoryW(path, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(path, n);
}

HMODULE OwnModule() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&OwnModule), &self);
  return self;
}

bool Absolute(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool share = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  return drive || share;
}

// Opens `path` if it is a file on a disk; INVALID_HANDLE_VALUE otherwise,
// and *error: the system's error, or 0 for what is no file on a disk (a
// device, a pipe), which is let go of unread and unwritten.
HANDLE OpenOnDisk(const std::wstring& path, DWORD access, DWORD disposition, DWORD* error) {
  HANDLE file =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  *error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) == FILE_TYPE_DISK) return file;
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

// Whether `path` is the file the recorder was loaded from, told by the
// file's identity (volume and index), whatever the name.
bool IsOwnFile(const std::wstring& path) {
  const auto identity = [](const std::wstring& of, BY_HANDLE_FILE_INFORMATION* info) {
    DWORD error = 0;
    HANDLE file = OpenOnDisk(of, FILE_READ_ATTRIBUTES, OPEN_EXISTING, &error);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION own{};
  BY_HANDLE_FILE_INFORMATION other{};
  return identity(ModulePath(OwnModule()), &own) && identity(path, &other) &&
         own.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         own.nFileIndexHigh == other.nFileIndexHigh && own.nFileIndexLow == other.nFileIndexLow;
}

// Loads one absolute path; the library's own imports are then looked for in
// its folder. nullptr, and *why, when it is no file on a disk, is a
// recorder, or cannot be loaded.
HMODULE LoadAt(const std::wstring& path, std::string* why) {
  DWORD error = 0;
  HANDLE candidate = OpenOnDisk(path, GENERIC_READ, OPEN_EXISTING, &error);
  if (candidate == INVALID_HANDLE_VALUE) {
    *why = Utf8(path) + (error == 0 ? " is not a regular file" : ": " + ErrorText(error));
    return nullptr;
  }
  const bool recorder = IsRecorder(reinterpret_cast<FileId>(candidate));
  CloseHandle(candidate);
  if (recorder) {
    *why = Utf8(path) + " is a recorder";
    return nullptr;
  }
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    error = GetLastError();
    *why = Utf8(path) + ": " + ErrorText(error);
    if (error == ERROR_BAD_EXE_FORMAT) *why += platform::bridge::BadFormatHint(path);
    if (error == ERROR_MOD_NOT_FOUND) *why += " (a DLL that SiUSBXp.dll needs is missing)";
    return nullptr;
  }
  if (library == OwnModule()) {
    FreeLibrary(library);
    *why = Utf8(path) + " is the recorder itself";
    return nullptr;
  }
  return library;
}

}  // namespace

std::string Variable(const char* name) {
  const std::wstring wide = Wide(name);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(n < size ? n : 0);
  return Utf8(value);
}

FileId OpenTraceFile(const std::string& path, std::string* why) {
  // Append access alone puts every write at the end. A folder is not even
  // opened.
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *why = "not a regular file";
    return kNoFile;
  }
  DWORD error = 0;
  HANDLE file = OpenOnDisk(wide, FILE_APPEND_DATA, OPEN_ALWAYS, &error);
  if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<FileId>(file);
  *why = error == 0 ? "not a regular file" : ErrorText(error);
  return kNoFile;
}

bool AppendLine(FileId file, std::string_view line, std::string* why) {
  DWORD written = 0;
  if (WriteFile(reinterpret_cast<HANDLE>(file), line.data(), static_cast<DWORD>(line.size()),
                &written, nullptr) != 0 &&
      written == line.size()) {
    return true;
  }
  *why = ErrorText(GetLastError());
  return false;
}

std::size_t ReadPiece(FileId file, std::span<char> into) {
  DWORD got = 0;
  if (ReadFile(reinterpret_cast<HANDLE>(file), into.data(), static_cast<DWORD>(into.size()), &got,
               nullptr) == 0) {
    return 0;
  }
  return got;
}

// Windows refuses a damaged DLL rather than crash on it: nothing to guard.
void* LoadRealLibrary(const std::string& explicitPath, std::string* where, FileId /*trace*/,
                      std::string_view /*crashLine*/) {
  if (!explicitPath.empty()) {
    const std::wstring path = Wide(explicitPath);
    if (!Absolute(path)) {
      *where = "TESSAROUTE_LIBRARY is not an absolute path: " + explicitPath;
      return nullptr;
    }
    if (IsOwnFile(path)) {
      *where = "TESSAROUTE_LIBRARY names the recorder itself: " + explicitPath;
      return nullptr;
    }
    HMODULE library = LoadAt(path, where);
    if (library != nullptr) *where = explicitPath;
    return library;
  }
  const std::wstring programFolder = FolderOf(FolderOf(ModulePath(OwnModule())));
  std::string why;
  for (const std::wstring& folder : {programFolder, SystemFolder()}) {
    if (folder.empty()) continue;
    const std::wstring path = folder + L"\\" + Wide(siusbxp::kFileName);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (HMODULE library = LoadAt(path, &why)) {
      *where = Utf8(path);
      return library;
    }
  }
  *where = !why.empty()
               ? why
               : "no SiUSBXp.dll in " + Utf8(programFolder) + " or " + Utf8(SystemFolder());
  return nullptr;
}

void* FindRealOperation(void* library, const siusbxp::Operation& operation, std::string* why) {
  const FARPROC found =
      GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(operation.ordinal));
  if (found == nullptr) {
    const DWORD error = GetLastError();
    *why = Utf8(ModulePath(static_cast<HMODULE>(library))) + " has no operation at ordinal " +
           std::to_string(operation.ordinal) + " (" + operation.name + "): " + ErrorText(error);
  }
  return reinterpret_cast<void*>(found);
}

void FreeRealLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string CommandLine() { return "command=" + Quoted(Utf8(GetCommandLineW())); }

std::string SystemName() {
#if defined(_WIN64)
  return "windows-x86_64";
#else
  return "windows-i686";
#endif
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace record
