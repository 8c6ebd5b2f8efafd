// Prints the 256-byte EDID of one board unit, read in eight 32-byte chunks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/handlers.h"
#include "commands/table.h"
#include "platform/platform.h"

namespace {

struct EdidSource {
  std::string_view keyword;
  TargetCode target;
  std::string_view heading;
};

constexpr EdidSource kSources[] = {
    {"READ_EDID_EPA", 0xE0, "EDID from EPA:\n"},
    {"READ_EDID_EPB", 0xE1, "EDID from EPB:\n"},
};

constexpr std::size_t kEdidSize = 256;
constexpr std::uint8_t kChunkSize = 32;
constexpr std::size_t kChunks = kEdidSize / kChunkSize;
constexpr std::size_t kBytesPerLine = 16;

}  // namespace

HandlerResult HandleReadEdid(std::string_view keyword) {
  const EdidSource* source = FindKeyword<EdidSource>(kSources, keyword);
  if (source == nullptr) return 0;
  platform::Print(source->heading);

  std::array<std::uint8_t, kReplyArea> reply{};
  const auto chunk = std::span(reply).first(kChunkSize);
  std::size_t wholeChunks = 0;
  for (std::size_t offset = 0; offset < kEdidSize; offset += kChunkSize) {
    // A chunk that does not arrive shows as zeros, never as the last one.
    std::fill(chunk.begin(), chunk.end(), std::uint8_t{0});
    const std::array<std::uint8_t, 3> payload = {0x22, kChunkSize,
                                                 static_cast<std::uint8_t>(offset)};
    std::size_t got = 0;
    const HandlerResult sent = SendQueryPacket(source->target, payload, reply, kChunkSize, &got);
    if (sent == 1 && got == kChunkSize) ++wholeChunks;
    // Only the bytes the library says it read count, whatever else it wrote.
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(got), chunk.end(), std::uint8_t{0});
    // The chunk's lines leave in one write: a C library may write a newline
    // handed to it alone straight out, a write per line.
    constexpr char kHex[] = "0123456789ABCDEF";
    std::array<char, std::size_t{kChunkSize} * 3 + kChunkSize / kBytesPerLine> text{};
    std::size_t at = 0;
    for (std::size_t j = 0; j < chunk.size(); ++j) {
      if (j % kBytesPerLine == 0) text[at++] = '\n';
      text[at++] = ' ';
      text[at++] = kHex[chunk[j] >> 4];
      text[at++] = kHex[chunk[j] & 0x0F];
    }
    platform::Print(std::string_view(text.data(), at));
  }
  if (wholeChunks == kChunks) return 1;
  // A reply that never came shows no warning of its own.
  ShowWarning("EDID incomplete: " + std::to_string(wholeChunks) + " of " + std::to_string(kChunks) +
              " chunks read");
  return 0;
}

std::span<const std::string_view> ReadEdidKeywords() { return kKeywordsOf<kSources>; }
