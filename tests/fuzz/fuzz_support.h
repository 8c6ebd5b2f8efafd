// What both fuzz targets share: standard output caught in a file of its own,
// the checks that end a run with a report, and look-ups in the keyword table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/expectations.h"

// Both targets define these; the corpus replay calls them as libFuzzer does.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// Points standard output at a scratch file for the whole process, so that
// the usage text and the dump cost no terminal or pipe time.
void CaptureStandardOutput();
// Empties it before a run; hands back what the run printed.
void StartOutput();
std::string TakeOutput();

// A broken property: says which and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what);
// The text is put together only when the property is broken: most of a
// run's time would otherwise go into messages nobody reads.
template <typename... Parts>
void Check(bool holds, const Parts&... parts) {
  if (holds) return;
  std::string what;
  ((what += std::string_view(parts)), ...);
  Fail(what);
}

// The keyword's row in the table of every keyword, or nullptr.
const KeywordCase* FindEntry(std::string_view word);

}  // namespace fuzz
