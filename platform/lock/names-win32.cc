// Win32: the board lock (rules.h) on named objects (names.h) that
// every run on the machine shares, in the machine's namespace, else on
// names of the user's own in the session's. Windows keeps the machine's
// names open to every user: a private namespace bound to a group would keep
// others from taking them first, but Wine, where these programs are tested,
// has none, so none is used.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/load/loader-win32.h"
#include "platform/lock/names.h"
#include "platform/lock/numbering-win32.h"
#include "platform/lock/rules.h"
#include "platform/platform.h"

namespace platform {
namespace {

using locknames::Object;
using locknames::Waited;

HANDLE H(Object o) { return reinterpret_cast<HANDLE>(o); }
Object O(HANDLE h) { return reinterpret_cast<Object>(h); }
std::wstring W(const std::string& name) { return std::wstring(name.begin(), name.end()); }

std::string Fault(const std::string& name) {
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_HANDLE) return name + " is taken by an object of another kind";
  if (error == ERROR_ACCESS_DENIED) return name + " is not open to this user";
  return name + ": error " + std::to_string(error);
}

Object Made(HANDLE h, const std::string& name, bool* made, std::string* why) {
  if (h == nullptr) {
    *why = Fault(name);
    return 0;
  }
  *made = GetLastError() != ERROR_ALREADY_EXISTS;
  return O(h);
}

Object Mutex(const std::string& name, bool own, bool* made, std::string* why) {
  return Made(CreateMutexW(nullptr, own ? TRUE : FALSE, W(name).c_str()), name, made, why);
}
Object Event(const std::string& name, bool* made, std::string* why) {
  return Made(CreateEventW(nullptr, TRUE, FALSE, W(name).c_str()), name, made, why);
}
Object Semaphore(const std::string& name, std::string* why) {
  bool made = false;
  return Made(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, W(name).c_str()), name, &made, why);
}
Object OpenMutex(const std::string& name) {
  constexpr DWORD kQueryState = 0x0001;  // MUTANT_QUERY_STATE
  return O(OpenMutexW(SYNCHRONIZE | kQueryState, FALSE, W(name).c_str()));
}
Object OpenEvent(const std::string& name) {
  return O(OpenEventW(SYNCHRONIZE, FALSE, W(name).c_str()));
}
bool IsSet(Object event) { return WaitForSingleObject(H(event), 0) == WAIT_OBJECT_0; }
void Set(Object event, bool on) {
  if (on) {
    SetEvent(H(event));
  } else {
    ResetEvent(H(event));
  }
}

// Whether a mutex is owned, asked of the system without taking it
// (NtQueryMutant, in every NT system's ntdll); where that cannot be asked,
// by taking it at once and giving it back.
struct MutantState {
  LONG count;  // 1: free; 0 or less: owned
  BOOLEAN ownedByCaller;
  BOOLEAN abandoned;
};
using QueryMutant = LONG(WINAPI*)(HANDLE, int, MutantState*, ULONG, ULONG*);
bool OwnedByAnother(Object mutex) {
  static const QueryMutant query = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryMutant") : nullptr;
    return reinterpret_cast<QueryMutant>(reinterpret_cast<void*>(found));
  }();
  if (query != nullptr) {
    MutantState state{};
    if (query(H(mutex), 0, &state, sizeof state, nullptr) >= 0) {
      return state.count <= 0 && !state.ownedByCaller;
    }
  }
  const DWORD got = WaitForSingleObject(H(mutex), 0);
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) ReleaseMutex(H(mutex));
  return got == WAIT_TIMEOUT;
}
Waited Acquire(Object mutex, std::uint32_t ms) {
  switch (WaitForSingleObject(H(mutex), ms)) {
    case WAIT_OBJECT_0: return Waited::kGot;
    case WAIT_ABANDONED: return Waited::kAbandoned;
    case WAIT_TIMEOUT: return Waited::kTimedOut;
    default: return Waited::kFailed;
  }
}
void Release(Object mutex) { ReleaseMutex(H(mutex)); }
void Close(Object object) { CloseHandle(H(object)); }

constexpr locknames::Objects kObjects = {
    Mutex, Event, Semaphore,      OpenMutex, OpenEvent, locknames::NumberTicket,
    IsSet, Set,   OwnedByAnother, Acquire,   Release,   Close};

// The user's security identifier, as text: what names the user's own lock.
// From advapi32, loaded when needed, so that the program imports from no
// library but the kernel's and the C library.
std::string UserSid() {
  HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (advapi == nullptr) advapi = LoadLibraryW(L"advapi32.dll");
  if (advapi == nullptr) return {};
  using OpenToken = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE*);
  using TokenInfo = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
  using SidText = BOOL(WINAPI*)(void*, wchar_t**);
  const auto openToken = reinterpret_cast<OpenToken>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "OpenProcessToken")));
  const auto tokenInfo = reinterpret_cast<TokenInfo>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "GetTokenInformation")));
  const auto sidText = reinterpret_cast<SidText>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "ConvertSidToStringSidW")));
  HANDLE token = nullptr;
  std::string sid;
  unsigned char user[256] = {};
  DWORD length = 0;
  wchar_t* text = nullptr;
  if (openToken != nullptr && tokenInfo != nullptr && sidText != nullptr &&
      openToken(GetCurrentProcess(), 0x0008 /* TOKEN_QUERY */, &token) &&
      tokenInfo(token, 1 /* TokenUser */, user, sizeof user, &length) &&
      sidText(*reinterpret_cast<void**>(user), &text)) {
    sid = win32::Utf8FromWide(text);
    LocalFree(text);
  }
  if (token != nullptr) CloseHandle(token);
  return sid;
}

locknames::Names gShared{&kObjects, "Global\\Tessaroute.Board.0"};
// Its tickets are other holders than the machine's of the same numbers.
locknames::Names gOwn{&kObjects, {}, boardlock::HolderId{1} << 48};
bool gSharedUsable = true;
boardlock::Run gRun;
bool gSaid = false;

// The session's names, with the user's identity in them: no other user's
// runs take these names, and a name that one has taken cannot be had.
locknames::Names& Own() {
  if (gOwn.prefix.empty()) gOwn.prefix = "Local\\Tessaroute.Board.User." + UserSid();
  return gOwn;
}

boardlock::Got OwnTake(void* at, boardlock::HolderId* keeper) {
  Own();
  return locknames::Take(at, keeper);
}

boardlock::Level gLevels[2] = {locknames::LevelOf(&gShared), locknames::LevelOf(&gOwn, OwnTake)};

std::span<const boardlock::Level> Levels() {
  return gSharedUsable ? std::span<const boardlock::Level>(gLevels)
                       : std::span<const boardlock::Level>(gLevels).subspan(1);
}

void Say(const std::string& note) {
  if (!gSaid) ShowNote(note);
  gSaid = true;
}

}  // namespace

bool BoardLockEnter(std::uint32_t waitMs) {
  for (;;) {
    const std::span<const boardlock::Level> levels = Levels();
    const boardlock::Entered entered = boardlock::Enter(levels, gRun, waitMs);
    if (entered == boardlock::Entered::kLock) return true;
    if (entered == boardlock::Entered::kFailed && gSharedUsable && gRun.level == 0) {
      // The machine's names taken, or refused: this user's own names for
      // the rest of the run.
      gSharedUsable = false;
      locknames::Close(gShared);
      if (!locknames::Usable(Own())) {
        Say("no board lock can be had (" + gShared.fault + "; " + gOwn.fault +
            "): this run takes turns with no other run");
        return false;
      }
      Say("the machine's board lock cannot be used (" + gShared.fault + "): this run takes " +
          "turns only with this user's runs that cannot use it either, in this session");
      continue;
    }
    if (entered == boardlock::Entered::kWithout) {
      Say("this user's board lock is held past the wait: this run goes on without it");
    } else {
      Say("no board lock can be had (" + (gShared.fault.empty() ? "" : gShared.fault + "; ") +
          gOwn.fault + "): this run takes turns with no other run");
    }
    return false;
  }
}

void BoardLockLeave() { boardlock::LetGo(Levels(), gRun); }

}  // namespace platform
