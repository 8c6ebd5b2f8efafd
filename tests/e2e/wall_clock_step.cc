// Loaded into a run with LD_PRELOAD: the wall clock is stepped an hour
// forward between any two readings of it, as a time daemon or an
// administrator may step it in the middle of a wait. The monotonic clock is
// left alone. Built without sanitizers, so that it needs no runtime of theirs.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace {

constexpr time_t kStepSeconds = 3600;
std::atomic<time_t> gSteps{0};

// The offset of this reading: one step more than the last.
time_t NextOffset() { return (gSteps.fetch_add(1) + 1) * kStepSeconds; }

bool IsWallClock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI;
}

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The C library's names for the functions this file defines and the run
// calls: where time_t is made 64 bits on a 32-bit system (armhf), they are
// the 64-bit ones, and the plain ones would fill a 32-bit time_t.
#if defined(__USE_TIME_BITS64)
constexpr const char* kClockGettime = "__clock_gettime64";
constexpr const char* kGettimeofday = "__gettimeofday64";
constexpr const char* kTime = "__time64";
#else
constexpr const char* kClockGettime = "clock_gettime";
constexpr const char* kGettimeofday = "gettimeofday";
constexpr const char* kTime = "time";
#endif

}  // namespace

// The C library's declarations name the parameters with reserved names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int clock_gettime(clockid_t clock, timespec* now) {
  using Fn = int (*)(clockid_t, timespec*);
  static const Fn real = Real<Fn>(kClockGettime);
  const int status = real(clock, now);
  if (status == 0 && IsWallClock(clock)) now->tv_sec += NextOffset();
  return status;
}

int gettimeofday(timeval* __restrict now, void* __restrict zone) {
  using Fn = int (*)(timeval*, void*);
  static const Fn real = Real<Fn>(kGettimeofday);
  const int status = real(now, zone);
  if (status == 0) now->tv_sec += NextOffset();
  return status;
}

time_t time(time_t* now) {
  using Fn = time_t (*)(time_t*);
  static const Fn real = Real<Fn>(kTime);
  const time_t stepped = real(nullptr) + NextOffset();
  if (now != nullptr) *now = stepped;
  return stepped;
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
