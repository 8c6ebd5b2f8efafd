// What the program must do, written once for the in-process tests and the
// end-to-end tests: the usage text, every keyword's packets and pauses, and
// the format of the EDID dump.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

extern const char kUsageText[];

struct KeywordCase {
  std::string keyword;
  // One board call per packet, in order, as hex ("10 06 EA 23 02 0D").
  std::vector<std::string> packets;
  // The handler's own pause after each call, in ms (0: none).
  std::vector<std::uint32_t> pauses;
};

inline void PrintTo(const KeywordCase& entry, std::ostream* os) { *os << entry.keyword; }

const std::vector<KeywordCase>& AllKeywords();
// The row of AllKeywords() for a keyword that is one.
const KeywordCase& KeywordEntry(const std::string& keyword);
// The handler's own pauses of a row, in order, without the zeros.
std::vector<std::uint32_t> HandlerPauses(const KeywordCase& entry);

// Words that are not keywords: empty, wrong case, near misses, routes the
// board does not have, and keywords with something added.
const std::vector<std::string>& NotKeywords();

// A test name for any word: letters, digits and '_' kept, other bytes as
// _XX in hex, "empty" for the empty word.
std::string CaseName(const std::string& word);

bool IsEdidRead(const std::string& keyword);
bool IsQuery(const std::string& packet);
// The reply length a query packet asks for (its second byte).
int ReplyLength(const std::string& packet);

// Heading, then sixteen lines of sixteen " %02X" groups, each line begun by
// a line feed, no line feed after the last group.
std::string EdidDump(const std::string& heading, std::span<const std::uint8_t, 256> bytes);
