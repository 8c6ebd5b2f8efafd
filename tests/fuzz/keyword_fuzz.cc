// Fuzz target: any command line into the program on a healthy fake board.
//
// The input is split at every 0x1F byte into argv[0], argv[1], ...; 0x1E
// makes the byte after it part of the argument whatever it is. Every other
// byte is taken as it is, so a NUL ends the argument the program sees
// (the C string) while the bytes after it stay in its buffer.
//
// Holds: the board is touched exactly when there is one argument and it is
// a keyword; the status is 0 exactly then; a keyword sends exactly its
// packets, shows no warning and prints nothing but an EDID dump; anything
// else prints the usage text, and a word that is a keyword but for letter
// case and blanks around it gets one note naming that keyword and what was
// wrong, a command line of more or fewer words one that counts them, and
// the words of help and version one each; no lock or handle rule is broken.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "board/link.h"
#include "cli/dispatch.h"
#include "tests/expectations.h"
#include "tests/fake_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The note about a word that is a keyword but for ASCII letter case and the
// blanks around it, or empty.
std::string NearNote(std::string word) {
  const auto blank = [](char c) { return c != '\0' && std::strchr(" \t\n\r\v\f", c) != nullptr; };
  const std::size_t given = word.size();
  while (!word.empty() && blank(word.front())) word.erase(0, 1);
  while (!word.empty() && blank(word.back())) word.pop_back();
  const bool blanks = word.size() != given;
  const auto lower = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  for (const KeywordCase& entry : AllKeywords()) {
    if (lower(entry.keyword) != lower(word) || (entry.keyword == word && !blanks)) continue;
    const bool letterCase = entry.keyword != word;
    return NearMissNote(entry.keyword, !blanks      ? Miss::kCase
                                       : letterCase ? Miss::kCaseAndBlanks
                                                    : Miss::kBlanks);
  }
  return "";
}

// The note a command line gets that is not one keyword, or empty.
std::string ExpectedNote(int argc, const char* const argv[]) {
  if (argc != 2) return CountNote(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h") return HelpNote("the fake's manual");
  if (word == "--version") return VersionNote();
  return NearNote(argv[1]);
}

constexpr std::uint8_t kSeparator = 0x1F;
constexpr std::uint8_t kEscape = 0x1E;

std::vector<std::vector<char>> Arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<char>> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == kSeparator) {
      args.emplace_back();
      continue;
    }
    if (data[i] == kEscape && i + 1 < size) ++i;
    args.back().push_back(static_cast<char>(data[i]));
  }
  // Each its own exact-size buffer, so that reading past one is caught.
  for (std::vector<char>& arg : args) {
    arg.push_back('\0');
    arg.shrink_to_fit();
  }
  return args;
}

std::string HealthyDump(const std::string& keyword) {
  return EdidDump(EdidHeading(keyword), fake::DefaultEdid());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::CaptureStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<char>> args = Arguments(data, size);
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::vector<char>& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  fake::Reset();
  fuzz::StartOutput();
  const int status = RunCommandLine(argc, argv.data());
  const std::string out = fuzz::TakeOutput();

  const KeywordCase* entry = argc == 2 ? fuzz::FindEntry(argv[1]) : nullptr;
  unsigned calls = 0;
  for (fake::Op op :
       {fake::Op::kGetNumDevices, fake::Op::kGetProductString, fake::Op::kOpen, fake::Op::kClose,
        fake::Op::kRead, fake::Op::kWrite, fake::Op::kFlushBuffers, fake::Op::kCheckRXQueue}) {
    calls += fake::Calls(op);
  }
  const std::vector<std::string> trace = fake::Trace();
  const bool touched =
      calls != 0 || std::any_of(trace.begin(), trace.end(), [](const std::string& line) {
        return line.rfind("note ", 0) != 0;
      });
  const std::string what = "argc " + std::to_string(argc) +
                           (argc >= 2 ? ", first argument \"" + std::string(argv[1]) + "\"" : "");

  fuzz::Check(touched == (entry != nullptr), what,
              (touched ? ": the board was touched" : ": the board was not touched"));
  fuzz::Check(status == (entry != nullptr ? 0 : 1), what, ": status ", std::to_string(status));
  if (entry != nullptr) {
    fuzz::Check(fake::Packets() == entry->packets, what, ": not the keyword's packets");
    fuzz::Check(fake::Warnings().empty(), what, ": a warning on a healthy board");
    const std::string dump = IsEdidRead(entry->keyword) ? HealthyDump(entry->keyword) : "";
    fuzz::Check(out == dump, what, ": printed something else than the dump, if any");
  } else {
    fuzz::Check(out == kUsageText, what, ": not the usage text");
  }
  const std::string note = entry == nullptr ? ExpectedNote(argc, argv.data()) : "";
  fuzz::Check(fake::Notes() == (note.empty() ? std::vector<std::string>{} : std::vector{note}),
              what, ": not the note that says what was wrong, if any");
  const bool option =
      argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h" ||
                    std::string_view(argv[1]) == "--version");
  fuzz::Check(fake::LockCreations() == (argc == 2 && !option ? 1u : 0u), what,
              ": the lock set up wrongly");
  fuzz::Check(!fake::LockExists(), what, ": the lock outlived the run");
  fuzz::Check(fake::Violations().empty(), what, ": ",
              (fake::Violations().empty() ? "" : fake::Violations().front()));
  fuzz::Check(fake::OpenHandles() == 0 && BoardHandle == platform::kNoBoard, what,
              ": a board handle left open");
  return 0;
}
