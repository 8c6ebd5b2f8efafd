// End-to-end: the built program as a process, loading the simulated bridge
// library through the platform's own loader, checked by what it prints, its
// exit status and the simulator's trace of every bridge call.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sim/edid.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/recording.h"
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
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void RunCase(const Case& c) {
  if (c.posixOnly && config().windows) GTEST_SKIP() << "a POSIX case";
  const Scratch scratch = MakeScratch(c.library);
  ASSERT_FALSE(scratch.root.empty());
  const ProcessResult result = RunProcess(
      ChildArgv(scratch, c.args), ChildEnvironment(scratch, scratch.root / "trace", c.env),
      scratch.work.string(), scratch.root.string(), 120, c.output);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(Normalised(result.out), c.out);
  std::vector<std::string> warnings;
  for (const std::string& w : c.warnings) warnings.push_back(Worded(w));
  EXPECT_EQ(Lines(Normalised(result.err)), warnings);
  CheckTrace(c.bridge, ReadTrace((scratch.root / "trace").string()));
  // With the recorder in front: all of the above as without it, and the
  // recording holds the very calls the simulator saw.
  // A run that never loads the library (an unknown keyword) records nothing.
  const bool loaded = fs::exists(scratch.root / "trace") ||
                      std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
                        return w.rfind("Unable to load", 0) == 0;
                      });
  if (!config().recorder.empty() && loaded) {
    CheckRecordingOfRun(Recording(scratch).string(), (scratch.root / "trace").string(),
                        result.status, config().windows);
  } else if (!config().recorder.empty()) {
    EXPECT_FALSE(fs::exists(Recording(scratch))) << "a run that never loaded the library";
  }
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

std::vector<Case> OtherCases() {
  std::vector<Case> cases;
  Case noLibrary =
      Route21("LibraryMissing", {},
              {"Unable to load {library}!", "Hardware not found!", "Hardware not found!"}, 1, {});
  noLibrary.library = false;
  cases.push_back(noLibrary);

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

// With the recorder: a recording that cannot be written is said once, on
// one line of its own, and the run is otherwise the same as with none.
TEST(Recorder, UnwritableRecordingIsSaidOnceAndTheRunGoesOn) {
  if (config().recorder.empty()) GTEST_SKIP() << "no recorder in front";
  struct Unwritable {
    const char* where;  // under the scratch folder, or absolute
    bool posixOnly;
    const char* reason;  // the end of the note
  };
  const Unwritable kCases[] = {
      {"/dev/full", true, ": No space left on device"},
      {"work", false, ""},               // a folder
      {"missing/recording", false, ""},  // in a folder that is not there
  };
  for (const Unwritable& u : kCases) {
    SCOPED_TRACE(u.where);
    if (u.posixOnly && config().windows) continue;
    const Scratch scratch = MakeScratch();
    ASSERT_FALSE(scratch.root.empty());
    const fs::path where = u.where[0] == '/' ? fs::path(u.where) : scratch.root / u.where;
    const ProcessResult result = RunProcess(
        ChildArgv(scratch, {"2x1"}),
        ChildEnvironment(scratch, scratch.root / "trace", {"TESSAROUTE_TRACE=" + ChildPath(where)}),
        scratch.work.string(), scratch.root.string(), 120);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = Lines(Normalised(result.err));
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(
        lines[0].rfind("tessaroute: cannot write the recording to " + ChildPath(where) + ": ", 0),
        0u)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(u.reason)) << lines[0];
    BridgeExpectations bridge;
    bridge.packets = {kSet21, kQuery21};
    bridge.pauses = {10, 0};
    CheckTrace(bridge, ReadTrace((scratch.root / "trace").string()));
    fs::remove_all(scratch.root);
  }
}

// With the recorder: TESSAROUTE_LIBRARY names the real library instead of
// the search, by an absolute path only, and never the recorder itself; a
// library it cannot take fails the load as a missing one would.
TEST(Recorder, RealLibraryByExplicitPath) {
  if (config().recorder.empty()) GTEST_SKIP() << "no recorder in front";
  const std::string name = fs::path(config().sim).filename().string();
  struct Explicit {
    const char* what;
    std::string path;  // "{root}": the scratch folder as the child sees it
    bool loads;
    const char* why;  // what the header says instead of the library
  };
  const std::string sep = config().windows ? "\\" : "/";
  const Explicit kCases[] = {
      {"absolute", "{root}" + sep + "elsewhere" + sep + name, true, ""},
      {"relative", "elsewhere" + sep + name, false, "TESSAROUTE_LIBRARY is not an absolute path: "},
      {"the recorder", "{root}" + sep + "bin" + sep + name, false, "recorder"},
      {"a copy of the recorder", "{root}" + sep + "copy" + sep + name, false, "is a recorder"},
  };
  for (const Explicit& x : kCases) {
    SCOPED_TRACE(x.what);
    const Scratch scratch = MakeScratch();
    ASSERT_FALSE(scratch.root.empty());
    for (const fs::path& folder : {scratch.root / "elsewhere", scratch.work / "elsewhere"}) {
      fs::create_directories(folder);
      fs::copy_file(config().sim, folder / name);
    }
    fs::create_directories(scratch.root / "copy");
    fs::copy_file(config().recorder, scratch.root / "copy" / name);
    std::string path = x.path;
    if (path.rfind("{root}", 0) == 0) path.replace(0, 6, ChildPath(scratch.root));
    const ProcessResult result = RunProcess(
        ChildArgv(scratch, {"2x1"}),
        ChildEnvironment(scratch, scratch.root / "trace", {"TESSAROUTE_LIBRARY=" + path}),
        scratch.work.string(), scratch.root.string(), 120);
    const std::vector<record::Entry> recording = ReadRecording(Recording(scratch).string());
    ASSERT_FALSE(recording.empty());
    const record::Entry& header = recording.front();
    if (x.loads) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(Lines(Normalised(result.err)), std::vector<std::string>{});
      EXPECT_EQ(header.values.count("library") ? header.values.at("library") : "", path);
      CheckRecordingOfRun(Recording(scratch).string(), (scratch.root / "trace").string(), 0,
                          config().windows);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(Lines(Normalised(result.err)),
                (std::vector<std::string>{Worded("Unable to load {library}!"), kHardwareNotFound,
                                          kHardwareNotFound}));
      const std::string why =
          header.values.count("no-library") ? header.values.at("no-library") : "";
      EXPECT_NE(why.find(x.why), std::string::npos) << why;
      EXPECT_FALSE(fs::exists(scratch.root / "trace")) << "the simulator was loaded";
    }
    fs::remove_all(scratch.root);
  }
}

// With the recorder on Windows: where the folder above the recorder's has
// no SiUSBXp.dll, the real one is taken from the system folder (never from
// the working folder, which has one here too).
TEST(Recorder, RealLibraryFromTheSystemFolder) {
  if (config().recorder.empty() || config().systemFolder.empty()) {
    GTEST_SKIP() << "no Windows recorder, or no system folder of the test's own";
  }
  const Scratch scratch = MakeScratch(false);  // the library in work/ alone
  ASSERT_FALSE(scratch.root.empty());
  const fs::path system = fs::path(config().systemFolder) / "SiUSBXp.dll";
  fs::copy_file(config().sim, system, fs::copy_options::overwrite_existing);
  const ProcessResult result =
      RunProcess(ChildArgv(scratch, {"2x1"}), ChildEnvironment(scratch, scratch.root / "trace", {}),
                 scratch.work.string(), scratch.root.string(), 120);
  fs::remove(system);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Lines(Normalised(result.err)), std::vector<std::string>{});
  const std::vector<record::Entry> recording = ReadRecording(Recording(scratch).string());
  ASSERT_FALSE(recording.empty());
  std::string library = recording.front().values.count("library") != 0
                            ? recording.front().values.at("library")
                            : recording.front().rest;
  std::transform(library.begin(), library.end(), library.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(library, "c:\\windows\\system32\\siusbxp.dll");
  CheckRecordingOfRun(Recording(scratch).string(), (scratch.root / "trace").string(), 0, true);
  fs::remove_all(scratch.root);
}

// With the recorder on Linux: the real library is also looked for in the
// folders ldconfig is configured with (/etc/ld.so.conf and what it
// includes), absolute ones only. The test's own mount namespace has a
// configuration of its own there.
TEST(Recorder, RealLibraryFromTheLoadersConfiguredFolders) {
  if (config().recorder.empty() || config().windows) GTEST_SKIP() << "no Linux recorder in front";
  if (!PrivateBoardLockFolder()) GTEST_SKIP() << "no mount namespace of its own";
  struct Configured {
    const char* what;
    const char* conf;      // "{work}": the folder the library lies in
    const char* included;  // conf.d/folders.conf, or nothing
    bool loads;
  };
  const Configured kCases[] = {
      {"listed", "# a comment\n{work}\n", nullptr, true},
      {"included", "include {root}/conf.d/*.conf\n", "{work}\n", true},
      {"relative", "work\n", nullptr, false},
  };
  for (const Configured& c : kCases) {
    SCOPED_TRACE(c.what);
    const Scratch scratch = MakeScratch(false);  // the library in work/ alone
    ASSERT_FALSE(scratch.root.empty());
    const auto filled = [&](std::string text) {
      for (const auto& [key, value] : {std::pair{std::string("{work}"), scratch.work.string()},
                                       std::pair{std::string("{root}"), scratch.root.string()}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
          text.replace(at, key.size(), value);
      }
      return text;
    };
    std::ofstream(scratch.root / "ld.so.conf") << filled(c.conf);
    if (c.included != nullptr) {
      fs::create_directories(scratch.root / "conf.d");
      std::ofstream(scratch.root / "conf.d" / "folders.conf") << filled(c.included);
    }
    ASSERT_EQ(
        mount((scratch.root / "ld.so.conf").c_str(), "/etc/ld.so.conf", nullptr, MS_BIND, nullptr),
        0);
    // From another folder than the library's: the working folder is never looked in.
    const ProcessResult result = RunProcess(ChildArgv(scratch, {"2x1"}),
                                            ChildEnvironment(scratch, scratch.root / "trace", {}),
                                            scratch.root.string(), scratch.root.string(), 120);
    umount2("/etc/ld.so.conf", 0);
    const std::vector<record::Entry> recording = ReadRecording(Recording(scratch).string());
    ASSERT_FALSE(recording.empty());
    const record::Entry& header = recording.front();
    if (c.loads) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(header.values.count("library") ? header.values.at("library") : "",
                (scratch.work / fs::path(config().sim).filename()).string());
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(header.values.count("library"), 0u);
    }
    fs::remove_all(scratch.root);
  }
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
INSTANTIATE_TEST_SUITE_P(Hostile, EndToEnd, ::testing::ValuesIn(Selected(HostileCases())),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace e2e
