/*
 * Supplies the expected side of the tests as fixed tables and text builders. Small row builders
 * turn a keyword, a target byte and a value byte into hex packet strings with one pause per
 * packet, and the keyword table is made from them on first use. Lookups then return references
 * into that table or the refusal table, both of which last until the program ends. Other functions
 * classify a packet by its leading bytes, or format the notes, test names and EDID dump that a run
 * is compared with.
 */
#include "tests/expectations.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

// Adjacent literals join into one string, so the spaces before each line feed and the blank lines
// are part of the expected text. The header's extern declaration gives this const array external
// linkage; without it the array would be private to this file.
const char kUsageText[] =
    "\n Tessaroute Control Ver 1.5 \n"
    "\n Usage : Tessaroute <command> \n"
    "\n Port switch examples: \n"
    "\n Select ports:  1x1, 1x2, 2x1, 2x2, 2x3, 2x4, 3x3, 3x4, 4x3, 4x4\n\n"
    " Tessaroute.exe 2x1  <Input 2 routed to the output 1> \n"
    " Tessaroute.exe 2x3  <Input 2 routed to the output 3> \n"
    "\n Other commands :\n"
    " Hot Plug:  Tessaroute.exe <HPDx1> <HPDx2> <HPDx3> <HPDx4>  \n"
    " EDID Sel:  Tessaroute.exe <AutomixEDID> <FixedEDID> <CustomEDID>\n"
    " Advanced Audio: Tessaroute.exe <ADVAUDIO_ON> <ADVAUDIO_OFF>\n"
    " Reset HDMI:   Tessaroute.exe <RESTART_SOURCE> <RESTART_SINK>\n";

const char kHardwareNotFound[] = "Hardware not found!";

namespace {

// Set("HPDx1", "E0", "14") gives the single packet "10 06 E0 23 14 0D" and no pause.
KeywordCase Set(const char* keyword, const char* target, const char* value) {
  return {keyword, {std::string("10 06 ") + target + " 23 " + value + " 0D"}, {0}};
}

// The second packet repeats target and value behind "11 02 E5 23", and its leading 11 makes
// IsQuery count it as a query. For 2x3 the packets are "10 06 EB 23 01 0D", a 10 ms pause, then
// "11 02 E5 23 EB 01 0D".
KeywordCase Route(const char* keyword, const std::string& target, const std::string& value) {
  return {
      keyword,
      {"10 06 " + target + " 23 " + value + " 0D", "11 02 E5 23 " + target + " " + value + " 0D"},
      {10, 0}};
}

// Sends the same value to EA and then to EB, with 100 ms between the two and none after the
// second.
KeywordCase Mode(const char* keyword, const std::string& value) {
  return {keyword, {"10 06 EA 23 " + value + " 0D", "10 06 EB 23 " + value + " 0D"}, {100, 0}};
}

// All three packets are queries that ask for a two-byte reply; only the first two are followed by
// a pause.
KeywordCase EdidMode(const char* keyword, const std::string& mode) {
  return {keyword,
          {"11 02 E0 23 24 " + mode + " 0D", "11 02 E1 23 24 " + mode + " 0D",
           "11 02 E4 23 24 " + mode + " 0D"},
          {10, 10, 0}};
}

KeywordCase Restart(const char* keyword, const std::string& code) {
  // Unlike the other builders' rows, this one also pauses after its last packet.
  return {keyword, {"11 02 E0 23 " + code + " 40 0D", "11 02 E1 23 " + code + " 40 0D"}, {10, 10}};
}

KeywordCase ReadEdid(const char* keyword, const std::string& target) {
  KeywordCase entry{keyword, {}, {}};
  // Offsets advance by hex 20, which is 32 and also the reply length in the second byte, so eight
  // packets cover 8 * 32 = 256 bytes, the size EdidDump takes.
  for (const char* offset : {"00", "20", "40", "60", "80", "A0", "C0", "E0"}) {
    entry.packets.push_back("11 20 " + target + " 23 22 20 " + offset + " 0D");
    // Keeps pauses as long as packets, since the two lists are matched by position.
    entry.pauses.push_back(0);
  }
  return entry;
}

}  // namespace

// Keywords must stay unique, because KeywordEntry returns the first row that matches.
const std::vector<KeywordCase>& AllKeywords() {
  static const std::vector<KeywordCase> kAll = {
      Set("HPDx1", "E0", "14"),
      Set("HPDx2", "E2", "15"),
      Set("HPDx3", "E1", "15"),
      Set("HPDx4", "E1", "16"),
      Set("PWRxA_ON", "E0", "12"),
      Set("PWRxA_OFF", "E0", "13"),
      Set("PWRxB_ON", "E1", "12"),
      Set("PWRxB_OFF", "E1", "13"),
      Route("1x1", "EA", "01"),
      Route("1x2", "EA", "05"),
      Route("2x1", "EA", "02"),
      Route("2x2", "EA", "06"),
      Route("2x3", "EB", "01"),
      Route("2x4", "EB", "05"),
      Route("3x3", "EB", "02"),
      Route("3x4", "EB", "06"),
      Route("4x3", "EB", "03"),
      Route("4x4", "EB", "07"),
      {"RSTx1", {"10 06 E0 23 64 0D", "11 01 E3 23 00 0D"}, {0, 0}},
      Set("RSTx2", "A5", "64"),
      {"RSTx34", {"10 06 E1 23 64 0D", "11 01 E3 23 01 0D"}, {0, 0}},
      Mode("ENC_ON", "80"),
      Mode("ENC_OFF", "81"),
      Mode("ADVAUDIO_ON", "82"),
      Mode("ADVAUDIO_OFF", "83"),
      Mode("REMIX", "84"),
      Mode("USEDEFAULT", "85"),
      Mode("USEDEFAULT2", "86"),
      Mode("FAST_SW_ON", "87"),
      Mode("FAST_SW_OFF", "88"),
      Set("COPY_EDIDx1", "E0", "20"),
      Set("COPY_EDIDx34", "E1", "20"),
      ReadEdid("READ_EDID_EPA", "E0"),
      ReadEdid("READ_EDID_EPB", "E1"),
      EdidMode("AutomixEDID", "01"),
      EdidMode("FixedEDID", "02"),
      EdidMode("CustomEDID", "03"),
      Restart("RESTART_SOURCE", "18"),
      Restart("RESTART_SINK", "19"),
  };
  return kAll;
}

// The match is exact, including case, and the keyword must have a row, because the search result
// is dereferenced directly.
const KeywordCase& KeywordEntry(const std::string& keyword) {
  return *std::find_if(AllKeywords().begin(), AllKeywords().end(),
                       [&](const KeywordCase& entry) { return entry.keyword == keyword; });
}

// Dropping zeros breaks the match by position with packets: {10, 10, 0} becomes {10, 10}, and an
// EDID read-out gives an empty list.
std::vector<std::uint32_t> HandlerPauses(const KeywordCase& entry) {
  std::vector<std::uint32_t> pauses;
  for (std::uint32_t ms : entry.pauses) {
    if (ms != 0) pauses.push_back(ms);
  }
  return pauses;
}

// A row with one string leaves near empty, so no hint is expected, as for "2 x1", whose blank is
// inside the word. Rows that name a keyword but no Miss take the default, kCase.
const std::vector<NotKeyword>& NotKeywords() {
  // clang-format off
  static const std::vector<NotKeyword> kWords = {
      // empty, and keywords in the wrong case
      {""}, {"2X1", "2x1"}, {"hpdx1", "HPDx1"}, {"HPDX1", "HPDx1"},
      {"advaudio_on", "ADVAUDIO_ON"}, {"automixedid", "AutomixEDID"},
      {"AUTOMIXEDID", "AutomixEDID"}, {"FixedEdid", "FixedEDID"}, {"rstx34", "RSTx34"},
      {"usedefault2", "USEDEFAULT2"}, {"read_edid_epb", "READ_EDID_EPB"},
      // routes the board does not have, and near routes
      {"1x3"}, {"1x4"}, {"3x1"}, {"3x2"}, {"4x1"}, {"4x2"}, {"2x"}, {"x1"}, {"22x1"}, {"2x11"},
      {"1X3"},
      // near keywords of the other families
      {"PWRxC_ON"}, {"PWRxA"}, {"HPDx5"}, {"HPDx0"}, {"RSTx3"}, {"RSTx12"}, {"READ_EDID_EPC"},
      {"READ_EDID"}, {"RESTART"}, {"RESTART_SRC"}, {"ENC"}, {"COPY_EDIDx2"}, {"COPY_EDIDx3"},
      {"USEDEFAULT3"}, {"FAST_SW"}, {"hpdx"}, {"ENC_ONN"},
      // keywords with blanks around them, and with something else around them
      {"2x1 ", "2x1", Miss::kBlanks}, {" 2x1", "2x1", Miss::kBlanks},
      {"2x1\n", "2x1", Miss::kBlanks}, {"ADVAUDIO_ON ", "ADVAUDIO_ON", Miss::kBlanks},
      {"REMIX\t", "REMIX", Miss::kBlanks}, {"2x1\r", "2x1", Miss::kBlanks},
      {" \t hpdx1 \r\n", "HPDx1", Miss::kCaseAndBlanks}, {"ENC_ON\v", "ENC_ON", Miss::kBlanks},
      {"2X1\r", "2x1", Miss::kCaseAndBlanks},
      {" "}, {"2 x1"}, {"\"2x1\""}, {"-2x1"}, {"2x1."},
      // the program's own name, and letters beyond ASCII, which keep their case
      {"Tessaroute"}, {"\xC2\xB2x1"},
      // what other programs take for options, but with something added
      {"--help "}, {"-H"}, {"--HELP"}, {"-version"}, {"--version=1"}, {"-v"},
  };
  // clang-format on
  return kWords;
}

std::string NearMissNote(const std::string& keyword, Miss miss) {
  const char* why = miss == Miss::kCase     ? "keywords are case-sensitive"
                    : miss == Miss::kBlanks ? "keywords have no blanks around them"
                                            : "keywords are case-sensitive and have no blanks "
                                              "around them";
  return "did you mean " + keyword + "? (" + why + ")";
}

std::string NearMissHint(const std::string& keyword, Miss miss) {
  return "tessaroute: " + NearMissNote(keyword, miss);
}

std::string CountNote(std::size_t words) {
  // The explicit std::string gives both branches one type; zero words reads "none given" rather
  // than "0 given".
  return "one keyword expected, " + (words == 0 ? std::string("none") : std::to_string(words)) +
         " given";
}

std::string HelpNote(const std::string& manual) {
  return "there are no options; see the manual: " + manual;
}

// The macro must expand to a string literal, since it is joined to the text at compile time.
std::string VersionNote() { return "version " TESSAROUTE_VERSION; }

// "2x1 " becomes "2x1_20". An underscore is kept as it is, so a word spelled "_20" would get the
// same name as a single blank.
std::string CaseName(const std::string& word) {
  if (word.empty()) return "empty";
  std::string name;
  for (const char ch : word) {
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
      name += ch;
    } else {
      // Holds an underscore, two hex digits and the terminating null. The cast keeps a byte such
      // as C2 from being sign-extended into more digits.
      char code[4];
      std::snprintf(code, sizeof code, "_%02X", static_cast<unsigned char>(ch));
      name += code;
    }
  }
  return name;
}

bool IsEdidRead(const std::string& keyword) { return keyword.rfind("READ_EDID_", 0) == 0; }

// Any keyword other than READ_EDID_EPA gets the EPB heading, so call this only for words
// IsEdidRead accepts.
std::string EdidHeading(const std::string& keyword) {
  return keyword == "READ_EDID_EPA" ? "EDID from EPA:\n" : "EDID from EPB:\n";
}

std::string EdidIncomplete(std::size_t wholeChunks) {
  return "EDID incomplete: " + std::to_string(wholeChunks) + " of 8 chunks read";
}

// The flags follow the order callFails, packetWritten, boardGivenItsTime. Refusals up to the flush
// stop the call before its packet; a refused write keeps the 100 ms only for a query, as
// CheckDelays also expects.
const std::vector<Refusal>& Refusals() {
  const std::string notFound = kHardwareNotFound;
  // clang-format off
  static const std::vector<Refusal> kAll = {
      {CallKind::kCount, {notFound}, true, false, false},
      {CallKind::kSerial, {"Error retrieving serial string!", notFound}, true, false, false},
      {CallKind::kProduct, {"Unable to retrive product string!", notFound}, true, false, false},
      {CallKind::kOpen, {"Unable to open handle to device!", notFound}, true, false, false},
      {CallKind::kFlush, {"Unable to flush device bufers!", notFound}, true, false, false},
      {CallKind::kSetWrite, {"Error Sending Code"}, true, true, false},
      {CallKind::kQueryWrite, {"Error Sending Code"}, true, true, true},
      {CallKind::kQueueCheck, {"Error Checking Queue"}, true, true, true},
      {CallKind::kRead, {"Error Reading Data"}, true, true, true},
      {CallKind::kClose, {"Unable to close device handle!"}, false, true, true},
  };
  // clang-format on
  return kAll;
}

// Each CallKind has a row now; a new kind needs one too, as the result is dereferenced without a
// check.
const Refusal& RefusalOf(CallKind kind) {
  return *std::find_if(Refusals().begin(), Refusals().end(),
                       [&](const Refusal& r) { return r.kind == kind; });
}

bool IsQuery(const std::string& packet) { return packet.rfind("11 ", 0) == 0; }

// Takes the two digits at index 3 and reads them as hex, so "11 20 E0 ..." gives 32. The packet
// must have at least three characters, or substr throws.
int ReplyLength(const std::string& packet) {
  return static_cast<int>(std::strtol(packet.substr(3, 2).c_str(), nullptr, 16));
}

std::string EdidDump(const std::string& heading, std::span<const std::uint8_t, 256> bytes) {
  std::string out = heading;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char group[4];
    std::snprintf(group, sizeof group, " %02X", bytes[i]);
    // The line feed comes before groups 0, 16, 32 and so on, so the last line has none after it. A
    // heading that ends in a line feed is therefore followed by an empty line.
    if (i % 16 == 0) out += "\n";
    out += group;
  }
  return out;
}
