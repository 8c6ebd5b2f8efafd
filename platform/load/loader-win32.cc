// Windows: see loader-win32.h.
#include "platform/load/loader-win32.h"

#include <string>
#include <string_view>

#include "platform/load/siusbxp.h"

namespace platform::win32 {
namespace {

// The machine a DLL's PE header names; 0 when the file has no whole PE
// header in its first page (a file cut short, or no DLL at all).
WORD MachineOf(const std::wstring& path) {
  DWORD error = 0;
  HANDLE file = OpenOnDisk(path, GENERIC_READ, OPEN_EXISTING, &error);
  if (file == INVALID_HANDLE_VALUE) return 0;
  unsigned char page[4096];
  DWORD got = 0;
  const bool read = ReadFile(file, page, sizeof page, &got, nullptr) != 0;
  CloseHandle(file);
  const auto word = [&](DWORD at, int bytes) {
    DWORD value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | page[at + static_cast<DWORD>(i)];
    return value;
  };
  if (!read || got < 0x40 || page[0] != 'M' || page[1] != 'Z') return 0;
  const DWORD header = word(0x3C, 4);
  if (header > got - 6 || word(header, 4) != 0x00004550) return 0;  // "PE\0\0"
  return static_cast<WORD>(word(header + 4, 2));
}

// Why the loader calls the DLL at `path` a bad format: one of the other
// bitness, or one damaged (its PE header is read).
std::string BadFormatHint(const std::wstring& path) {
  constexpr const char* kBits = sizeof(void*) == 4 ? "32" : "64";
  constexpr WORD kOtherMachine =
      sizeof(void*) == 4 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
  if (MachineOf(path) == kOtherMachine) {
    return std::string(" (the DLL found is not a ") + kBits + "-bit one, as this " + kBits +
           "-bit program needs)";
  }
  return " (the DLL found is damaged, or no DLL at all)";
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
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
    if (path.size() >= 32768) return {};  // the longest path Windows has
    path.resize(path.size() * 2);
  }
}

std::wstring SystemFolder() {
  const UINT size = GetSystemDirectoryW(nullptr, 0);  // counts the NUL
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const UINT n = GetSystemDirectoryW(path.data(), size);
  if (n == 0 || n >= size) return {};
  path.resize(n);
  return path;
}

HANDLE OpenOnDisk(const std::wstring& path, DWORD access, DWORD disposition, DWORD* error) {
  HANDLE file =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  *error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) == FILE_TYPE_DISK) return file;
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

std::string ErrorText(unsigned long error, std::string_view file) {
  // In English where the system has it, as the warnings are; else in the
  // user's language.
  std::wstring message;
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    wchar_t* wide = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, language, reinterpret_cast<LPWSTR>(&wide), 0, nullptr);
    if (n != 0 && wide != nullptr) message.assign(wide, n);
    if (wide != nullptr) LocalFree(wide);
    if (!message.empty()) break;
  }
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  std::string text = Utf8FromWide(message);
  for (auto at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) {
    text.replace(at, 2, file);
    at += file.size();
  }
  return "error " + std::to_string(error) + (text.empty() ? "" : ": " + text);
}

std::string WhyNotLoadedFrom(unsigned long error, const std::wstring& path) {
  std::string why = ErrorText(error, siusbxp::kFileName);
  if (error == ERROR_BAD_EXE_FORMAT) why += BadFormatHint(path);
  if (error == ERROR_MOD_NOT_FOUND) {
    why += " (a DLL that " + std::string(siusbxp::kFileName) + " needs is missing)";
  }
  return why;
}

std::string LoopAt(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_CANT_RESOLVE_FILENAME) {
    return {};
  }
  return Utf8FromWide(path) + " is a loop of symbolic links";
}

FARPROC FindByOrdinal(HMODULE library, std::string_view called, const siusbxp::Operation& operation,
                      std::string* why) {
  const FARPROC found = GetProcAddress(library, MAKEINTRESOURCEA(operation.ordinal));
  if (found == nullptr) {
    const DWORD error = GetLastError();
    *why = std::string(called) + " has no operation at ordinal " +
           std::to_string(operation.ordinal) + " (" + operation.name +
           "): " + ErrorText(error, siusbxp::kFileName);
  }
  return found;
}

}  // namespace platform::win32
