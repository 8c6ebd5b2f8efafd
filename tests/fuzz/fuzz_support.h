// What the targets that run the whole program share: standard output caught
// in a file of its own, and look-ups in the keyword table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/expectations.h"
#include "tests/fuzz/check.h"

// Each of them defines this; the corpus replay calls it as libFuzzer does.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fuzz {

// Points standard output at a scratch file for the whole process, so that
// the usage text and the dump cost no terminal or pipe time.
void CaptureStandardOutput();
// Empties it before a run; hands back what the run printed.
void StartOutput();
std::string TakeOutput();

// The keyword's row in the table of every keyword, or nullptr.
const KeywordCase* FindEntry(std::string_view word);

}  // namespace fuzz
