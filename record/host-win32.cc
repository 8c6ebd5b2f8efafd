// Windows: the real SiUSBXp.dll by absolute path only: TESSAROUTE_LIBRARY,
// else the parent of the recorder's folder (the program's usual folder),
// else the system folder; never the working folder or PATH, never itself.
// Files are used only if they are files on a disk (not a pipe or a device).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/load/loader-win32.h"
#include "platform/load/siusbxp.h"
#include "record/append-win32.h"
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

using platform::win32::ErrorText;
using platform::win32::FolderOf;
using platform::win32::ModulePath;
using platform::win32::OpenOnDisk;
using platform::win32::SystemFolder;
using platform::win32::Utf8FromWide;
using platform::win32::WideFromUtf8;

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
    *why = Utf8FromWide(path) +
           (error == 0 ? " is not a regular file" : ": " + ErrorText(error, siusbxp::kFileName));
    return nullptr;
  }
  const bool recorder = IsRecorder(reinterpret_cast<FileId>(candidate));
  CloseHandle(candidate);
  if (recorder) {
    *why = Utf8FromWide(path) + " is a recorder";
    return nullptr;
  }
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    error = GetLastError();
    *why = Utf8FromWide(path) + ": " + platform::win32::WhyNotLoadedFrom(error, path);
    return nullptr;
  }
  if (library == OwnModule()) {
    FreeLibrary(library);
    *why = Utf8FromWide(path) + " is the recorder itself";
    return nullptr;
  }
  return library;
}

}  // namespace

std::string Variable(const char* name) {
  const std::wstring wide = WideFromUtf8(name);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(n < size ? n : 0);
  return Utf8FromWide(value);
}

FileId OpenRecordingFile(const std::string& path, std::string* why) {
  // Append access alone puts every write at the end. A folder is not even
  // opened.
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *why = "not a regular file";
    return kNoFile;
  }
  DWORD error = 0;
  // Reading is what LockFileEx asks for (AppendLine).
  HANDLE file = OpenOnDisk(wide, FILE_APPEND_DATA | GENERIC_READ, OPEN_ALWAYS, &error);
  if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<FileId>(file);
  *why = error == 0 ? "not a regular file" : ErrorText(error, siusbxp::kFileName);
  return kNoFile;
}

bool AppendLine(FileId file, std::string_view line, std::string* why) {
  // A run that keeps the recording's lock past a moment ends this run's
  // recording, with a note.
  unsigned long error = 0;
  if (win32::AppendWholeLine(file, line, false, &error)) return true;
  *why = error == 0 ? "it is locked by another process" : ErrorText(error, siusbxp::kFileName);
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
void* LoadRealLibrary(const std::string& explicitPath, std::string* where, FileId /*recording*/,
                      std::string_view /*crashLine*/) {
  if (!explicitPath.empty()) {
    const std::wstring path = WideFromUtf8(explicitPath);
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
  std::string why;  // the first folder's, as the program tells it
  for (const std::wstring& folder : {programFolder, SystemFolder()}) {
    if (folder.empty()) continue;
    const std::wstring path = folder + L"\\" + WideFromUtf8(siusbxp::kFileName);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      // A loop of symbolic links is no file to the loader, but what a user
      // must hear of.
      if (why.empty()) why = platform::win32::LoopAt(path);
      continue;
    }
    std::string error;
    if (HMODULE library = LoadAt(path, &error)) {
      *where = Utf8FromWide(path);
      return library;
    }
    if (why.empty()) why = error;
  }
  *where = !why.empty() ? why
                        : std::string("no ") + siusbxp::kFileName + " in " +
                              Utf8FromWide(programFolder) + " or " + Utf8FromWide(SystemFolder());
  return nullptr;
}

void* FindRealOperation(void* library, const siusbxp::Operation& operation, std::string* why) {
  const auto module = static_cast<HMODULE>(library);
  return reinterpret_cast<void*>(
      platform::win32::FindByOrdinal(module, Utf8FromWide(ModulePath(module)), operation, why));
}

void FreeRealLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string CommandLine() { return "command=" + Quoted(Utf8FromWide(GetCommandLineW())); }

std::string SystemName() {
#if defined(_WIN64)
  return "windows-x86_64";
#else
  return "windows-i686";
#endif
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace record
