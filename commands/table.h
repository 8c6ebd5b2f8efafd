// Each command family keeps its keywords in a constexpr table of rows that
// start with the keyword; a handler looks its keyword up and acts on the row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "board/link.h"

// A keyword that sends one set packet.
struct SetCommand {
  std::string_view keyword;
  TargetCode target;
  std::uint8_t value;
};

// Whole-string, case-sensitive match; nullptr when the keyword is not there.
template <typename Row>
constexpr const Row* FindKeyword(std::span<const Row> table, std::string_view keyword) {
  for (const Row& row : table) {
    if (row.keyword == keyword) return &row;
  }
  return nullptr;
}

// The keywords of a table, in its order.
template <typename Row, std::size_t kRows>
constexpr std::array<std::string_view, kRows> KeywordsOf(const Row (&table)[kRows]) {
  std::array<std::string_view, kRows> words{};
  for (std::size_t i = 0; i < kRows; ++i) words[i] = table[i].keyword;
  return words;
}
template <const auto& kTable>
inline constexpr auto kKeywordsOf = KeywordsOf(kTable);

// The one set packet of a table row, or 0 without touching the board when
// the keyword is not in the table.
inline HandlerResult SendSetPacketFromTable(std::span<const SetCommand> table,
                                            std::string_view keyword) {
  const SetCommand* row = FindKeyword(table, keyword);
  return row == nullptr ? 0 : SendSetPacket(row->target, row->value);
}

// 1 only when both board calls succeeded.
inline HandlerResult AllSucceeded(HandlerResult first, HandlerResult second) {
  return (first == 1 && second == 1) ? 1 : 0;
}
