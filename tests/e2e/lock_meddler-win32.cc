// A process that meddles with the board lock's names, for the board lock
// tests under Wine: it does what a stuck or hostile process on the machine
// could do, and the runs must take turns all the same.
//   tessaroute-meddler MODE N SECONDS READY
//     forge       every 200 ms, pushes the ticket count by 3 and sets the
//                 name an earlier lock marked each hand-over with
//     push        pushes the ticket count by N, once
//     tickets     takes N tickets as a run does, and holds them (it may do
//                 so while a run takes one: a meddler keeps no numbering)
//     letgo       takes N tickets as a run does, and lets go of one every
//                 2 s, the oldest first
//     squat       owns the name of the next ticket before it is handed out
//     lock        holds the lock itself, as a run that is stuck would
//     numbering   owns the numbering, and ends without letting go of it:
//                 the next to take it finds it abandoned
//     take-names  holds the lock's name as an object of another kind, in
//                 the machine's namespace (N 1), or the user's own names'
//                 too (2)
//     lock-file   holds a lock of the whole of the file READY (made where
//                 it is missing), as a process that never lets go would
// It keeps what it holds for SECONDS; READY is a file made once it holds
// it, or has first meddled (for lock-file, READY.ready).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, whose types it uses.
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kLock = L"Global\\Tessaroute.Board.0";
constexpr const wchar_t* kTickets = L"Global\\Tessaroute.Board.0.Tickets";
// The name an earlier lock marked each hand-over with.
constexpr const wchar_t* kTurn = L"Global\\Tessaroute.BoardTurn";

std::wstring TicketName(LONG number) {
  return std::wstring(kLock) + L".Ticket." + std::to_wstring(number);
}

void Ready(const char* path) {
  if (FILE* f = std::fopen(path, "w")) std::fclose(f);
}

HANDLE Tickets() { return CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, kTickets); }

// A ticket taken as a run takes one: its number from the count, its mutex
// owned.
HANDLE TakeTicket(HANDLE tickets) {
  LONG before = 0;
  if (!ReleaseSemaphore(tickets, 1, &before)) return nullptr;
  return CreateMutexW(nullptr, TRUE, TicketName(before).c_str());
}

// The names of the user's own lock, as the program makes them.
std::wstring OwnLockName() {
  HANDLE token = nullptr;
  unsigned char user[256] = {};
  DWORD length = 0;
  wchar_t* sid = nullptr;
  std::wstring name = L"Local\\Tessaroute.Board.User.";
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenUser, user, sizeof user, &length) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    name += sid;
    LocalFree(sid);
  }
  if (token != nullptr) CloseHandle(token);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const char* mode = argv[1];
  const LONG n = std::atoi(argv[2]);
  const DWORD ms = static_cast<DWORD>(std::atoi(argv[3])) * 1000;
  const char* ready = argv[4];
  const DWORD start = GetTickCount();
  if (std::strcmp(mode, "forge") == 0) {
    HANDLE turn = CreateEventW(nullptr, FALSE, FALSE, kTurn);
    HANDLE tickets = Tickets();
    for (bool first = true; GetTickCount() - start < ms; first = false) {
      if (turn != nullptr) SetEvent(turn);
      if (tickets != nullptr) ReleaseSemaphore(tickets, 3, nullptr);
      if (first) Ready(ready);
      Sleep(200);
    }
    return 0;
  }
  if (std::strcmp(mode, "push") == 0) {
    HANDLE tickets = Tickets();
    if (tickets == nullptr || !ReleaseSemaphore(tickets, n, nullptr)) return 1;
    Ready(ready);
    Sleep(ms);
    return 0;
  }
  if (std::strcmp(mode, "tickets") == 0 || std::strcmp(mode, "squat") == 0) {
    HANDLE tickets = Tickets();
    if (tickets == nullptr) return 1;
    const bool squat = mode[0] == 's';
    for (LONG i = 0; i < (squat ? 1 : n); ++i) {
      LONG before = 0;
      if (!ReleaseSemaphore(tickets, 1, &before)) return 1;
      // A squatter takes the number after the one it was handed.
      const std::wstring name = TicketName(squat ? before + 1 : before);
      if (CreateMutexW(nullptr, TRUE, name.c_str()) == nullptr ||
          CreateEventW(nullptr, TRUE, FALSE, (name + L".Gone").c_str()) == nullptr) {
        return 1;
      }
    }
    Ready(ready);
    Sleep(ms);
    return 0;
  }
  if (std::strcmp(mode, "letgo") == 0) {
    HANDLE tickets = Tickets();
    std::vector<HANDLE> held;
    for (LONG i = 0; i < n; ++i) {
      HANDLE ticket = tickets != nullptr ? TakeTicket(tickets) : nullptr;
      if (ticket == nullptr) return 1;
      held.push_back(ticket);
    }
    Ready(ready);
    for (HANDLE ticket : held) {
      Sleep(2000);
      ReleaseMutex(ticket);
      CloseHandle(ticket);
    }
    return 0;
  }
  if (std::strcmp(mode, "numbering") == 0) {
    HANDLE numbering = CreateMutexW(nullptr, FALSE, L"Global\\Tessaroute.Board.0.Numbering");
    if (numbering == nullptr || WaitForSingleObject(numbering, 0) != WAIT_OBJECT_0) return 1;
    Ready(ready);
    // Ends owning it: the system marks it abandoned.
    ExitProcess(0);
  }
  if (std::strcmp(mode, "lock") == 0) {
    HANDLE lock = CreateMutexW(nullptr, FALSE, kLock);
    if (lock == nullptr || WaitForSingleObject(lock, 0) != WAIT_OBJECT_0) return 1;
    Ready(ready);
    Sleep(ms);
    return 0;
  }
  if (std::strcmp(mode, "lock-file") == 0) {
    HANDLE file = CreateFileA(ready, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    if (file == INVALID_HANDLE_VALUE ||
        !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      return 1;
    }
    Ready((std::string(ready) + ".ready").c_str());
    Sleep(ms);
    return 0;
  }
  if (std::strcmp(mode, "take-names") == 0) {
    if (CreateEventW(nullptr, TRUE, FALSE, kLock) == nullptr) return 1;
    if (n > 1 && CreateEventW(nullptr, TRUE, FALSE, OwnLockName().c_str()) == nullptr) {
      return 1;
    }
    Ready(ready);
    Sleep(ms);
    return 0;
  }
  return 2;
}
