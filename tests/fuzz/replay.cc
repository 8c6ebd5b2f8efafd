// Runs a fuzz target over files and folders of inputs, as libFuzzer would run
// it over its corpus, for builds that have no libFuzzer: every committed seed
// then gets every property checked under the build's own compiler.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/check.h"

// As libFuzzer has it: a target that needs no set-up defines none.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

void RunOne(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // An exact-size copy, so that reading past the input is caught.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  unsigned inputs = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<fs::path> paths;
    if (fs::is_directory(argv[i])) {
      for (const fs::directory_entry& entry : fs::directory_iterator(argv[i])) {
        paths.push_back(entry.path());
      }
    } else {
      paths.emplace_back(argv[i]);
    }
    for (const fs::path& path : paths) {
      RunOne(path);
      ++inputs;
    }
  }
  std::fprintf(stderr, "replayed %u inputs\n", inputs);
  return inputs == 0 ? 1 : 0;
}
