#include "sim/settings.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace sim {
namespace {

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

// "name" or "name@n".
bool ParseRule(const std::string& item, std::string* name, unsigned* n) {
  const std::size_t at = item.find('@');
  *name = item.substr(0, at);
  *n = 0;
  if (at == std::string::npos) return true;
  char* end = nullptr;
  const unsigned long value = std::strtoul(item.c_str() + at + 1, &end, 10);
  if (end == item.c_str() + at + 1 || *end != '\0' || value == 0) return false;
  *n = static_cast<unsigned>(value);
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

  if (std::getenv("TRSIM_DEVICES") == nullptr) {
    s.devices = {{"2022", true}};
  } else {
    for (const std::string& d : Items("TRSIM_DEVICES")) {
      s.devices.push_back(d == "?" ? Device{"", false} : Device{d, true});
    }
  }

  for (const std::string& item : Items("TRSIM_FAIL")) {
    std::string name;
    unsigned n = 0;
    const auto* op = std::find(std::begin(kOpNames), std::end(kOpNames),
                               std::string_view(ParseRule(item, &name, &n) ? name : ""));
    if (op == std::end(kOpNames)) {
      s.problems.push_back("TRSIM_FAIL: not an operation: " + item);
      continue;
    }
    s.faults.push_back({static_cast<Op>(op - std::begin(kOpNames)), n});
  }

  for (const std::string& item : Items("TRSIM_REPLY")) {
    std::string name;
    unsigned n = 0;
    const bool ok = ParseRule(item, &name, &n);
    if (ok && name == "none") {
      s.replies.push_back({ReplyKind::kNone, n});
    } else if (ok && name == "short") {
      s.replies.push_back({ReplyKind::kShort, n});
    } else {
      s.problems.push_back("TRSIM_REPLY: not a reply rule: " + item);
    }
  }

  if (const char* delay = std::getenv("TRSIM_REPLY_DELAY_MS"); delay != nullptr) {
    s.replyDelayMs = static_cast<std::uint32_t>(std::strtoul(delay, nullptr, 10));
  }
  return s;
}

std::string DevicesText(const std::vector<Device>& devices) {
  std::string text;
  for (const Device& d : devices) {
    text += (text.empty() ? "" : ",") + (d.serialReadable ? d.serial : "?");
  }
  return text;
}

}  // namespace sim
