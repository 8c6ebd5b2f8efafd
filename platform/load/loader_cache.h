// Reading the dynamic linker's cache (/etc/ld.so.cache, what `ldconfig -p`
// lists) for the bridge library's names, to tell a user whose library is
// installed under a versioned name only that the plain name is missing.
// The cache is the system's file, not ours: every count and offset in it is
// checked against its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::loader_cache {

// Caches larger than this are not read: real ones are a few hundred KiB.
inline constexpr std::size_t kMaxCacheBytes = 16u << 20;

// How many more entries of `name` itself are kept: one a machine the cache
// lists the library for (a 32-bit one beside a 64-bit one, say).
inline constexpr std::size_t kMaxMorePlain = 8;

struct Finding {
  std::string plain;      // the path the cache has for `name` itself, if any
  std::string versioned;  // else the path of a `name`.N... it has, if any
  // The paths of the cache's further entries for `name` itself, in its order.
  std::vector<std::string> morePlain;
};

// Looks `name` up among the cache's entries, in either of the two layouts
// glibc writes (the old one with the new one after it, or the new alone).
// A cache it cannot make sense of finds nothing.
Finding Find(std::span<const std::uint8_t> cache, std::string_view name);

}  // namespace platform::loader_cache
