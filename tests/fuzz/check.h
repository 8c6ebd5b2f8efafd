// How a fuzz target says that a property it holds is broken: which one,
// then an abort, so that libFuzzer keeps the input. The sanitizers are the
// oracle for the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Every target defines this; the corpus replay calls it as libFuzzer does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "broken property: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The text is put together only when the property is broken: most of a
// run's time would otherwise go into messages nobody reads.
template <typename... Parts>
void Check(bool holds, const Parts&... parts) {
  if (holds) return;
  std::string what;
  ((what += std::string_view(parts)), ...);
  Fail(what);
}

}  // namespace fuzz
