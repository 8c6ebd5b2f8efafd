#include "platform/load/loader_cache.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace platform::loader_cache {
namespace {

// The old layout: "ld.so-1.7.0", a count, then 12-byte entries whose string
// offsets count from the end of the entries.
constexpr std::string_view kOldMagic = "ld.so-1.7.0";
constexpr std::size_t kOldHeader = 16;
constexpr std::size_t kOldEntry = 12;
// The new layout: "glibc-ld.so.cache1.1", a count at 20, a 48-byte header,
// then 24-byte entries whose string offsets count from the new header.
constexpr std::string_view kNewMagic = "glibc-ld.so.cache1.1";
constexpr std::size_t kNewHeader = 48;
constexpr std::size_t kNewEntry = 24;
// Where the new layout follows the old one, it starts on this boundary.
constexpr std::size_t kNewAlignment = 8;

// The 32-bit word at `at`; beyond the end, one that no offset or count can
// be, so that every use of it fails its own bound.
std::uint32_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return UINT32_MAX;
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);  // the cache is in the machine's byte order
  return value;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// The longest path the cache's entries are read for: a value with no NUL
// within it is not a path.
constexpr std::size_t kMaxPath = 4096;
// The longest version after the name that a key is read for ("1.2.3").
constexpr std::size_t kMaxVersion = 32;

// The NUL-terminated text at `at`, at most `bound` bytes before its NUL, or
// nothing when it runs past that or off the end.
std::optional<std::string_view> Text(std::span<const std::uint8_t> strings, std::uint64_t at,
                                     std::size_t bound) {
  if (at >= strings.size()) return std::nullopt;
  const std::span<const std::uint8_t> rest = strings.subspan(static_cast<std::size_t>(at));
  const std::size_t length = std::min(rest.size(), bound + 1);
  const void* end = std::memchr(rest.data(), 0, length);
  if (end == nullptr) return std::nullopt;
  return std::string_view(
      reinterpret_cast<const char*>(rest.data()),
      static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - rest.data()));
}

enum class Key { kOther, kPlain, kVersioned };

// How the key at `at` stands to `name`: the name itself, the name with a
// version after it ("name.1", "name.1.2.3"), or neither. No more of it is read
// than the name, a dot and a version: every key of a cache may point into the
// same long text, and each must cost no more than its own few bytes.
Key KeyAt(std::span<const std::uint8_t> strings, std::uint64_t at, std::string_view name) {
  if (at >= strings.size() || strings.size() - at <= name.size()) return Key::kOther;
  const std::span<const std::uint8_t> rest = strings.subspan(static_cast<std::size_t>(at));
  if (!std::equal(name.begin(), name.end(), rest.begin())) return Key::kOther;
  if (rest[name.size()] == 0) return Key::kPlain;
  if (rest[name.size()] != '.') return Key::kOther;
  const std::optional<std::string_view> version =
      Text(rest.subspan(name.size() + 1), 0, kMaxVersion);
  if (!version || version->empty() || !std::isdigit(static_cast<unsigned char>(version->front())) ||
      !std::all_of(version->begin(), version->end(), [](char c) {
        return c == '.' || std::isdigit(static_cast<unsigned char>(c));
      })) {
    return Key::kOther;
  }
  return Key::kVersioned;
}

// Goes through `count` entries of `entrySize` bytes at `entries`, their key
// and value offsets at 4 and 8, the strings they point into in `strings`.
// An entry of ours whose path is not a path makes it a cache that lies.
Finding Scan(std::span<const std::uint8_t> entries, std::uint32_t count, std::size_t entrySize,
             std::span<const std::uint8_t> strings, std::string_view name) {
  Finding found;
  if (entries.size() / entrySize < count) return found;  // a count the file cannot hold
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * entrySize;
    const Key key = KeyAt(strings, Word(entries, at + 4), name);
    if (key == Key::kOther || (key == Key::kVersioned && !found.versioned.empty()) ||
        (key == Key::kPlain && found.morePlain.size() >= kMaxMorePlain)) {
      continue;
    }
    const auto value = Text(strings, Word(entries, at + 8), kMaxPath);
    if (!value) return {};
    if (value->empty()) continue;
    if (key == Key::kVersioned) {
      found.versioned = *value;
    } else if (found.plain.empty()) {
      found.plain = *value;
    } else if (found.morePlain.size() < kMaxMorePlain) {
      found.morePlain.emplace_back(*value);
    }
  }
  if (!found.plain.empty()) found.versioned.clear();
  return found;
}

Finding FindNew(std::span<const std::uint8_t> cache, std::string_view name) {
  if (!StartsWith(cache, kNewMagic) || cache.size() < kNewHeader) return {};
  return Scan(cache.subspan(kNewHeader), Word(cache, 20), kNewEntry, cache, name);
}

}  // namespace

Finding Find(std::span<const std::uint8_t> cache, std::string_view name) {
  if (cache.size() > kMaxCacheBytes || name.empty()) return {};
  if (StartsWith(cache, kNewMagic)) return FindNew(cache, name);
  if (!StartsWith(cache, kOldMagic) || cache.size() < kOldHeader) return {};
  const std::uint32_t count = Word(cache, 12);
  const std::span<const std::uint8_t> entries = cache.subspan(kOldHeader);
  if (entries.size() / kOldEntry < count) return {};
  const std::size_t end = kOldHeader + std::size_t{count} * kOldEntry;
  // The new layout after the old one holds the same names, with more besides.
  const std::size_t next = (end + kNewAlignment - 1) / kNewAlignment * kNewAlignment;
  if (next < cache.size()) {
    Finding found = FindNew(cache.subspan(next), name);
    if (!found.plain.empty() || !found.versioned.empty()) return found;
  }
  return Scan(entries, count, kOldEntry, cache.subspan(end), name);
}

}  // namespace platform::loader_cache
