#include "record/line.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace record {
namespace {

std::string Number(std::uint64_t n) { return std::to_string(n); }

// Takes the whole text or nothing: a sign, a space, trailing characters as in "12x" and a value
// over 64 bits all give nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A quoted text from `at` (its opening quote); the text, and `at` moved
// past the closing quote. nullopt when it does not close.
std::optional<std::string> Unquote(std::string_view line, std::size_t* at) {
  std::string text;
  for (std::size_t i = *at + 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      *at = i + 1;
      return text;
    }
    // A backslash with nothing after it is kept as text; the loop then runs out and the text
    // counts as unclosed.
    if (line[i] != '\\' || i + 1 >= line.size()) {
      text += line[i];
      continue;
    }
    ++i;
    // `\x41` becomes 4 * 16 + 1 = 65, the letter A. Without two hex digits after it, the x is
    // taken as a plain escaped character.
    if (line[i] == 'x' && i + 2 < line.size() && HexDigit(line[i + 1]) >= 0 &&
        HexDigit(line[i + 2]) >= 0) {
      text += static_cast<char>(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2]));
      i += 2;
    } else {
      text += line[i];
    }
  }
  return std::nullopt;
}

// The words are views into `text`, good only while it lives. Several spaces in a row give no empty
// words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool IsByte(std::string_view word) {
  return word.size() == 2 && HexDigit(word[0]) >= 0 && HexDigit(word[1]) >= 0;
}

}  // namespace

std::optional<siusbxp::Op> OpOfWord(std::string_view word) {
  for (int op = 0; op < siusbxp::kOps; ++op) {
    if (word == siusbxp::kOperations[op].word) return static_cast<siusbxp::Op>(op);
  }
  return std::nullopt;
}

std::optional<siusbxp::Op> OpNamed(std::string_view wordOrName) {
  if (const std::optional<siusbxp::Op> op = OpOfWord(wordOrName)) return op;
  for (int op = 0; op < siusbxp::kOps; ++op) {
    if (wordOrName == siusbxp::kOperations[op].name) return static_cast<siusbxp::Op>(op);
  }
  return std::nullopt;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Room for a space, two digits and the closing zero.
    char group[4];
    std::snprintf(group, sizeof group, "%s%02X", i ? " " : "", bytes[i]);
    out += group;
  }
  return out;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and print as more than two
    // digits; unsigned, it gives \xE9, which Unquote turns back into the same byte.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte > 0x7E) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string HandleText(const void* handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  return value == ~std::uintptr_t{0} ? "-1" : Number(value);
}

// The inverse of HandleText; text that is no number gives 0.
std::uintptr_t HandleValue(std::string_view text) {
  if (text == "-1") return ~std::uintptr_t{0};
  return static_cast<std::uintptr_t>(ParseNumber(text).value_or(0));
}

std::string CountCall() { return "count"; }
std::string StringCall(std::uint32_t index, std::uint32_t option) {
  return "string " + Number(index) + " " + Number(option);
}
std::string OpenCall(std::uint32_t index) { return "open " + Number(index); }
std::string CloseCall(const void* handle) { return "close " + HandleText(handle); }
std::string ReadCall(const void* handle, std::uint32_t toRead) {
  return "read " + HandleText(handle) + " " + Number(toRead);
}
std::string WriteCall(const void* handle, std::span<const std::uint8_t> packet) {
  std::string call = "write " + HandleText(handle);
  // An empty packet leaves no trailing space after the handle.
  if (!packet.empty()) call.append(" ").append(Hex(packet));
  return call;
}
std::string FlushCall(const void* handle, std::uint8_t flushTransmit, std::uint8_t flushReceive) {
  return "flush " + HandleText(handle) + " " + Number(flushTransmit) + " " + Number(flushReceive);
}
std::string QueueCall(const void* handle) { return "queue " + HandleText(handle); }

std::string CallText(std::string_view call, int status, std::string_view results) {
  std::string text = std::string(call) + " = " + std::to_string(status);
  if (!results.empty()) text.append(" ").append(results);
  return text;
}

std::string QueueRunLine(const QueueRun& run) {
  return CallText(QueueCall(run.handle), run.status,
                  "bytes=" + Number(run.bytes) + " qstatus=" + Number(run.queueStatus) + " calls=" +
                      Number(run.calls) + " took=" + std::to_string(run.endUs - run.firstUs));
}

QueueRun CountQueueCheck(QueueRun* run, const QueueRun& check) {
  QueueRun ended;
  if (run->active && (run->handle != check.handle || run->status != check.status ||
                      run->bytes != check.bytes || run->queueStatus != check.queueStatus)) {
    ended = *run;
    *run = QueueRun{};
  }
  if (!run->active) {
    *run = check;
    run->active = true;
    run->calls = 0;
  }
  run->endUs = check.endUs;
  run->calls += check.calls;
  return ended;
}

std::uint64_t Entry::number(std::string_view key, std::uint64_t fallback) const {
  const auto it = values.find(key);
  if (it == values.end()) return fallback;
  // A value that is there but does not parse gives the fallback too, so a caller cannot tell it
  // from an absent one.
  return ParseNumber(it->second).value_or(fallback);
}

namespace {

// The values a line gives as whole numbers (a handle as one, or -1).
constexpr std::string_view kNumbers[] = {"count", "got",  "written", "bytes",  "qstatus",
                                         "calls", "took", "ordinal", "status", "argc"};

bool IsHandle(std::string_view text) { return text == "-1" || ParseNumber(text).has_value(); }

// A damaged line: nullopt, and why where asked.
std::optional<Entry> Damaged(std::string* problem, std::string why) {
  if (problem != nullptr) *problem = std::move(why);
  return std::nullopt;
}

// What a strict reading finds wrong with a line that parsed: its kind, its
// numbers, and for a read whether its bytes are as many as it got.
std::string ProblemOf(const Entry& e, const std::vector<std::string_view>& bare) {
  const bool isCall = OpOfWord(e.word).has_value();
  if (!isCall && e.word != "recorder" && e.word != "missing" && e.word != "exit") {
    return "`" + e.word + "` is no kind of line a recording has";
  }
  for (const auto& [key, value] : e.values) {
    const bool number =
        std::find(std::begin(kNumbers), std::end(kNumbers), key) != std::end(kNumbers);
    if ((number && !ParseNumber(value)) || (key == "handle" && !IsHandle(value))) {
      return std::string("`").append(key).append("=").append(value).append("` is not a number");
    }
  }
  // A missing operation's name is its one bare word.
  const std::size_t allowed = e.word == "missing" ? 1 : 0;
  if (bare.size() > allowed)
    return std::string("`").append(bare[allowed]).append("` is not a value");
  if (e.word != siusbxp::kOperations[siusbxp::kRead].word) return "";
  const std::vector<std::string_view> call = Words(e.call);
  const std::optional<std::uint64_t> asked = call.size() == 3 ? ParseNumber(call[2]) : std::nullopt;
  if (!asked || !IsHandle(call[1])) return "`" + e.call + "` is not a read";
  const std::uint64_t got = e.number("got");
  // What the area holds: what the read claimed, or what was put there.
  const std::uint64_t put = e.values.count("written") != 0 ? e.number("written") : got;
  const std::uint64_t given =
      e.status == 0 && e.values.count("got") != 0 ? std::min(put, *asked) : 0;
  if (e.reply.size() != given) {
    return "a read that got " + std::to_string(got) + " of " + std::to_string(*asked) +
           " bytes gives " + std::to_string(e.reply.size());
  }
  return "";
}

}  // namespace

std::optional<Entry> ParseLine(std::string_view line, std::string* problem) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Only the start of the line is split, since just the first three words are needed here and a
  // write's packet can be long.
  const std::vector<std::string_view> head = Words(line.substr(0, 64));
  if (head.size() < 3) return Damaged(problem, "not a line of a recording");
  const auto us = ParseNumber(head[0]);
  const auto pid = ParseNumber(head[1]);
  if (!us || !pid) return Damaged(problem, "not a line of a recording");
  Entry e;
  e.us = static_cast<long long>(*us);
  e.pid = static_cast<unsigned long>(*pid);
  // The search starts no later than the end of the process id. In "12 7 read" it starts at 3, the
  // 7, and finds the word at 5.
  const std::size_t bodyAt = line.find(head[2], head[0].size() + head[1].size());
  const std::string_view body = line.substr(bodyAt);
  e.word = std::string(head[2]);
  // For a line that ends with its word, the position after the space would lie past the end, where
  // substr throws; the minimum gives an empty rest instead.
  e.rest = std::string(body.substr(std::min(body.size(), e.word.size() + 1)));

  std::string_view results;
  if (OpOfWord(e.word)) {
    const std::size_t equals = body.find(" = ");
    if (equals == std::string_view::npos) return Damaged(problem, "a call with no status");
    e.call = std::string(body.substr(0, equals));
    std::string_view after = body.substr(equals + 3);
    const std::size_t space = std::min(after.find(' '), after.size());
    const auto [end, error] = std::from_chars(after.data(), after.data() + space, e.status);
    // Only a strict reading refuses a bad status; otherwise one with no leading number leaves the
    // status at 0.
    if (problem != nullptr && (space == 0 || error != std::errc() || end != after.data() + space)) {
      return Damaged(problem,
                     "the status `" + std::string(after.substr(0, space)) + "` is not a number");
    }
    results = after.substr(std::min(after.size(), space + 1));
  } else {
    results = e.rest;
  }
  // key=value words, a quoted text, and the reply bytes after got=.
  std::vector<std::string_view> bare;
  for (std::size_t at = 0; at < results.size();) {
    if (results[at] == ' ') {
      ++at;
      continue;
    }
    if (results[at] == '"') {
      const std::optional<std::string> text = Unquote(results, &at);
      if (!text) return Damaged(problem, "a text with no closing quote");
      e.text = *text;
      continue;
    }
    const std::size_t end = std::min(results.find(' ', at), results.size());
    const std::string_view word = results.substr(at, end - at);
    const std::size_t eq = word.find('=');
    // key="a quoted text"
    if (eq != std::string_view::npos && eq + 1 < word.size() && word[eq + 1] == '"') {
      // `word` was cut at the first space, which may lie inside the quotes, so the text is read
      // from `results` itself. For command="a b" at the start, the equals sign is at 7 and the
      // quote at 8.
      std::size_t quote = at + eq + 1;
      const std::optional<std::string> text = Unquote(results, &quote);
      if (!text) return Damaged(problem, "a text with no closing quote");
      e.values[std::string(word.substr(0, eq))] = *text;
      at = quote;
      continue;
    }
    at = end;
    if (eq != std::string_view::npos) {
      // A key given twice keeps its last value.
      e.values[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
    } else if (e.word == "read" && IsByte(word)) {
      // "EA" gives 14 * 16 + 10 = 234. In lines of other kinds such a word counts as bare.
      e.reply.push_back(static_cast<std::uint8_t>(HexDigit(word[0]) * 16 + HexDigit(word[1])));
    } else {
      bare.push_back(word);
    }
  }
  // For a sound line ProblemOf returns an empty string, which also clears whatever the caller's
  // string held before.
  if (problem != nullptr) {
    *problem = ProblemOf(e, bare);
    if (!problem->empty()) return std::nullopt;
  }
  return e;
}

Recording ParseRecording(std::string_view text) {
  Recording recording;
  std::map<unsigned long, std::size_t> open;  // a process's run under way
  std::vector<std::string> comments;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    const bool ended = newline != std::string_view::npos;
    std::string_view line = text.substr(start, (ended ? newline : text.size()) - start);
    start = ended ? newline + 1 : text.size();
    ++number;
    const auto fail = [&](const std::string& why) {
      recording.runs.clear();
      recording.problem = "line " + std::to_string(number) + ": " + why;
      return recording;
    };
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;
    std::optional<Entry> e;
    if (line.front() == '#') {
      // A process's note: as a line, read leniently, and never a call.
      e = ParseLine(line.substr(1));
      if (!e || !ended) {
        comments.emplace_back(line.substr(1));
        continue;
      }
      e->note = true;
      e->call.clear();
    } else {
      if (!ended) return fail("cut short: it has no line end");
      std::string problem;
      e = ParseLine(line, &problem);
      if (!e) return fail(problem);
    }
    e->line = number;
    // A run begins at its header, or, in a recording made by hand, at its
    // process's first line.
    if (e->word == "recorder" || open.count(e->pid) == 0) {
      open[e->pid] = recording.runs.size();
      recording.runs.push_back({std::move(comments), {}});
      comments.clear();
    }
    recording.runs[open[e->pid]].entries.push_back(std::move(*e));
  }
  return recording;
}

}  // namespace record
