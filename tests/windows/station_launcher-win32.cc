// A test program: runs a command where nobody can see a window, as a
// service, a task run whether or not a user is logged on, or a remote shell
// does. The command starts on a desktop of a window station of its own,
// which is not interactive (WSF_VISIBLE clear); its standard streams are
// this program's.
//   station_launcher.exe SECONDS PROGRAM [ARGUMENT ...]
// Exits with the command's status, or 99 when it cannot be started or has
// not ended within SECONDS (it is then killed).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring Quoted(const wchar_t* argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t* c = argument; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(*c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += *c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE Inheritable(DWORD which) {
  HANDLE copy = nullptr;
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  return copy;
}

int Fail(const char* what) {
  std::fprintf(stderr, "station_launcher: %s (error %lu)\n", what, GetLastError());
  return 99;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: station_launcher SECONDS PROGRAM [ARGUMENT ...]\n");
    return 99;
  }
  const DWORD seconds = std::wcstoul(argv[1], nullptr, 10);
  const std::wstring station = L"TessarouteTest" + std::to_wstring(GetCurrentProcessId());
  HWINSTA hidden = CreateWindowStationW(station.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
  if (hidden == nullptr) return Fail("cannot make a window station");
  // A desktop is made in the process's own station.
  HWINSTA own = GetProcessWindowStation();
  if (!SetProcessWindowStation(hidden)) return Fail("cannot enter the window station");
  HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  SetProcessWindowStation(own);
  if (desktop == nullptr) return Fail("cannot make a desktop");

  std::wstring commandLine = Quoted(argv[2]);
  for (int i = 3; i < argc; ++i) commandLine += L" " + Quoted(argv[i]);
  std::wstring desktopName = station + L"\\Default";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktopName.data();
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = Inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child)) {
    return Fail("cannot start the program");
  }
  if (WaitForSingleObject(child.hProcess, seconds * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 99);
    std::fprintf(stderr, "station_launcher: the program had not ended after %lu s\n", seconds);
    return 99;
  }
  DWORD status = 99;
  GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
