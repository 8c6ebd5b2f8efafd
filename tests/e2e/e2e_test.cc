// End-to-end: the built program as a process, loading the simulated bridge
// library through the platform's own loader, checked by what it prints, its
// exit status and the simulator's trace of every bridge call.
//
//   tessaroute_e2e --program=PATH --sim=PATH [--wrapper=WORD ...] [--windows]
//                  [--library-name=libSiUSBXp.so]
//
// --wrapper words come before the program on its command line (wine, a
// memory checker); --windows says the program is a Windows one: it sees
// paths as Z:\... and ends its lines with CR LF.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/edid.h"
#include "tests/e2e/process.h"
#include "tests/e2e/trace.h"
#include "tests/expectations.h"

namespace {

namespace fs = std::filesystem;

struct Config {
  std::string program;
  std::string sim;
  std::vector<std::string> wrapper;
  bool windows = false;
  std::string libraryName = "libSiUSBXp.so";
};

Config gConfig;

// What one case runs and what it must see.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;  // the simulator's settings, NAME=VALUE
  bool library = true;           // false: the library lies only in the working folder
  std::string out;
  std::vector<std::string> warnings;
  int status = 0;
  BridgeExpectations bridge;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// --- running a case --------------------------------------------------------

std::string Normalised(std::string text) {
  if (!gConfig.windows) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A path as the child sees it.
std::string ChildPath(const fs::path& path) {
  return gConfig.windows ? "Z:" + path.string() : path.string();
}

bool Inherited(const std::string& var) {
  for (const char* drop : {"LD_LIBRARY_PATH=", "TRSIM_", "DISPLAY=", "WAYLAND_DISPLAY="}) {
    if (var.rfind(drop, 0) == 0) return false;
  }
  return true;
}

void RunCase(const Case& c) {
  std::string pattern = (fs::path(::testing::TempDir()) / "tessaroute-e2e.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path bin = root / "bin";
  const fs::path work = root / "work";
  fs::create_directories(bin);
  fs::create_directories(work);
  const fs::path program = bin / fs::path(gConfig.program).filename();
  fs::copy_file(gConfig.program, program);
  const fs::path simName = fs::path(gConfig.sim).filename();
  fs::copy_file(gConfig.sim, (c.library ? bin : work) / simName);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (Inherited(*e)) env.emplace_back(*e);
  }
  if (c.library && !gConfig.windows) env.push_back("LD_LIBRARY_PATH=" + bin.string());
  if (gConfig.windows && getenv("WINEDEBUG") == nullptr) env.push_back("WINEDEBUG=-all");
  env.push_back("TRSIM_TRACE=" + ChildPath(root / "trace"));
  env.insert(env.end(), c.env.begin(), c.env.end());

  std::vector<std::string> argv = gConfig.wrapper;
  argv.push_back(program.string());
  argv.insert(argv.end(), c.args.begin(), c.args.end());

  const ProcessResult result = RunProcess(argv, env, work.string(), root.string(), 120);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(Normalised(result.out), c.out);
  std::vector<std::string> warnings = c.warnings;
  for (std::string& w : warnings) {
    // The cases are made before the flags are read.
    if (const auto at = w.find("{library}"); at != std::string::npos) {
      w.replace(at, 9, gConfig.libraryName);
    }
  }
  EXPECT_EQ(Lines(Normalised(result.err)), warnings);
  CheckTrace(c.bridge, ReadTrace((root / "trace").string()));
  fs::remove_all(root);
}

// --- the cases -------------------------------------------------------------

const std::string kUsage = kUsageText;

std::string Dump(const std::string& keyword, const sim::EdidImage& image) {
  return EdidDump(keyword == "READ_EDID_EPA" ? "EDID from EPA:\n" : "EDID from EPB:\n", image);
}

sim::EdidImage Edid(const std::string& keyword) {
  return sim::MakeEdid(keyword == "READ_EDID_EPA" ? 0 : 1);
}

const KeywordCase& Entry(const std::string& keyword) {
  return *std::find_if(AllKeywords().begin(), AllKeywords().end(),
                       [&](const KeywordCase& entry) { return entry.keyword == keyword; });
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
    missing.warnings.assign(entry.packets.size(), "Hardware not found!");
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
  const KeywordCase& entry = Entry("READ_EDID_EPA");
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
  cases.push_back(Route21("CountRefused", {"TRSIM_FAIL=count"},
                          {"Hardware not found!", "Hardware not found!"}, 1, {}));
  cases.push_back(Route21("ProductStringRefused", {"TRSIM_FAIL=string@2"},
                          {"Unable to retrive product string!", "Hardware not found!"}, 1,
                          {kQuery21}));
  cases.push_back(Route21("OpenRefused", {"TRSIM_FAIL=open@1"},
                          {"Unable to open handle to device!", "Hardware not found!"}, 1,
                          {kQuery21}));
  cases.push_back(Route21("FlushRefused", {"TRSIM_FAIL=flush@1"},
                          {"Unable to flush device bufers!", "Hardware not found!"}, 1,
                          {kQuery21}));
  cases.push_back(
      Route21("CloseRefused", {"TRSIM_FAIL=close@1"}, {"Unable to close device handle!"}, 0));
  cases.push_back(Route21("SetWriteRefused", {"TRSIM_FAIL=write@1"}, {"Error Sending Code"}, 1));
  cases.push_back(Route21("QueryWriteRefused", {"TRSIM_FAIL=write@2"}, {"Error Sending Code"}, 1));
  cases.push_back(Route21("QueueCheckRefused", {"TRSIM_FAIL=queue"}, {"Error Checking Queue"}, 1));
  cases.push_back(Route21("ReadRefused", {"TRSIM_FAIL=read"}, {"Error Reading Data"}, 1));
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
  cases.push_back(
      EdidFourthChunk("EdidChunkReadRefused", "TRSIM_FAIL=read@4", 0, {"Error Reading Data"}));

  Case reset{"ResetSetRefusedStillConfirms", {"RSTx34"}, {"TRSIM_FAIL=write@1"}};
  reset.out = kUsage;
  reset.warnings = {"Error Sending Code"};
  reset.status = 1;
  reset.bridge.packets = Entry("RSTx34").packets;
  reset.bridge.pauses = Entry("RSTx34").pauses;
  cases.push_back(reset);

  Case mode{"ModeFirstSwitchMissingStillSetsSecond", {"ADVAUDIO_ON"}, {"TRSIM_FAIL=open@1"}};
  mode.out = kUsage;
  mode.warnings = {"Unable to open handle to device!", "Hardware not found!"};
  mode.status = 1;
  mode.bridge.packets = {Entry("ADVAUDIO_ON").packets[1]};
  mode.bridge.pauses = Entry("ADVAUDIO_ON").pauses;
  cases.push_back(mode);
  return cases;
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Run) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Keywords, EndToEnd, ::testing::ValuesIn(KeywordCases()),
                         [](const auto& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Unknown, EndToEnd, ::testing::ValuesIn(UnknownCases()),
                         [](const auto& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, ::testing::ValuesIn(OtherCases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::pair<std::string_view, std::string*> kValues[] = {
      {"--program=", &gConfig.program},
      {"--sim=", &gConfig.sim},
      {"--library-name=", &gConfig.libraryName},
  };
  constexpr std::string_view kWrapper = "--wrapper=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool known = arg == "--windows";
    if (known) gConfig.windows = true;
    if (arg.starts_with(kWrapper)) {
      gConfig.wrapper.emplace_back(arg.substr(kWrapper.size()));
      known = true;
    }
    for (const auto& [flag, into] : kValues) {
      if (!arg.starts_with(flag)) continue;
      *into = arg.substr(flag.size());
      known = true;
    }
    if (!known) {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
