// What a failed load says: the dynamic linker's cache as it reads it (both
// layouts glibc writes, and caches that lie about their counts and offsets),
// what an ELF file is built for, and the reason made one short printable
// line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/load/bridge.h"
#include "platform/load/elf_machine.h"
#include "platform/load/loader_cache.h"

namespace {

using platform::loader_cache::Find;
using platform::loader_cache::Finding;
using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, std::string>>;  // key, path

void PutWord(Bytes* bytes, std::size_t at, std::uint32_t value) {
  if (bytes->size() < at + 4) bytes->resize(at + 4);
  std::memcpy(bytes->data() + at, &value, 4);
}

void PutText(Bytes* bytes, std::string_view text) {
  for (const char c : text) bytes->push_back(static_cast<std::uint8_t>(c));
}

// The first n bytes.
Bytes Cut(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

template <typename Change>
Bytes Changed(Bytes bytes, Change change) {
  change(&bytes);
  return bytes;
}

// The new layout alone: a 48-byte header, 24-byte entries, then the strings;
// string offsets count from the header.
Bytes NewCache(const Entries& entries) {
  Bytes cache;
  PutText(&cache, "glibc-ld.so.cache1.1");
  cache.resize(48);
  PutWord(&cache, 20, static_cast<std::uint32_t>(entries.size()));
  std::size_t strings = 48 + 24 * entries.size();
  Bytes text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 48 + 24 * i;
    cache.resize(at + 24);
    PutWord(&cache, at, 1);  // flags: an ELF library
    PutWord(&cache, at + 4, static_cast<std::uint32_t>(strings + text.size()));
    PutText(&text, entries[i].first);
    text.push_back(0);
    PutWord(&cache, at + 8, static_cast<std::uint32_t>(strings + text.size()));
    PutText(&text, entries[i].second);
    text.push_back(0);
  }
  cache.insert(cache.end(), text.begin(), text.end());
  return cache;
}

// The old layout: a 16-byte header, 12-byte entries and their strings
// (offsets from the end of the entries), optionally followed on an 8-byte
// boundary by the new layout with entries of its own.
Bytes OldCache(const Entries& entries, const Entries* newEntries = nullptr) {
  Bytes cache;
  PutText(&cache, "ld.so-1.7.0");
  cache.resize(16);
  PutWord(&cache, 12, static_cast<std::uint32_t>(entries.size()));
  Bytes text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 16 + 12 * i;
    PutWord(&cache, at, 1);
    PutWord(&cache, at + 4, static_cast<std::uint32_t>(text.size()));
    PutText(&text, entries[i].first);
    text.push_back(0);
    PutWord(&cache, at + 8, static_cast<std::uint32_t>(text.size()));
    PutText(&text, entries[i].second);
    text.push_back(0);
  }
  if (newEntries != nullptr) {
    cache.resize((cache.size() + 7) / 8 * 8);
    const Bytes later = NewCache(*newEntries);
    cache.insert(cache.end(), later.begin(), later.end());
    return cache;  // the old strings are not reached: the new layout answers
  }
  cache.insert(cache.end(), text.begin(), text.end());
  return cache;
}

constexpr const char* kName = "libSiUSBXp.so";

TEST(LoaderCache, FindsThePlainNameOrAVersionedOne) {
  const Entries versionedOnly = {{"libz.so.1", "/lib/libz.so.1"},
                                 {"libSiUSBXp.so.1", "/usr/local/lib/libSiUSBXp.so.1"}};
  const Entries both = {{"libSiUSBXp.so.1", "/usr/local/lib/libSiUSBXp.so.1"},
                        {"libSiUSBXp.so", "/usr/local/lib/libSiUSBXp.so"}};
  const Entries lookalikes = {{"libSiUSBXp.so.x", "/a"},
                              {"libSiUSBXp.so.", "/b"},
                              {"libSiUSBXp.sox.1", "/c"},
                              {"libSiUSBXp.so.1", ""}};
  const struct {
    const char* name;
    Bytes cache;
    std::string plain;
    std::string versioned;
  } rows[] = {
      {"new layout, versioned only", NewCache(versionedOnly), "", "/usr/local/lib/libSiUSBXp.so.1"},
      {"new layout, both", NewCache(both), "/usr/local/lib/libSiUSBXp.so", ""},
      {"old layout, versioned only", OldCache(versionedOnly), "", "/usr/local/lib/libSiUSBXp.so.1"},
      {"old then new layout", OldCache({{"libz.so.1", "/lib/libz.so.1"}}, &versionedOnly), "",
       "/usr/local/lib/libSiUSBXp.so.1"},
      {"a longer version", NewCache({{"libSiUSBXp.so.1.0.7", "/opt/x/libSiUSBXp.so.1.0.7"}}), "",
       "/opt/x/libSiUSBXp.so.1.0.7"},
      {"names that only look versioned, and an empty path", NewCache(lookalikes), "", ""},
      {"nothing of ours", NewCache({{"libz.so.1", "/lib/libz.so.1"}}), "", ""},
      {"the plain name with no path, then a versioned one",
       NewCache({{"libSiUSBXp.so", ""}, {"libSiUSBXp.so.2", "/b/libSiUSBXp.so.2"}}), "",
       "/b/libSiUSBXp.so.2"},
  };
  for (const auto& row : rows) {
    const Finding found = Find(row.cache, kName);
    EXPECT_EQ(found.plain, row.plain) << row.name;
    EXPECT_EQ(found.versioned, row.versioned) << row.name;
  }
}

// Each machine the cache lists the library for: the first, then the rest
// in order, as many as are kept.
TEST(LoaderCache, FindsEveryEntryOfThePlainName) {
  using platform::loader_cache::kMaxMorePlain;
  Entries entries = {{"libSiUSBXp.so", "/usr/lib/i386-linux-gnu/libSiUSBXp.so"},
                     {"libz.so.1", "/lib/libz.so.1"},
                     {"libSiUSBXp.so.1", "/usr/lib/libSiUSBXp.so.1"},
                     {"libSiUSBXp.so", "/usr/lib/x86_64-linux-gnu/libSiUSBXp.so"}};
  Finding found = Find(NewCache(entries), kName);
  EXPECT_EQ(found.plain, "/usr/lib/i386-linux-gnu/libSiUSBXp.so");
  EXPECT_EQ(found.morePlain, (std::vector<std::string>{"/usr/lib/x86_64-linux-gnu/libSiUSBXp.so"}));
  EXPECT_EQ(found.versioned, "");
  EXPECT_EQ(Find(OldCache(entries), kName).morePlain, found.morePlain);
  // However many the cache has, no more are kept.
  for (std::size_t i = 0; i < 3 * kMaxMorePlain; ++i) {
    entries.emplace_back("libSiUSBXp.so", "/more/" + std::to_string(i) + "/libSiUSBXp.so");
  }
  found = Find(NewCache(entries), kName);
  ASSERT_EQ(found.morePlain.size(), kMaxMorePlain);
  EXPECT_EQ(found.morePlain.front(), "/usr/lib/x86_64-linux-gnu/libSiUSBXp.so");
  EXPECT_EQ(found.morePlain.back(),
            "/more/" + std::to_string(kMaxMorePlain - 2) + "/libSiUSBXp.so");
}

// The cache with the key of its entry at `entry` moved to the file's end:
// the name itself, not followed by its NUL. Its offset counts from
// `strings`.
Bytes KeyAtTheEnd(Bytes cache, std::size_t entry, std::size_t strings) {
  PutWord(&cache, entry + 4, static_cast<std::uint32_t>(cache.size() - strings));
  PutText(&cache, kName);
  return cache;
}

TEST(LoaderCache, AHostileOrTruncatedCacheFindsNothingAndStaysInBounds) {
  const Entries ours = {{"libSiUSBXp.so.1", "/usr/local/lib/libSiUSBXp.so.1"}};
  const Entries plain = {{"libSiUSBXp.so", "/usr/lib/libSiUSBXp.so"}};
  const Bytes good = NewCache(ours);
  const Bytes old = OldCache(ours);
  const struct {
    const char* name;
    Bytes cache;
  } rows[] = {
      {"empty", {}},
      {"magic only", Cut(good, 20)},
      {"header only", Cut(good, 48)},
      {"cut inside the entry", Cut(good, 60)},
      {"cut inside the key", Cut(good, 48 + 24 + 5)},
      {"cut inside the path", Cut(good, good.size() - 4)},
      // More entries than the file holds.
      {"count beyond the file", Changed(good, [](Bytes* b) { PutWord(b, 20, 0xFFFFFFFF); })},
      {"key offset beyond the file",
       Changed(good, [](Bytes* b) { PutWord(b, 48 + 4, 0xFFFFFFF0); })},
      // The path's NUL gone.
      {"path runs off the end", Changed(good, [](Bytes* b) { b->pop_back(); })},
      {"old layout, count beyond the file",
       Changed(old, [](Bytes* b) { PutWord(b, 12, 0x20000000); })},
      {"old layout, cut", Cut(old, 20)},
      {"not a cache", Changed(good, [](Bytes* b) { (*b)[0] = 'G'; })},
      // The name itself as the file's last bytes, with no NUL after it.
      {"key ends at the end of the file", KeyAtTheEnd(NewCache(plain), 48, 0)},
      {"old layout, key ends at the end of the file", KeyAtTheEnd(OldCache(plain), 16, 16 + 12)},
      // One byte over the size bound, whatever it holds.
      {"larger than any cache",
       Changed(NewCache(plain),
               [](Bytes* b) { b->resize(platform::loader_cache::kMaxCacheBytes + 1); })},
  };
  for (const auto& row : rows) {
    // Read where the byte after it is a NUL that would end a key there, and
    // copied to an area of exactly its size, so that a read past it is seen
    // by the address sanitizer.
    const std::vector<std::uint8_t> exact(row.cache.begin(), row.cache.end());
    Bytes nulAfter = row.cache;
    nulAfter.push_back(0);
    for (const std::span<const std::uint8_t> cache :
         {std::span<const std::uint8_t>(nulAfter).first(row.cache.size()),
          std::span<const std::uint8_t>(exact)}) {
      const Finding found = Find(cache, kName);
      EXPECT_EQ(found.plain, "") << row.name;
      EXPECT_EQ(found.versioned, "") << row.name;
      EXPECT_EQ(found.morePlain.size(), 0u) << row.name;
    }
  }
  // The path cut short is not given; the whole one is; so is a cache at the
  // size bound.
  EXPECT_EQ(Find(good, kName).versioned, "/usr/local/lib/libSiUSBXp.so.1");
  EXPECT_EQ(Find(Changed(NewCache(plain),
                         [](Bytes* b) { b->resize(platform::loader_cache::kMaxCacheBytes); }),
                 kName)
                .plain,
            "/usr/lib/libSiUSBXp.so");
}

// A cache at the size bound whose entries all point into one long text
// with no NUL of its own (it runs into the last entry's strings): each key is
// read no further than the name, and each path no further than a path can
// be, so that the run reads it at once (the e2e cache cases show the time).
Bytes CacheOfOneLongText(const std::string& crafted) {
  constexpr std::uint32_t kCrafted = 349'524;
  const std::string key = "libSiUSBXp.so.1";
  const std::string path = "/usr/local/lib/libSiUSBXp.so.1";
  Bytes cache;
  PutText(&cache, "glibc-ld.so.cache1.1");
  cache.resize(48);
  PutWord(&cache, 20, kCrafted + 1);
  const std::size_t text = 48 + 24 * (std::size_t{kCrafted} + 1);
  const std::size_t last = platform::loader_cache::kMaxCacheBytes - key.size() - path.size() - 2;
  // The crafted entries' key at the text, their path after what `crafted` puts there.
  const std::size_t value = text + crafted.size();
  for (std::uint32_t i = 0; i <= kCrafted; ++i) {
    const std::size_t at = 48 + 24 * std::size_t{i};
    PutWord(&cache, at, 1);
    PutWord(&cache, at + 4, static_cast<std::uint32_t>(i < kCrafted ? text : last));
    PutWord(&cache, at + 8,
            static_cast<std::uint32_t>(i < kCrafted ? value : last + key.size() + 1));
  }
  cache.resize(text);
  PutText(&cache, crafted);
  cache.resize(last, 'l');
  PutText(&cache, key);
  cache.push_back(0);
  PutText(&cache, path);
  cache.push_back(0);
  return cache;
}

TEST(LoaderCache, EntriesPointingIntoOneLongTextAreEachReadOnlyAsFarAsTheyCanGo) {
  // Keys that begin as a versioned name but never end: ours, last, is found.
  const Bytes keys = CacheOfOneLongText("libSiUSBXp.so.1");
  ASSERT_EQ(keys.size(), platform::loader_cache::kMaxCacheBytes);
  EXPECT_EQ(Find(keys, kName).versioned, "/usr/local/lib/libSiUSBXp.so.1");
  // Keys that are the name itself, with a path far longer than any path:
  // a cache that lies, which finds nothing.
  const Bytes paths = CacheOfOneLongText(std::string(kName) + '\0');
  ASSERT_EQ(paths.size(), platform::loader_cache::kMaxCacheBytes);
  const Finding found = Find(paths, kName);
  EXPECT_EQ(found.plain, "");
  EXPECT_EQ(found.versioned, "");
}

// An ELF header's first kHeaderBytes: class, byte order and machine, the
// rest as a linker writes it.
Bytes ElfHeader(std::uint8_t elfClass, std::uint8_t data, std::uint16_t machine) {
  Bytes header = {0x7F, 'E', 'L', 'F', elfClass, data, 1, 0};
  header.resize(platform::elf::kHeaderBytes);
  header[16] = data == 2 ? 0 : 3;  // e_type ET_DYN
  header[17] = data == 2 ? 3 : 0;
  header[18] = static_cast<std::uint8_t>(data == 2 ? machine >> 8 : machine & 0xFF);
  header[19] = static_cast<std::uint8_t>(data == 2 ? machine & 0xFF : machine >> 8);
  return header;
}

TEST(ElfMachine, NamesWhatAHeaderIsFor) {
  const struct {
    std::uint8_t elfClass;
    std::uint8_t data;
    std::uint16_t machine;
    const char* name;
  } rows[] = {
      {2, 1, 62, "x86-64"},
      {1, 1, 3, "32-bit x86"},
      {1, 1, 62, "x32"},
      {2, 1, 183, "AArch64"},
      {1, 1, 40, "32-bit ARM"},
      {2, 1, 243, "64-bit RISC-V"},
      {2, 2, 21, "64-bit PowerPC"},
      {2, 2, 22, "s390x"},
      // The byte order named where it is not the machine's usual one.
      {2, 2, 183, "AArch64 (big-endian)"},
      {2, 1, 21, "64-bit PowerPC (little-endian)"},
      // A machine by its number, or of a class it never has.
      {2, 1, 4711, "machine 4711 (64-bit, little-endian)"},
      {2, 2, 40, "machine 40 (64-bit, big-endian)"},
  };
  for (const auto& row : rows) {
    const auto machine = platform::elf::MachineOf(ElfHeader(row.elfClass, row.data, row.machine));
    ASSERT_TRUE(machine.has_value()) << row.name;
    EXPECT_EQ(machine->bits, row.elfClass == 1 ? 32 : 64) << row.name;
    EXPECT_EQ(machine->bigEndian, row.data == 2) << row.name;
    EXPECT_EQ(machine->number, row.machine) << row.name;
    EXPECT_EQ(platform::elf::Name(*machine), row.name);
  }
}

TEST(ElfMachine, WhatIsNoHeaderIsNoMachine) {
  const Bytes good = ElfHeader(2, 1, 62);
  const struct {
    const char* name;
    Bytes bytes;
  } rows[] = {
      {"empty", {}},
      {"one byte short", Cut(good, platform::elf::kHeaderBytes - 1)},
      {"no magic", Changed(good, [](Bytes* b) { (*b)[1] = 'e'; })},
      {"class none", Changed(good, [](Bytes* b) { (*b)[4] = 0; })},
      {"class 3", Changed(good, [](Bytes* b) { (*b)[4] = 3; })},
      {"byte order none", Changed(good, [](Bytes* b) { (*b)[5] = 0; })},
      {"byte order 3", Changed(good, [](Bytes* b) { (*b)[5] = 3; })},
      {"a script", Bytes{'#', '!', '/', 'b', 'i', 'n', '/',  's', 'h', '\n',
                         'e', 'x', 'i', 't', ' ', '0', '\n', ' ', ' ', ' '}},
  };
  for (const auto& row : rows) {
    // Exactly its size, so that a read past it is seen by the address sanitizer.
    const std::vector<std::uint8_t> exact(row.bytes.begin(), row.bytes.end());
    EXPECT_FALSE(platform::elf::MachineOf(exact).has_value()) << row.name;
  }
  EXPECT_TRUE(platform::elf::MachineOf(good).has_value());
}

TEST(ElfMachine, AReasonNamesTheFileAndBothMachines) {
  const auto x86 = platform::elf::MachineOf(ElfHeader(2, 1, 62));
  const auto arm = platform::elf::MachineOf(ElfHeader(2, 1, 183));
  ASSERT_TRUE(x86 && arm);
  // The manual page's example.
  EXPECT_EQ(platform::elf::NotForThisProgram("/usr/lib/libSiUSBXp.so", *x86, *arm),
            "/usr/lib/libSiUSBXp.so is for x86-64; this program is for AArch64");
}

TEST(LoadFailureReason, IsOnePrintableLineOfBoundedLength) {
  using platform::bridge::kMaxReason;
  using platform::bridge::OneLine;
  const std::string longPath(2 * kMaxReason, 'a');
  const struct {
    std::string text;
    std::string line;
  } rows[] = {
      {"libSiUSBXp.so: cannot open shared object file",
       "libSiUSBXp.so: cannot open shared object file"},
      {"/tmp/a\nb/libSiUSBXp.so: undefined symbol", "/tmp/a\\x0Ab/libSiUSBXp.so: undefined symbol"},
      {"\r\t\x1B[31m\x7F", "\\x0D\\x09\\x1B[31m\\x7F"},
      {"Z:\\caf\xC3\xA9\\bin", "Z:\\caf\\xC3\\xA9\\bin"},
      {std::string("a\0b", 3), "a\\x00b"},
      {longPath, std::string(kMaxReason - 3, 'a') + "..."},
      {std::string(kMaxReason, 'b'), std::string(kMaxReason, 'b')},
  };
  for (const auto& row : rows) {
    const std::string line = OneLine(row.text);
    EXPECT_EQ(line, row.line);
    EXPECT_LE(line.size(), kMaxReason);
  }
  // An escape is never cut in half by the bound.
  const std::string escapes(kMaxReason, '\x01');
  const std::string line = OneLine(escapes);
  EXPECT_LE(line.size(), kMaxReason);
  EXPECT_TRUE(line.ends_with("\\x01..."));
}

}  // namespace
