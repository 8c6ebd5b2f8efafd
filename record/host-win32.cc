// Windows: the real SiUSBXp.dll by absolute path only: TESSAROUTE_LIBRARY,
// else the parent of the recorder's folder (the program's usual folder),
// else the system folder; never the working folder or PATH, never itself.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "record/host.h"
#include "record/line.h"

namespace record {
namespace {

constexpr wchar_t kLibraryName[] = L"SiUSBXp.dll";

std::wstring Wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

// "error N: what the system says"
std::string ErrorText(DWORD error) {
  wchar_t* message = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = n != 0 ? std::wstring(message, n) : L"";
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return "error " + std::to_string(error) + (text.empty() ? "" : ": " + Utf8(text));
}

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

// Loads one absolute path; the library's own imports are then looked for in
// its folder. nullptr, and *why, when it cannot be, or when it is the recorder.
HMODULE LoadAt(const std::wstring& path, std::string* why) {
  if (IsRecorderFile(path)) {
    *why = Utf8(path) + " is a recorder";
    return nullptr;
  }
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    *why = Utf8(path) + ": " + ErrorText(GetLastError());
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
  // Append access alone puts every write at the end.
  HANDLE file =
      CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = ErrorText(GetLastError());
    return kNoFile;
  }
  return reinterpret_cast<FileId>(file);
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

void* LoadRealLibrary(const std::string& explicitPath, std::string* where) {
  if (!explicitPath.empty()) {
    const std::wstring path = Wide(explicitPath);
    if (!Absolute(path)) {
      *where = "TESSAROUTE_LIBRARY is not an absolute path: " + explicitPath;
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
    const std::wstring path = folder + L"\\" + kLibraryName;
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

void* FindRealOperation(void* library, const char* /*name*/, std::uint16_t ordinal) {
  const FARPROC found = GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal));
  return reinterpret_cast<void*>(found);
}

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
