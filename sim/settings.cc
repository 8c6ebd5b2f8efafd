#include "sim/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

#include "record/line.h"
#include "sim/replay.h"

namespace sim {
namespace {

// Empty pieces are kept: "a,,b" gives three parts, and "a," gives two, the last one empty. When no
// separator is left, end becomes the size and start passes it, which ends the loop.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(sep, start), text.size());
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A whole decimal number of 32 bits, and nothing else (no sign, no blank).
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so without the test of end "12x" would
  // pass as 12. 4294967296 comes back as an error, being one too large for 32 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

// "name" (every call) or "name@n" (the n-th, from 1).
// cppcheck does not see the members read through std::optional.
struct Rule {
  std::string name;  // cppcheck-suppress unusedStructMember
  unsigned n;        // cppcheck-suppress unusedStructMember
};

std::optional<Rule> ParseRule(const std::string& item) {
  const std::size_t at = item.find('@');
  if (at == std::string::npos) return Rule{item, 0};
  const std::optional<std::uint32_t> n = ParseNumber(std::string_view(item).substr(at + 1));
  // A written 0 is refused because n = 0 already means every call: "x@0" fails, while "x" gives 0.
  if (!n || *n == 0) return std::nullopt;
  return Rule{item.substr(0, at), *n};
}

// "op" or "op@n", op the word a recording gives an operation (record/line.h).
bool ParseOpRule(const std::string& item, siusbxp::Op* op, unsigned* n) {
  const std::optional<Rule> rule = ParseRule(item);
  // op and n are written only after both halves are understood, so a failed parse leaves them
  // alone.
  if (!rule) return false;
  const std::optional<siusbxp::Op> found = record::OpOfWord(rule->name);
  if (!found) return false;
  *op = *found;
  *n = rule->n;
  return true;
}

// The items of a comma-separated variable; none when it is unset or empty.
std::vector<std::string> Items(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return {};
  return Split(value, ',');
}

}  // namespace

Settings ReadSettings() {
  Settings s;
  if (const char* path = std::getenv("TRSIM_TRACE"); path != nullptr) s.tracePath = path;

  // Unset and empty differ: unset gives one readable device, "2022"; empty gives no device at all.
  if (std::getenv("TRSIM_DEVICES") == nullptr) {
    s.devices = {{"2022", true}};
  } else {
    for (const std::string& d : Items("TRSIM_DEVICES")) {
      s.devices.push_back(d == "?" ? Device{"", false} : Device{d, true});
    }
  }

  if (const char* count = std::getenv("TRSIM_DEVICE_COUNT"); count != nullptr) {
    // A variable set to nothing is a problem here too. After a problem deviceCount stays unset.
    s.deviceCount = ParseNumber(count);
    if (!s.deviceCount)
      s.problems.push_back(std::string("TRSIM_DEVICE_COUNT: not a count: ") + count);
  }

  for (const std::string& item : Items("TRSIM_FAIL")) {
    siusbxp::Op op{};
    unsigned n = 0;
    if (ParseOpRule(item, &op, &n)) {
      s.faults.push_back({op, n});
    } else {
      s.problems.push_back("TRSIM_FAIL: not an operation: " + item);
    }
  }

  for (const std::string& item : Items("TRSIM_SLOW")) {
    // The last colon separates the delay: "x@2:500" is the rule "x@2" and 500 ms. An item without
    // a colon leaves ms empty and is reported.
    const std::size_t colon = item.rfind(':');
    siusbxp::Op op{};
    unsigned n = 0;
    const std::optional<std::uint32_t> ms =
        colon == std::string::npos ? std::nullopt
                                   : ParseNumber(std::string_view(item).substr(colon + 1));
    if (ms && ParseOpRule(item.substr(0, colon), &op, &n)) {
      s.slow.push_back({op, n, *ms});
    } else {
      s.problems.push_back("TRSIM_SLOW: not a slow call: " + item);
    }
  }

  for (const std::string& item : Items("TRSIM_REPLY")) {
    const std::optional<Rule> rule = ParseRule(item);
    if (rule && rule->name == "none") {
      s.replies.push_back({ReplyKind::kNone, rule->n});
    } else if (rule && rule->name == "short") {
      s.replies.push_back({ReplyKind::kShort, rule->n});
    } else if (rule && rule->name == "overstated") {
      s.replies.push_back({ReplyKind::kOverstated, rule->n});
    } else {
      s.problems.push_back("TRSIM_REPLY: not a reply rule: " + item);
    }
  }

  if (const char* delay = std::getenv("TRSIM_REPLY_DELAY_MS"); delay != nullptr) {
    const std::optional<std::uint32_t> ms = ParseNumber(delay);
    // A delay that is not understood keeps the default of 0.
    if (ms) s.replyDelayMs = *ms;
    if (!ms) s.problems.push_back(std::string("TRSIM_REPLY_DELAY_MS: not a delay: ") + delay);
  }

  if (const char* handle = std::getenv("TRSIM_HANDLE"); handle != nullptr && *handle != '\0') {
    if (std::string_view(handle) == "none") {
      s.openHandsOutNoBoard = true;
    } else {
      s.problems.push_back(std::string("TRSIM_HANDLE: not a handle rule: ") + handle);
    }
  }

  if (const char* strings = std::getenv("TRSIM_STRINGS"); strings != nullptr && *strings != '\0') {
    if (std::string_view(strings) == "unterminated") {
      s.unterminatedStrings = true;
    } else {
      s.problems.push_back(std::string("TRSIM_STRINGS: not a string rule: ") + strings);
    }
  }

  if (const char* signal = std::getenv("TRSIM_SIGNAL"); signal != nullptr) {
    // "0" gives a delay that is set to 0 ms, which is not the same as an unset one.
    s.signalAfterWriteMs = ParseNumber(signal);
    if (!s.signalAfterWriteMs)
      s.problems.push_back(std::string("TRSIM_SIGNAL: not a delay: ") + signal);
  }

  if (const char* folder = std::getenv("TRSIM_SHARED"); folder != nullptr) s.sharedFolder = folder;
  if (const char* helper = std::getenv("TRSIM_HELPER"); helper != nullptr) s.helperLibrary = helper;
  if (const char* replay = std::getenv("TRSIM_REPLAY"); replay != nullptr) s.replayPath = replay;
  for (const std::string& item : Items("TRSIM_MISSING")) {
    // The words are only checked here; MissingOperations collects the good ones.
    if (!record::OpOfWord(item)) s.problems.push_back("TRSIM_MISSING: not an operation: " + item);
  }
  return s;
}

std::vector<siusbxp::Op> MissingOperations() {
  std::vector<siusbxp::Op> missing;
  for (const std::string& item : Items("TRSIM_MISSING")) {
    if (const std::optional<siusbxp::Op> op = record::OpOfWord(item)) missing.push_back(*op);
  }
  if (const char* replay = std::getenv("TRSIM_REPLAY"); replay != nullptr && *replay != '\0') {
    for (const std::string& name : MissingInRecording(replay)) {
      // Names from the recording go through OpNamed, words of the variable through OpOfWord. An
      // operation given by both is listed twice.
      if (const std::optional<siusbxp::Op> op = record::OpNamed(name)) missing.push_back(*op);
    }
  }
  return missing;
}

std::string DevicesText(const std::vector<Device>& devices) {
  std::string text;
  // A comma after every device but the last: a serial may be empty.
  for (const Device& d : devices) {
    if (&d != &devices.front()) text += ",";
    text += d.serialReadable ? d.serial : "?";
  }
  return text;
}

}  // namespace sim
