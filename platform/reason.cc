// How a failed load's reason is made fit to show, and on Windows the
// loader's words for it: see bridge.h.
#include <string>
#include <string_view>

#include "platform/bridge.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace platform::bridge {

std::string OneLine(std::string_view text) {
  std::string line;
  // Where a line too long is cut: after the last whole character or escape
  // that leaves room for the "...".
  std::size_t cut = std::string::npos;
  for (const char c : text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte >= 0x20 && byte < 0x7F;
    const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    const std::string_view add = plain ? std::string_view(&c, 1) : std::string_view(escaped, 4);
    if (cut == std::string::npos && line.size() + add.size() > kMaxReason - 3) cut = line.size();
    line += add;
    if (line.size() > kMaxReason) return line.substr(0, cut) + "...";
  }
  return line;
}

#if defined(_WIN32)

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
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

namespace {

// The machine a DLL's PE header names; 0 when the file has no whole PE
// header in its first page (a file cut short, or no DLL at all).
WORD MachineOf(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  unsigned char page[4096];
  DWORD got = 0;
  const bool read =
      GetFileType(file) == FILE_TYPE_DISK && ReadFile(file, page, sizeof page, &got, nullptr) != 0;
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

}  // namespace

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

#endif

}  // namespace platform::bridge
