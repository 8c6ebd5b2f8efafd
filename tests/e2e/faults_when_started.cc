// A bridge library whose own start faults with SIGSEGV, as one whose code
// or data is damaged may (a file cut short faults with SIGBUS instead): the
// run must end as a load that failed, with its warning and status 1, and
// with the recorder in front, a recording that says so.
#include <cstdint>

namespace {

__attribute__((constructor)) void Started() {
  // An address that no process has mapped, held in a volatile so that the
  // store stays a store the compiler cannot prove wrong.
  volatile std::uintptr_t nowhere = 16;
  *reinterpret_cast<volatile int*>(nowhere) = 1;  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace
