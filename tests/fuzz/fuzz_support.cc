/*
 * Catches what the process prints by putting a temporary file under descriptor 1;
 * CaptureStandardOutput must come first, then StartOutput and TakeOutput around each run.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz {
namespace {

std::FILE* gOutput = nullptr;

}  // namespace

void CaptureStandardOutput() {
  std::fflush(stdout);
  gOutput = std::tmpfile();
  if (gOutput == nullptr || dup2(fileno(gOutput), STDOUT_FILENO) < 0) {
    Fail("cannot point standard output at a scratch file");
  }
}

void StartOutput() {
  std::fflush(stdout);
  // Truncating leaves the file offset where it was; without the rewind the next write would land
  // past the end, behind a gap of NUL bytes.
  if (ftruncate(STDOUT_FILENO, 0) != 0) Fail("cannot empty the captured output");
  std::rewind(stdout);
}

std::string TakeOutput() {
  std::fflush(stdout);
  // A failed seek gives -1, which ends up as an empty string.
  const off_t size = lseek(STDOUT_FILENO, 0, SEEK_END);
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (!out.empty() && pread(STDOUT_FILENO, out.data(), out.size(), 0) != size) {
    Fail("cannot read the captured output back");
  }
  return out;
}

const KeywordCase* FindEntry(std::string_view word) {
  const auto& all = AllKeywords();
  // The match is exact: letter case and blanks count.
  const auto it = std::find_if(all.begin(), all.end(),
                               [&](const KeywordCase& entry) { return entry.keyword == word; });
  return it == all.end() ? nullptr : &*it;
}

}  // namespace fuzz
