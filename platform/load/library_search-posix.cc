#include "platform/load/library_search-posix.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "platform/whole-posix.h"

// The linker puts it at this object's own ELF header, which is loaded with
// its first segment.
extern "C" const ElfW(Ehdr) __ehdr_start  // NOLINT(bugprone-reserved-identifier)
    __attribute__((visibility("hidden")));

namespace platform::posix {

namespace {

// LD_LIBRARY_PATH's folders as the loader lists them: split at ':' and ';',
// an empty one the working folder, trailing slashes left off, each once.
std::vector<std::string> LibraryPathFolders(std::string_view path) {
  std::vector<std::string> folders;
  if (path.empty()) return folders;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find_first_of(":;", start), path.size());
    std::string_view folder = path.substr(start, end - start);
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder.empty()) folder = ".";
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.emplace_back(folder);
    }
    start = end + 1;
  }
  return folders;
}

}  // namespace

LoaderFolders ClassifyFolders(const std::vector<std::string>& listed, const char* libraryPath) {
  const std::vector<std::string> given =
      LibraryPathFolders(libraryPath != nullptr ? libraryPath : "");
  LoaderFolders folders;
  for (const std::string& folder : listed) {
    const bool isGiven = folders.defaults.empty() && folders.given.size() < given.size() &&
                         given[folders.given.size()] == folder;
    (isGiven ? folders.given : folders.defaults).push_back(folder);
  }
  return folders;
}

LoaderFolders SearchedFolders() {
  std::vector<std::string> listed;
  void* program = dlopen(nullptr, RTLD_LAZY);
  if (program == nullptr) return {};
  Dl_serinfo size{};
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof size) {
    std::vector<unsigned char> area(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(area.data());
    *info = size;
    if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        if (info->dls_serpath[i].dls_name != nullptr)
          listed.emplace_back(info->dls_serpath[i].dls_name);
      }
    }
  }
  dlclose(program);
  return ClassifyFolders(listed, std::getenv("LD_LIBRARY_PATH"));
}

std::vector<std::uint8_t> ReadLoaderCache() {
  const int fd = open("/etc/ld.so.cache", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::uint64_t>(info.st_size) <= loader_cache::kMaxCacheBytes) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    const std::size_t got = Whole(bytes.size(), [&](std::size_t done) {
      return read(fd, bytes.data() + done, bytes.size() - done);
    });
    bytes.resize(got);  // a file that shrank while read is taken as it was
  }
  close(fd);
  return bytes;
}

std::vector<std::string> LoaderCandidates(const std::string& name,
                                          const loader_cache::Finding& cached) {
  const LoaderFolders folders = SearchedFolders();
  const std::string inFolder = "/" + name;
  std::vector<std::string> candidates;
  for (const std::string& folder : folders.given) candidates.push_back(folder + inFolder);
  if (!cached.plain.empty()) candidates.push_back(cached.plain);
  candidates.insert(candidates.end(), cached.morePlain.begin(), cached.morePlain.end());
  for (const std::string& folder : folders.defaults) candidates.push_back(folder + inFolder);
  return candidates;
}

elf::Machine ThisMachine() {
  const auto* header = reinterpret_cast<const std::uint8_t*>(&__ehdr_start);
  // Our own header, loaded whole: it holds far more than kHeaderBytes.
  return elf::MachineOf(std::span<const std::uint8_t>(header, elf::kHeaderBytes))
      .value_or(elf::Machine{});
}

std::optional<elf::Machine> MachineOfDescriptor(int fd) {
  std::array<std::uint8_t, elf::kHeaderBytes> header{};
  const std::size_t got = Whole(header.size(), [&](std::size_t done) {
    return pread(fd, header.data() + done, header.size() - done, static_cast<off_t>(done));
  });
  return elf::MachineOf(std::span<const std::uint8_t>(header).first(got));
}

std::optional<elf::Machine> MachineOfFile(const std::string& path) {
  struct stat before {};
  if (stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<elf::Machine> machine;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) machine = MachineOfDescriptor(fd);
  close(fd);
  return machine;
}

}  // namespace platform::posix
