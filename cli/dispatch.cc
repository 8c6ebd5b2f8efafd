#include "cli/dispatch.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "board/link.h"
#include "commands/handlers.h"
#include "platform/platform.h"

namespace {

// Fixed order; no two handlers share a keyword, so it decides only which
// handlers are asked before the right one.
constexpr Handler kDispatchChain[] = {
    HandleHotPlug,  HandlePower,    HandlePortSwitch, HandleReset,   HandleModeSetting,
    HandleCopyEdid, HandleReadEdid, HandleEdidSelect, HandleRestart,
};

// Each handler's keywords, in the order of the chain.
constexpr std::span<const std::string_view> (*kKeywordLists[])() = {
    HotPlugKeywords,  PowerKeywords,    PortSwitchKeywords, ResetKeywords,   ModeSettingKeywords,
    CopyEdidKeywords, ReadEdidKeywords, EdidSelectKeywords, RestartKeywords,
};

constexpr std::string_view kUsage[] = {
    "\n Tessaroute Control Ver 1.5 \n",
    "\n Usage : Tessaroute <command> \n",
    "\n Port switch examples: \n",
    "\n Select ports:  1x1, 1x2, 2x1, 2x2, 2x3, 2x4, 3x3, 3x4, 4x3, 4x4\n\n",
    " Tessaroute.exe 2x1  <Input 2 routed to the output 1> \n",
    " Tessaroute.exe 2x3  <Input 2 routed to the output 3> \n",
    "\n Other commands :\n",
    " Hot Plug:  Tessaroute.exe <HPDx1> <HPDx2> <HPDx3> <HPDx4>  \n",
    " EDID Sel:  Tessaroute.exe <AutomixEDID> <FixedEDID> <CustomEDID>\n",
    " Advanced Audio: Tessaroute.exe <ADVAUDIO_ON> <ADVAUDIO_OFF>\n",
    " Reset HDMI:   Tessaroute.exe <RESTART_SOURCE> <RESTART_SINK>\n",
};

}  // namespace

std::span<const Handler> DispatchChain() { return kDispatchChain; }

void PrintUsage() {
  for (const std::string_view line : kUsage) platform::Print(line);
}

namespace {

// Byte by byte, without the locale: keywords are ASCII.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr char LowerCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool SameButForCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerCase(a[i]) != LowerCase(b[i])) return false;
  }
  return true;
}

// What was wrong with a word that is a keyword but for letter case or for
// blanks around it (a copied space, a script's CR), as the hint says it.
struct NearMiss {
  std::string_view keyword;  // empty: the word is no near miss
  bool blanks;
  bool letterCase;
};

// The keyword that a word which is none would be, once letter case is
// ignored and blanks around it are dropped.
NearMiss NearKeyword(std::string_view word) {
  const std::string_view given = word;
  while (!word.empty() && IsBlank(word.front())) word.remove_prefix(1);
  while (!word.empty() && IsBlank(word.back())) word.remove_suffix(1);
  for (const auto keywords : kKeywordLists) {
    for (const std::string_view keyword : keywords()) {
      if (SameButForCase(word, keyword)) {
        return {keyword, word.size() != given.size(), word != keyword};
      }
    }
  }
  return {};
}

std::string Hint(const NearMiss& near) {
  const char* why = near.letterCase && near.blanks ? "keywords are case-sensitive and have no "
                                                     "blanks around them"
                    : near.letterCase              ? "keywords are case-sensitive"
                                                   : "keywords have no blanks around them";
  return "did you mean " + std::string(near.keyword) + "? (" + why + ")";
}

// Words that ask for what other programs have options for: there are none,
// so each is told what it asked for, and fails as any other word.
std::string OptionNote(std::string_view word) {
  if (word == "--help" || word == "-h") {
    return "there are no options; see the manual: " + std::string(platform::ManualName());
  }
  if (word == "--version") return "version " TESSAROUTE_VERSION;
  return {};
}

std::string CountNote(int argc) {
  const int given = argc > 1 ? argc - 1 : 0;  // argc is 0 where a launcher gave no name
  return "one keyword expected, " + (given == 0 ? std::string("none") : std::to_string(given)) +
         " given";
}

// Offers the keyword to the handlers in order; 0 when one took it.
int Dispatch(int argc, const char* const argv[]) {
  if (argc != 2) {
    PrintUsage();
    platform::ShowNote(CountNote(argc));
    return 1;
  }
  const std::string_view keyword = argv[1];
  if (const std::string note = OptionNote(keyword); !note.empty()) {
    PrintUsage();
    platform::ShowNote(note);
    return 1;
  }
  LibraryLockCreate();
  for (Handler handler : kDispatchChain) {
    if (handler(keyword) == 1) {
      LibraryLockDelete();
      return 0;
    }
  }
  PrintUsage();
  // A keyword whose board call failed gets no hint: it was no near miss.
  const NearMiss near = NearKeyword(keyword);
  if (!near.keyword.empty() && near.keyword != keyword) platform::ShowNote(Hint(near));
  LibraryLockDelete();
  return 1;
}

}  // namespace

int RunCommandLine(int argc, const char* const argv[]) {
  platform::PrepareStandardStreams();
  const int status = Dispatch(argc, argv);
  // The status is all a script has: output that was lost must show in it.
  const bool printed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  return printed ? status : 1;
}
