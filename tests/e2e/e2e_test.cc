// End-to-end: the built program as a process, loading the simulated bridge
// library through the platform's own loader, checked by what it prints, its
// exit status and the simulator's trace of every bridge call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/edid.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/trace.h"
#include "tests/expectations.h"

namespace e2e {
namespace {

// What one case runs and what it must see.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;  // the simulator's settings, NAME=VALUE
  bool library = true;           // false: the library lies only in the working folder
  std::string out;
  std::vector<std::string> warnings;  // "{library}" stands for the library's file name
  int status = 0;
  BridgeExpectations bridge;
  Output output = Output::kCaptured;
  // What is checked belongs to POSIX (descriptor numbers the next open takes);
  // under Wine, Wine's own files take them first.
  bool posixOnly = false;
  // What lies where the program looks for the library, when `library`.
  LibraryFile file = LibraryFile::kSimulator;
  // What "{reason}" among the warnings stands for, natively and under Wine;
  // "{bin}", "{root}", "{system}" and "{bits}" in it as WithPaths says.
  std::string reason;
  std::string windowsReason;
  // The run has all its descriptors but one taken, and that one only until
  // the first file it opens holds it.
  bool fewDescriptors = false;
};

// Words before the command line that leave a run one descriptor (0) to
// open files with: 1 and 2 are its output, 3 is taken and 4 is the limit.
std::string FewDescriptors(std::vector<std::string>* argv) {
  if (config().windows) return "a POSIX case: Wine needs descriptors of its own";
  if (!config().wrapper.empty()) return "the wrapper needs descriptors of its own";
  if (!config().plainRuntime) return "the sanitizers' runtime cannot start with so few";
  *argv = {"sh", "-c", "exec 3</dev/null 0<&- && exec prlimit --nofile=4 -- \"$@\"", "sh"};
  return "";
}

// An expected line that ends in "*" stands for any line that begins with
// the rest: a note of the board lock's, whose wording is its own.
std::vector<std::string> Matched(std::vector<std::string> expected,
                                 const std::vector<std::string>& actual) {
  for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    const std::string& e = expected[i];
    if (!e.empty() && e.back() == '*' && actual[i].starts_with(e.substr(0, e.size() - 1))) {
      expected[i] = actual[i];
    }
  }
  return expected;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void RunCase(const Case& c) {
  if (c.posixOnly && config().windows) GTEST_SKIP() << "a POSIX case";
  const bool simulatorBeside = c.library && c.file == LibraryFile::kSimulator;
  const Scratch scratch = MakeScratch(simulatorBeside);
  ASSERT_FALSE(scratch.root.empty());
  std::vector<std::string> argv;
  std::string why = PlaceLibraryFile(c.file, scratch, &argv);
  if (why.empty() && c.fewDescriptors) why = FewDescriptors(&argv);
  if (!why.empty()) {
    UndoLibraryFile(c.file, scratch);
    fs::remove_all(scratch.root);
    GTEST_SKIP() << why;
  }
  const std::vector<std::string> command = ChildArgv(scratch, c.args);
  argv.insert(argv.end(), command.begin(), command.end());
  const ProcessResult result =
      RunProcess(argv,
                 LibraryFileEnvironment(c.file, scratch,
                                        ChildEnvironment(scratch, scratch.root / "trace", c.env)),
                 scratch.work.string(), scratch.root.string(), 120, c.output);
  UndoLibraryFile(c.file, scratch);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(Normalised(result.out), c.out);
  std::vector<std::string> warnings;
  const std::string reason = config().windows ? c.windowsReason : c.reason;
  for (const std::string& w : c.warnings) {
    warnings.push_back(w == "{reason}" ? "tessaroute: " + WithPaths(reason, scratch) : Worded(w));
  }
  const std::vector<std::string> lines = Lines(Normalised(result.err));
  EXPECT_EQ(lines, Matched(warnings, lines));
  CheckTrace(c.bridge, ReadTrace((scratch.root / "trace").string()));
  fs::remove_all(scratch.root);
}

// --- the cases -------------------------------------------------------------

const std::string kUsage = kUsageText;

std::string Dump(const std::string& keyword, const sim::EdidImage& image) {
  return EdidDump(EdidHeading(keyword), image);
}

sim::EdidImage Edid(const std::string& keyword) {
  return sim::MakeEdid(keyword == "READ_EDID_EPA" ? 0 : 1);
}

std::vector<Case> KeywordCases() {
  std::vector<Case> cases;
  for (const KeywordCase& entry : AllKeywords()) {
    Case ok{"Keyword_" + CaseName(entry.keyword), {entry.keyword}};
    ok.out = IsEdidRead(entry.keyword) ? Dump(entry.keyword, Edid(entry.keyword)) : "";
    ok.bridge.packets = entry.packets;
    ok.bridge.pauses = entry.pauses;
    cases.push_back(ok);

    Case missing{"NoBoard_" + CaseName(entry.keyword), {entry.keyword}, {"TRSIM_DEVICES="}};
    missing.out = (IsEdidRead(entry.keyword) ? Dump(entry.keyword, sim::EdidImage{}) : "") + kUsage;
    missing.warnings.assign(entry.packets.size(), kHardwareNotFound);
    if (IsEdidRead(entry.keyword))
      missing.warnings.push_back("EDID incomplete: 0 of 8 chunks read");
    missing.status = 1;
    missing.bridge.pauses = entry.pauses;
    cases.push_back(missing);
  }
  return cases;
}

Case Unknown(const std::string& name, std::vector<std::string> args) {
  Case c{name, std::move(args)};
  c.out = kUsage;
  c.status = 1;
  return c;
}

std::vector<Case> UnknownCases() {
  std::vector<Case> cases = {
      Unknown("NoArgument", {}),
      Unknown("TwoArguments", {"2x1", "2x1"}),
  };
  for (const std::string& word : NotKeywords()) {
    cases.push_back(Unknown("NotKeyword_" + CaseName(word), {word}));
  }
  return cases;
}

const std::string kSet21 = "10 06 EA 23 02 0D";
const std::string kQuery21 = "11 02 E5 23 EA 02 0D";

// "2x1" on a board with the given simulator settings.
Case Route21(const std::string& name, std::vector<std::string> env,
             std::vector<std::string> warnings, int status,
             std::vector<std::string> packets = {kSet21, kQuery21}) {
  Case c{name, {"2x1"}, std::move(env)};
  c.warnings = std::move(warnings);
  c.status = status;
  c.out = status == 0 ? "" : kUsage;
  c.bridge.packets = std::move(packets);
  c.bridge.pauses = {10, 0};
  return c;
}

// "READ_EDID_EPA" whose fourth chunk (offset 0x60) arrives with only
// `goodBytes` of its 32.
Case EdidFourthChunk(const std::string& name, const std::string& env, std::size_t goodBytes,
                     std::vector<std::string> warnings) {
  const KeywordCase& entry = KeywordEntry("READ_EDID_EPA");
  Case c{name, {entry.keyword}, {env}};
  sim::EdidImage image = sim::MakeEdid(0);
  std::fill(image.begin() + 0x60 + static_cast<std::ptrdiff_t>(goodBytes), image.begin() + 0x80,
            std::uint8_t{0});
  c.out = Dump(entry.keyword, image) + kUsage;
  c.warnings = std::move(warnings);
  c.warnings.push_back("EDID incomplete: 7 of 8 chunks read");
  c.status = 1;
  c.bridge.packets = entry.packets;
  c.bridge.pauses = entry.pauses;
  return c;
}

// The reason a load gives when no library is found.
const std::string kNotFound =
    "libSiUSBXp.so: cannot open shared object file: No such file or directory";
const std::string kNotFoundWindows =
    "error 126: Module not found. (not in the program's folder {bin} nor in the system folder "
    "{system})";

// A library that cannot be loaded, each cause with the reason it gives.
std::vector<Case> LoadFailureCases() {
  struct Cause {
    const char* name;
    bool beside;  // the file lies beside the program (else in the working folder)
    LibraryFile file;
    std::string reason;
    std::string windowsReason;
  };
  const Cause causes[] = {
      {"LibraryMissing", false, LibraryFile::kSimulator, kNotFound, kNotFoundWindows},
      {"LibraryOfTheOtherBitness", true, LibraryFile::kOtherBitness,
       "libSiUSBXp.so: wrong ELF class: ELFCLASS32",
       "error 193: Bad EXE format for SiUSBXp.dll. (the DLL found is not a {bits}-bit one, as this "
       "{bits}-bit program needs)"},
      {"LibraryUnreadable", false, LibraryFile::kUnreadable,
       kNotFound +
           "; the loader's cache has {root}/lib\\x01cached/libSiUSBXp.so, which this user cannot "
           "read (Permission denied)",
       ""},
      {"LibraryVersionedNameOnly", false, LibraryFile::kVersionedOnly,
       kNotFound +
           "; the loader's cache has {root}/lib\\x01cached/libSiUSBXp.so.1 but no libSiUSBXp.so: "
           "the link is missing",
       ""},
      // A cache that lies is not believed: the loader's words alone.
      {"LibraryVersionedInACacheThatLies", false, LibraryFile::kHostileCache, kNotFound, ""},
      {"LibraryGoneSinceTheCacheWasMade", false, LibraryFile::kGoneFromCache,
       kNotFound + "; the loader's cache has {root}/lib\\x01cached/libSiUSBXp.so, which is "
                   "gone: the cache is out of date",
       ""},
      {"LibraryNeedsAnAbsentDll", true, LibraryFile::kNeedsAbsent, "",
       "error 126: Module not found. (a DLL that SiUSBXp.dll needs is missing)"},
      {"LibraryOnlyInTheOtherSystemFolder", false, LibraryFile::kOtherSystemFolder, "",
       kNotFoundWindows},
  };
  std::vector<Case> cases;
  for (const Cause& cause : causes) {
    Case c = Route21(
        cause.name, {},
        {"Unable to load {library}!", "{reason}", "Hardware not found!", "Hardware not found!"}, 1,
        {});
    c.library = cause.beside;
    c.file = cause.file;
    c.reason = cause.reason;
    c.windowsReason = cause.windowsReason;
    cases.push_back(c);
  }
  // A library without one of the operations is let go of before its warning
  // (the variant says when it leaves the process), and loaded only once.
  Case lacking = Route21("LibraryLacksAnOperation", {},
                         {"trsim: unloaded", "Unable to load {library}!", "{reason}",
                          "Hardware not found!", "Hardware not found!"},
                         1, {});
  lacking.file = LibraryFile::kLacking;
  lacking.reason = "{bin}/libSiUSBXp.so: undefined symbol: SI_CheckRXQueue";
  lacking.windowsReason =
      "SiUSBXp.dll has no operation at ordinal 12 (SI_CheckRXQueue): error 127: Procedure not "
      "found.";
  cases.push_back(lacking);
  // The library is there, but no descriptor is free to open it with (nor
  // the board lock, which says so itself).
  Case few = Route21("LibraryWithNoDescriptorFree", {},
                     {"tessaroute: no board lock can be had (*", "Unable to load {library}!",
                      "{reason}", "Hardware not found!", "Hardware not found!"},
                     1, {});
  few.fewDescriptors = true;
  few.reason = "libSiUSBXp.so: cannot open shared object file: Too many open files";
  cases.push_back(few);
  return cases;
}

std::vector<Case> OtherCases() {
  std::vector<Case> cases;

  Case second = Route21("BoardAtIndexOne", {"TRSIM_DEVICES=1234,2022"}, {}, 0);
  second.bridge.traceHas = {"string 1 0 = 0 \"2022\"", "open 1 = 0"};
  cases.push_back(second);
  cases.push_back(Route21("UnreadableSerialBeforeBoard", {"TRSIM_DEVICES=?,2022"},
                          {"Error retrieving serial string!", "Error retrieving serial string!"},
                          0));
  // One refused call of each kind: its board call's warnings, as the
  // tests' table of refusals gives them, and the packets still written.
  struct Refused {
    const char* name;
    const char* setting;  // of the simulator
    CallKind kind;
    bool bothCalls;  // the set packet's call and the query's are both hit
    bool hitsQuery;  // else the one call hit is the query's
  };
  const Refused refusals[] = {
      {"CountRefused", "TRSIM_FAIL=count", CallKind::kCount, true, false},
      {"ProductStringRefused", "TRSIM_FAIL=string@2", CallKind::kProduct, false, false},
      {"OpenRefused", "TRSIM_FAIL=open@1", CallKind::kOpen, false, false},
      {"FlushRefused", "TRSIM_FAIL=flush@1", CallKind::kFlush, false, false},
      {"CloseRefused", "TRSIM_FAIL=close@1", CallKind::kClose, false, false},
      {"SetWriteRefused", "TRSIM_FAIL=write@1", CallKind::kSetWrite, false, false},
      {"QueryWriteRefused", "TRSIM_FAIL=write@2", CallKind::kQueryWrite, false, true},
      {"QueueCheckRefused", "TRSIM_FAIL=queue", CallKind::kQueueCheck, false, true},
      {"ReadRefused", "TRSIM_FAIL=read", CallKind::kRead, false, true},
  };
  for (const Refused& r : refusals) {
    const Refusal& effect = RefusalOf(r.kind);
    std::vector<std::string> warnings = effect.warnings;
    std::vector<std::string> packets = {kSet21, kQuery21};
    if (r.bothCalls)
      warnings.insert(warnings.end(), effect.warnings.begin(), effect.warnings.end());
    if (!effect.packetWritten && r.bothCalls) packets.clear();
    if (!effect.packetWritten && !r.bothCalls)
      packets.erase(packets.begin() + (r.hitsQuery ? 1 : 0));
    cases.push_back(Route21(r.name, {r.setting}, warnings, effect.callFails ? 1 : 0, packets));
  }
  cases.push_back(Route21("ShortReply", {"TRSIM_REPLY=short"}, {}, 0));

  Case unanswered = Route21("NoReply", {"TRSIM_REPLY=none"}, {}, 0);
  unanswered.bridge.unanswered = true;
  cases.push_back(unanswered);

  Case late = Route21("LateReplyWithinTheWait", {"TRSIM_REPLY_DELAY_MS=300"}, {}, 0);
  late.bridge.replyDelayMs = 300;
  late.bridge.traceHas = {"read 2 = 0 got=2 06 06"};
  cases.push_back(late);

  cases.push_back(EdidFourthChunk("EdidChunkUnanswered", "TRSIM_REPLY=none@4", 0, {}));
  cases.push_back(EdidFourthChunk("EdidChunkShort", "TRSIM_REPLY=short@4", 16, {}));
  cases.push_back(EdidFourthChunk("EdidChunkReadRefused", "TRSIM_FAIL=read@4", 0,
                                  RefusalOf(CallKind::kRead).warnings));

  Case reset{"ResetSetRefusedStillConfirms", {"RSTx34"}, {"TRSIM_FAIL=write@1"}};
  reset.out = kUsage;
  reset.warnings = RefusalOf(CallKind::kSetWrite).warnings;
  reset.status = 1;
  reset.bridge.packets = KeywordEntry("RSTx34").packets;
  reset.bridge.pauses = KeywordEntry("RSTx34").pauses;
  cases.push_back(reset);

  Case mode{"ModeFirstSwitchMissingStillSetsSecond", {"ADVAUDIO_ON"}, {"TRSIM_FAIL=open@1"}};
  mode.out = kUsage;
  mode.warnings = RefusalOf(CallKind::kOpen).warnings;
  mode.status = 1;
  mode.bridge.packets = {KeywordEntry("ADVAUDIO_ON").packets[1]};
  mode.bridge.pauses = KeywordEntry("ADVAUDIO_ON").pauses;
  cases.push_back(mode);
  return cases;
}

// A library that misbehaves, and output that cannot be written.
std::vector<Case> HostileCases() {
  std::vector<Case> cases;
  // However many devices the library reports, only 128 indices are asked.
  Case absurd =
      Route21("AbsurdDeviceCount", {"TRSIM_DEVICES=?", "TRSIM_DEVICE_COUNT=4294967295"}, {}, 1, {});
  for (int call = 0; call < 2; ++call) {
    absurd.warnings.insert(absurd.warnings.end(), 128, "Error retrieving serial string!");
    absurd.warnings.push_back(kHardwareNotFound);
  }
  cases.push_back(absurd);
  // An open that hands out the no-board value: nothing goes through it, and
  // it is closed all the same (the trace shows one open and one close).
  const std::vector<std::string>& openRefused = RefusalOf(CallKind::kOpen).warnings;
  Case noBoard = Route21("OpenHandsOutNoBoard", {"TRSIM_HANDLE=none"}, openRefused, 1, {});
  noBoard.warnings.insert(noBoard.warnings.end(), openRefused.begin(), openRefused.end());
  cases.push_back(noBoard);

  // What is printed and lost ends the run with 1; the board calls are all made.
  const KeywordCase& edid = KeywordEntry("READ_EDID_EPA");
  for (const auto& [name, output] :
       {std::pair{"DumpToFullOutput", Output::kFull},
        std::pair{"DumpToClosedOutput", Output::kClosed},
        std::pair{"DumpReaderGone", Output::kReaderGone},
        std::pair{"DumpWithInputAndOutputClosed", Output::kAllClosed}}) {
    Case c{name, {edid.keyword}};
    c.output = output;
    c.posixOnly = output == Output::kAllClosed;
    c.status = 1;
    c.bridge.packets = edid.packets;
    c.bridge.pauses = edid.pauses;
    cases.push_back(c);
  }
  Case usage = Unknown("UsageToFullOutput", {"2X1"});
  usage.out = "";
  usage.output = Output::kFull;
  cases.push_back(usage);
  // A route prints nothing, so nothing is lost.
  Case route = Route21("RouteToFullOutput", {}, {}, 0);
  route.output = Output::kFull;
  cases.push_back(route);
  return cases;
}

// The cases that --cases names, or all.
std::vector<Case> Selected(std::vector<Case> cases) {
  const std::vector<std::string>& names = config().cases;
  if (names.empty()) return cases;
  std::erase_if(cases, [&](const Case& c) {
    return std::find(names.begin(), names.end(), c.name) == names.end();
  });
  return cases;
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Run) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Keywords, EndToEnd, ::testing::ValuesIn(Selected(KeywordCases())),
                         [](const auto& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Unknown, EndToEnd, ::testing::ValuesIn(Selected(UnknownCases())),
                         [](const auto& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, ::testing::ValuesIn(Selected(OtherCases())),
                         [](const auto& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Load, EndToEnd, ::testing::ValuesIn(Selected(LoadFailureCases())),
                         [](const auto& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Hostile, EndToEnd, ::testing::ValuesIn(Selected(HostileCases())),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace e2e
