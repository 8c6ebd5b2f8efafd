// POSIX: where the dynamic linker looks for a library by name, and what a
// file found there is built for. The program and the recorder both ask.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/load/elf_machine.h"
#include "platform/load/loader_cache.h"

namespace platform::posix {

// The folders the dynamic linker searches for a library the program asks
// for by name, in its order: LD_LIBRARY_PATH's come before its cache, its
// default folders after it (the program has no run path of its own).
struct LoaderFolders {
  std::vector<std::string> given;
  std::vector<std::string> defaults;
};
LoaderFolders SearchedFolders();
// How SearchedFolders tells them apart in the list the loader gives
// (RTLD_DI_SERINFO), which does not mark its defaults: they follow the
// folders of `libraryPath`, LD_LIBRARY_PATH's value (null where unset).
LoaderFolders ClassifyFolders(const std::vector<std::string>& listed, const char* libraryPath);

// The dynamic linker's cache (/etc/ld.so.cache), whole, or nothing when it
// cannot be read within loader_cache::kMaxCacheBytes. Never waits: a FIFO
// put in its place must not hold the run up.
std::vector<std::uint8_t> ReadLoaderCache();

// The paths the dynamic linker tries for the library `name`, in its order:
// in the folders it is given, the entries `cached` of its cache for `name`,
// in its default folders.
std::vector<std::string> LoaderCandidates(const std::string& name,
                                          const loader_cache::Finding& cached);

// What this program is built for: its own ELF header, as it is loaded.
elf::Machine ThisMachine();

// What the ELF file open as `fd` is built for, from its first bytes
// whatever the descriptor's position; none when it is no ELF file.
std::optional<elf::Machine> MachineOfDescriptor(int fd);

// The same of the file at `path`, opened without waiting and only where it
// is a regular file (a device is not even opened); none otherwise.
std::optional<elf::Machine> MachineOfFile(const std::string& path);

}  // namespace platform::posix
