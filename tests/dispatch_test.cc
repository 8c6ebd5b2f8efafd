#include "cli/dispatch.h"

#include <string>
#include <vector>

#include "commands/handlers.h"
#include "tests/board_fixture.h"
#include "tests/expectations.h"

namespace {

using ::testing::IsEmpty;

using DispatchTest = ProgramTest;

TEST_F(DispatchTest, UsageTextIsExact) {
  ::testing::internal::CaptureStdout();
  PrintUsage();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kUsageText);
}

// A command line that is not one keyword, or a word that asks for an
// option: the usage text, one note that says what was wrong, status 1, and
// nothing set up for the board.
TEST_F(DispatchTest, WrongCountsAndOptionWordsSayWhatWasWrong) {
  struct Case {
    std::vector<const char*> args;
    std::string note;
  };
  const Case kCases[] = {
      {{}, CountNote(0)},
      {{"2x1", "2x1"}, CountNote(2)},
      {{"2x1", "HPDx1", "3x3"}, CountNote(3)},
      {{"--help", "2x1"}, CountNote(2)},
      {{""}, ""},
      {{"--help"}, HelpNote("the fake's manual")},
      {{"-h"}, HelpNote("the fake's manual")},
      {{"--version"}, VersionNote()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.note);
    fake::Reset();
    const Outcome run = RunProgram(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kUsageText);
    EXPECT_EQ(fake::Notes(), c.note.empty() ? Lines{} : Lines{c.note});
    EXPECT_THAT(fake::Warnings(), IsEmpty());
    EXPECT_EQ(fake::Calls(fake::Op::kGetNumDevices), 0u);
    EXPECT_EQ(fake::LockCreations(), c.args.size() == 1 && c.note.empty() ? 1u : 0u);
  }
}

// The version the note names is the project's, in full; the usage text's
// first line keeps the short one it always had.
TEST_F(DispatchTest, VersionNoteNamesTheProjectVersion) {
  EXPECT_EQ(VersionNote(), "version " TESSAROUTE_VERSION);
  EXPECT_NE(std::string(kUsageText).find(" Ver 1.5 "), std::string::npos);
}

// A word that is a keyword but for letter case or blanks around it gets
// one hint after the usage text, and nothing else changes.
TEST_F(DispatchTest, WordsThatAreNoKeywordsNeverReachTheBoard) {
  for (const NotKeyword& entry : NotKeywords()) {
    SCOPED_TRACE('"' + entry.word + '"');
    fake::Reset();
    const Outcome run = RunProgram({entry.word.c_str()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kUsageText);
    EXPECT_THAT(fake::Warnings(), IsEmpty());
    const Lines hint = {NearMissNote(entry.near, entry.miss)};
    EXPECT_EQ(fake::Notes(), entry.near.empty() ? Lines{} : hint);
    // The hint, and nothing else: no bridge call, no pause.
    EXPECT_EQ(fake::Trace(), entry.near.empty() ? Lines{} : Lines{"note " + hint[0]});
    EXPECT_THAT(fake::Calls(fake::Op::kGetNumDevices), 0u);
    EXPECT_EQ(fake::LockCreations(), 1u);
  }
}

// Every keyword in any letter case, or with blanks around it, or both, is a
// near miss of itself and of no other keyword, and the hint says which.
TEST_F(DispatchTest, EveryKeywordHasItsNearMisses) {
  const auto flipped = [](std::string word) {
    for (char& c : word) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return word;
  };
  for (const KeywordCase& entry : AllKeywords()) {
    struct Near {
      std::string word;
      Miss miss;
    };
    for (const Near& near :
         {Near{flipped(entry.keyword), Miss::kCase},
          Near{" " + entry.keyword + "\r\n", Miss::kBlanks},
          Near{std::string(1, '\t').append(flipped(entry.keyword)), Miss::kCaseAndBlanks}}) {
      SCOPED_TRACE('"' + near.word + '"');
      fake::Reset();
      fake::script().devices = {};
      const Outcome run = RunProgram({near.word.c_str()});
      EXPECT_EQ(run.status, 1);
      const std::string note = NearMissNote(entry.keyword, near.miss);
      EXPECT_EQ(fake::Notes(), Lines{note});
      EXPECT_THAT(fake::Trace(), ::testing::Contains("note " + note));
      EXPECT_EQ(fake::Calls(fake::Op::kGetNumDevices), 0u);
    }
  }
}

// A keyword whose board call fails ends as an unknown word does, but is no
// near miss of itself.
TEST_F(DispatchTest, KeywordWithoutTheBoardGetsNoHint) {
  fake::script().devices = {};
  const Outcome run = RunProgram({"HPDx1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(fake::Notes(), IsEmpty());
}

// How many handlers of the chain take the word: touch the board and succeed.
// One that touches it must succeed, one that does not must decline.
unsigned HandlersTaking(const std::string& word) {
  unsigned takers = 0;
  for (Handler handler : DispatchChain()) {
    fake::Reset();
    LibraryLockCreate();
    ::testing::internal::CaptureStdout();
    const HandlerResult result = handler(word);
    ::testing::internal::GetCapturedStdout();
    LibraryLockDelete();
    const bool touched = !fake::Trace().empty();
    EXPECT_EQ(result, touched ? 1 : 0) << '"' << word << '"';
    if (touched) ++takers;
  }
  return takers;
}

// Each handler declines every word that is not one of its own keywords, so
// the order of the chain never changes what a keyword does.
TEST_F(DispatchTest, EachKeywordBelongsToExactlyOneHandler) {
  for (const KeywordCase& entry : AllKeywords()) {
    EXPECT_EQ(HandlersTaking(entry.keyword), 1u) << entry.keyword;
  }
  for (const NotKeyword& entry : NotKeywords()) {
    EXPECT_EQ(HandlersTaking(entry.word), 0u) << '"' << entry.word << '"';
  }
}

TEST_F(DispatchTest, RecognisedKeywordWithTheBoardPrintsNothingAndSucceeds) {
  const Outcome run = RunProgram({"2x1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(fake::Packets().size(), 2u);
  EXPECT_EQ(fake::LockCreations(), 1u);
}

TEST_F(DispatchTest, RecognisedKeywordWithoutTheBoardEndsLikeAnUnknownOne) {
  fake::script().devices = {};
  const Outcome run = RunProgram({"2x1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsageText);
  EXPECT_EQ(fake::Warnings(), (Lines{"Hardware not found!", "Hardware not found!"}));
}

TEST_F(DispatchTest, MissingLibraryIsShownOnceThenTheBoardIsNotFound) {
  fake::script().libraryMissing = true;
  const Outcome run = RunProgram({"2x1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsageText);
  EXPECT_EQ(fake::Warnings(),
            (Lines{"Unable to load libSiUSBXp.so!", "Hardware not found!", "Hardware not found!"}));
}

TEST_F(DispatchTest, FaultAfterOpenFailsTheRun) {
  fake::script().faults = {{fake::Op::kRead}};
  const Outcome run = RunProgram({"2x1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsageText);
  EXPECT_EQ(fake::Warnings(), (Lines{"Error Reading Data"}));
}

TEST_F(DispatchTest, HandlersAreOfferedTheKeywordInTheFixedOrder) {
  const std::vector<Handler> expected = {
      HandleHotPlug,  HandlePower,    HandlePortSwitch, HandleReset,   HandleModeSetting,
      HandleCopyEdid, HandleReadEdid, HandleEdidSelect, HandleRestart,
  };
  const auto chain = DispatchChain();
  EXPECT_EQ(std::vector<Handler>(chain.begin(), chain.end()), expected);
}

}  // namespace
