// Where the loader looks and what a file there is built for, as the program
// and the recorder ask it of the system: this program's own machine, and
// files read only as far as their header, without waiting on any of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/load/library_search-posix.h"

namespace {

namespace fs = std::filesystem;
using platform::posix::MachineOfDescriptor;
using platform::posix::MachineOfFile;

class LibrarySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "library-search.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// This program's machine, from its header as loaded, is its file's.
TEST_F(LibrarySearch, ThisMachineIsThatOfTheProgramsFile) {
  const auto file = MachineOfFile("/proc/self/exe");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(platform::posix::ThisMachine(), *file);
  EXPECT_EQ(platform::posix::ThisMachine().bits, sizeof(void*) * 8);
}

// A FIFO with no writer, a device, a folder, a file too short, a file that
// is not there: none is a machine, and none holds the caller up.
TEST_F(LibrarySearch, WhatIsNoRegularElfFileIsNoMachineAndIsNotWaitedFor) {
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path shortFile = folder_ / "short";
  std::ofstream(shortFile, std::ios::binary) << "\x7F"
                                                "ELF\x02\x01";
  const auto started = std::chrono::steady_clock::now();
  for (const fs::path& path : {fifo, fs::path("/dev/zero"), folder_, shortFile, folder_ / "gone"}) {
    EXPECT_FALSE(MachineOfFile(path.string()).has_value()) << path;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The header is read from the file's start, wherever the descriptor stands.
TEST_F(LibrarySearch, ADescriptorIsReadFromItsStart) {
  std::optional<platform::elf::Machine> machine;
  off_t moved = -1;
  if (const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC); fd >= 0) {
    moved = lseek(fd, 100, SEEK_SET);
    machine = MachineOfDescriptor(fd);
    close(fd);
  }
  ASSERT_EQ(moved, 100);
  ASSERT_TRUE(machine.has_value());
  EXPECT_EQ(*machine, platform::posix::ThisMachine());
}

// LD_LIBRARY_PATH's folders, as the loader lists them, come first, its
// default folders after them: as glibc lists them for each value.
TEST(LoaderFolders, AreLibraryPathsThenTheDefaults) {
  const std::vector<std::string> system = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                           "/lib", "/usr/lib"};
  const auto with = [&](std::vector<std::string> first) {
    first.insert(first.end(), system.begin(), system.end());
    return first;
  };
  const struct {
    const char* path;
    std::vector<std::string> listed;
    std::vector<std::string> given;
  } rows[] = {
      {nullptr, system, {}},
      {"", system, {}},
      {"/opt/a", with({"/opt/a"}), {"/opt/a"}},
      {"/opt/a/:/opt/b;/opt/c",
       with({"/opt/a", "/opt/b", "/opt/c"}),
       {"/opt/a", "/opt/b", "/opt/c"}},
      {"/nowhere::/opt/a:/opt/a/", with({"/nowhere", ".", "/opt/a"}), {"/nowhere", ".", "/opt/a"}},
      {":", with({"."}), {"."}},
      // A default folder given is given first, and is a default all the same.
      {"/lib:/opt/a", with({"/lib", "/opt/a"}), {"/lib", "/opt/a"}},
      // A folder listed that the variable does not name, and all after it.
      {"/opt/a", with({"/opt/b", "/opt/a"}), {}},
  };
  for (const auto& row : rows) {
    const platform::posix::LoaderFolders folders =
        platform::posix::ClassifyFolders(row.listed, row.path);
    const std::string name = row.path != nullptr ? row.path : "(unset)";
    EXPECT_EQ(folders.given, row.given) << name;
    std::vector<std::string> all = folders.given;
    all.insert(all.end(), folders.defaults.begin(), folders.defaults.end());
    EXPECT_EQ(all, row.listed) << name;
  }
}

// The loader's own list: its default folders, absolute.
TEST_F(LibrarySearch, TheLoadersDefaultFoldersAreKnown) {
  const platform::posix::LoaderFolders folders = platform::posix::SearchedFolders();
  ASSERT_FALSE(folders.defaults.empty());
  for (const std::string& folder : folders.defaults) EXPECT_EQ(folder.front(), '/') << folder;
}

}  // namespace
