// What the program must do, written once for the in-process tests and the
// end-to-end tests: the usage text, every keyword's packets and pauses, and
// the format of the EDID dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

extern const char kUsageText[];
// What each board call that cannot find or open the board shows, last.
extern const char kHardwareNotFound[];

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

// What the hint after the usage text says was wrong with a near miss.
enum class Miss {
  kCase,
  kBlanks,
  kCaseAndBlanks,
};

// A word that is not a keyword, and the keyword the run names after the
// usage text when the word is one but for letter case or blanks around it.
struct NotKeyword {
  std::string word;
  std::string near;  // empty: no hint
  Miss miss = Miss::kCase;
};

// Words that are not keywords: empty, wrong case, near misses, routes the
// board does not have, and keywords with something added.
const std::vector<NotKeyword>& NotKeywords();

// The note a near miss gets on standard error after the usage text, without
// "tessaroute: ".
std::string NearMissNote(const std::string& keyword, Miss miss);
// The line itself.
std::string NearMissHint(const std::string& keyword, Miss miss = Miss::kCase);

// The note after the usage text of a command line that is not one word, and
// of the words that other programs take for options ("--help", "-h",
// "--version"); `manual` is what the platform says the manual is.
std::string CountNote(std::size_t words);
std::string HelpNote(const std::string& manual);
std::string VersionNote();

// A test name for any word: letters, digits and '_' kept, other bytes as
// _XX in hex, "empty" for the empty word.
std::string CaseName(const std::string& word);

bool IsEdidRead(const std::string& keyword);
// "EDID from EPA:\n" or "EDID from EPB:\n", for a read-out keyword.
std::string EdidHeading(const std::string& keyword);
// The warning a read-out ends with when not all of its eight chunks arrived
// whole: "EDID incomplete: N of 8 chunks read".
std::string EdidIncomplete(std::size_t wholeChunks);
bool IsQuery(const std::string& packet);
// The reply length a query packet asks for (its second byte).
int ReplyLength(const std::string& packet);

// The kinds of bridge call a refusal can hit, as a board call makes them.
enum class CallKind {
  kCount,
  kSerial,
  kProduct,
  kOpen,
  kFlush,
  kSetWrite,
  kQueryWrite,
  kQueueCheck,
  kRead,
  kClose,
};

// What refusing one call of a kind does to the board call it belongs to,
// with the board the only device attached.
struct Refusal {
  CallKind kind;
  // What the board call shows; the first is the refused call's own warning
  // (a refused count has none but "Hardware not found!").
  std::vector<std::string> warnings;
  bool callFails;
  bool packetWritten;      // the board call's packet is still written
  bool boardGivenItsTime;  // the 100 ms after the packet still happen
};

const Refusal& RefusalOf(CallKind kind);
const std::vector<Refusal>& Refusals();

// Heading, then sixteen lines of sixteen " %02X" groups, each line begun by
// a line feed, no line feed after the last group.
std::string EdidDump(const std::string& heading, std::span<const std::uint8_t, 256> bytes);
