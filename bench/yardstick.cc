// The yardstick: a program that makes only the delays of one tessaroute
// keyword and nothing else, so that its run time is the process start-up plus
// the floor. It uses the C library alone, so the program's overhead over it
// includes loading the C++ runtime.
//   yardstick STEP...
// A step "N" sleeps N ms, as the program does after a packet and between
// calls; "wN" waits N ms by polling the millisecond tick without sleeping, as
// the program waits for a reply that never comes.
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <time.h>

#include <cerrno>
#endif

namespace {

// The same calls as the program's platform layer.
#if defined(_WIN32)
void SleepMs(unsigned long milliseconds) { ::Sleep(milliseconds); }
unsigned long TickMs() { return GetTickCount(); }
#else
void SleepMs(unsigned long milliseconds) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
unsigned long TickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned long>(now.tv_sec) * 1000UL +
         static_cast<unsigned long>(now.tv_nsec) / 1000000UL;
}
#endif

void WaitMs(unsigned long milliseconds) {
  const unsigned long start = TickMs();
  while (TickMs() - start < milliseconds) {
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fputs("usage: yardstick STEP...  (N: sleep N ms, wN: poll the tick for N ms)\n", stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    const bool wait = step[0] == 'w';
    if (wait) ++step;
    char* end = nullptr;
    const unsigned long milliseconds = std::strtoul(step, &end, 10);
    if (end == step || *end != '\0') {
      std::fprintf(stderr, "yardstick: not a step: %s\n", argv[i]);
      return 2;
    }
    if (wait) {
      WaitMs(milliseconds);
    } else {
      SleepMs(milliseconds);
    }
  }
  return 0;
}
