// A process that meddles with the board lock's names, for the board lock
// tests under Wine: it does what a stuck or hostile process on the machine
// could do, and the runs must take turns all the same.
//   tessaroute-meddler forge SECONDS READY    sets and counts on the lock's
//                                              names every 200 ms
//   tessaroute-meddler take-names SECONDS READY  holds the lock's names as
//                                              objects of another kind
// READY is a file made once the names are taken or first touched.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const wchar_t* kTickets = L"Global\\Tessaroute.BoardTickets";
// The name an earlier lock marked each hand-over with.
constexpr const wchar_t* kTurn = L"Global\\Tessaroute.BoardTurn";

void Ready(const char* path) {
  if (FILE* f = std::fopen(path, "w")) std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const DWORD ms = static_cast<DWORD>(std::atoi(argv[2])) * 1000;
  const DWORD start = GetTickCount();
  if (std::strcmp(argv[1], "take-names") == 0) {
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, kTickets);
    HANDLE turn = CreateEventW(nullptr, TRUE, FALSE, kTurn);
    if (taken == nullptr || turn == nullptr) return 1;
    Ready(argv[3]);
    Sleep(ms);
    return 0;
  }
  if (std::strcmp(argv[1], "forge") != 0) return 2;
  HANDLE turn = CreateEventW(nullptr, FALSE, FALSE, kTurn);
  bool ready = false;
  while (GetTickCount() - start < ms) {
    if (turn != nullptr) SetEvent(turn);
    if (HANDLE tickets = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kTickets)) {
      ReleaseSemaphore(tickets, 3, nullptr);
      CloseHandle(tickets);
    }
    if (!ready) Ready(argv[3]);
    ready = true;
    Sleep(200);
  }
  return 0;
}
