// Fuzz target: any file as the dynamic linker's cache, looked up for the
// bridge library's name. The input is the cache, in a buffer of its exact
// size, so that a read one byte past it is the sanitizers' to catch.
//
// Holds: a plain entry hides the versioned one; further plain entries come
// only after a first, and no more of them than are kept.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/load/loader_cache.h"
#include "platform/load/siusbxp.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cache = platform::loader_cache;
  const cache::Finding found = cache::Find(std::span(data, size), siusbxp::kFileName);
  fuzz::Check(found.plain.empty() || found.versioned.empty(),
              "a plain entry beside a versioned one");
  fuzz::Check(found.morePlain.empty() || !found.plain.empty(), "further plain entries, no first");
  fuzz::Check(found.morePlain.size() <= cache::kMaxMorePlain, "more plain entries than are kept");
  return 0;
}
