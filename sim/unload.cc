// For the variant that lacks an operation: says "trsim: unloaded" on standard
// error when it leaves the process, so that a run shows whether the program
// let go of it before its warning or only when the process ended.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace {

constexpr char kUnloaded[] = "trsim: unloaded\n";

void SayUnloaded() {
  // Straight to the descriptor: the C library may be going away too.
#if defined(_WIN32)
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kUnloaded, sizeof kUnloaded - 1, &written, nullptr);
#else
  while (write(STDERR_FILENO, kUnloaded, sizeof kUnloaded - 1) < 0 && errno == EINTR) {
  }
#endif
}

}  // namespace

// Run as the library leaves the process (on Windows from its DllMain's
// detach, which the simulator's own DllMain leaves to the C runtime).
__attribute__((destructor)) static void Unloaded() { SayUnloaded(); }
