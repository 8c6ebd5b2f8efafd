// End-to-end: the built program as a process, loading the simulated bridge
// library through the platform's own loader, checked by what it prints, its
// exit status and the simulator's trace of every bridge call.
//
//   tessaroute_e2e --program=PATH --sim=PATH [--wrapper=wine] [--crlf]
//                  [--library-name=libSiUSBXp.so]
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/edid.h"
#include "tests/e2e/process.h"
#include "tests/expectations.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Config {
  std::string program;
  std::string sim;
  std::string wrapper;
  bool crlf = false;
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
  std::vector<std::string> packets;  // every write attempted, in order
  // The handler's pause after each board call, in ms, as lower bounds.
  std::vector<std::uint32_t> pauses;
  std::vector<std::string> traceHas;  // trace lines that must appear (without timestamp)
  bool unanswered = false;            // queries get no reply: each waits the whole second
  std::uint32_t replyDelayMs = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// --- the trace -------------------------------------------------------------

struct TraceLine {
  long long us;
  std::string op;
  std::string text;  // the line without its timestamp
  std::vector<std::string> words;
};

std::vector<TraceLine> ReadTrace(const std::string& path) {
  std::vector<TraceLine> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    TraceLine t{};
    words >> t.us;
    std::string w;
    while (words >> w) t.words.push_back(w);
    if (t.words.empty()) continue;
    t.op = t.words[0];
    t.text = line.substr(line.find(' ') + 1);
    lines.push_back(t);
  }
  return lines;
}

// "write HANDLE b b b ... = STATUS"
std::string PacketOf(const TraceLine& t) {
  std::string packet;
  for (std::size_t i = 2; i < t.words.size() && t.words[i] != "="; ++i) {
    packet += (packet.empty() ? "" : " ") + t.words[i];
  }
  return packet;
}

int StatusOf(const TraceLine& t) {
  const auto eq = std::find(t.words.begin(), t.words.end(), "=");
  return eq + 1 < t.words.end() ? std::stoi(*(eq + 1)) : -1;
}

constexpr long long kMs = 1000;
// The wait for a reply is measured on a millisecond tick counter: in real
// time it may end up to one tick early (GetTickCount ticks every ~16 ms).
constexpr long long kTickGranularity = 16 * kMs;

// The board calls of a run: each begins with its device count.
std::vector<std::vector<TraceLine>> BoardCalls(const std::vector<TraceLine>& trace) {
  std::vector<std::vector<TraceLine>> calls;
  for (const TraceLine& t : trace) {
    if (t.op == "count") calls.emplace_back();
    if (!calls.empty() && t.op != "exit") calls.back().push_back(t);
  }
  return calls;
}

void CheckTrace(const Case& c, const std::vector<TraceLine>& trace) {
  std::vector<std::string> packets;
  for (const TraceLine& t : trace) {
    EXPECT_NE(t.op, "error") << t.text;
    if (t.op == "write") packets.push_back(PacketOf(t));
  }
  EXPECT_EQ(packets, c.packets);
  for (const std::string& wanted : c.traceHas) {
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [&](const TraceLine& t) { return t.text == wanted; }))
        << "trace lacks: " << wanted;
  }
  if (trace.empty()) return;
  EXPECT_EQ(trace.back().text, "exit open=0");

  const auto calls = BoardCalls(trace);
  ASSERT_EQ(calls.size(), c.pauses.size()) << "board calls made";
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const auto& call = calls[k];
    // At most one open, and a close after every successful one.
    const auto opens = std::count_if(call.begin(), call.end(), [](const TraceLine& t) {
      return t.op == "open" && StatusOf(t) == 0;
    });
    const auto closes =
        std::count_if(call.begin(), call.end(), [](const TraceLine& t) { return t.op == "close"; });
    EXPECT_LE(opens, 1) << "call " << k;
    EXPECT_EQ(closes, opens) << "call " << k;

    const auto write = std::find_if(call.begin(), call.end(),
                                    [](const TraceLine& t) { return t.op == "write"; });
    const auto close = std::find_if(call.begin(), call.end(),
                                    [](const TraceLine& t) { return t.op == "close"; });
    if (write != call.end() && close != call.end()) {
      const bool setRefused = !IsQuery(PacketOf(*write)) && StatusOf(*write) != 0;
      long long last = write->us;
      const TraceLine* read = nullptr;
      for (auto it = write; it != close; ++it) {
        last = std::max(last, it->us);
        if (it->op == "read") read = &*it;
      }
      // The board is given 100 ms after every delivered packet.
      if (!setRefused) {
        EXPECT_GE(close->us - last, 100 * kMs) << "call " << k;
      }
      if (c.unanswered && IsQuery(PacketOf(*write))) {
        EXPECT_GE(close->us - write->us, 1100 * kMs - kTickGranularity) << "call " << k;
      }
      if (read != nullptr) {
        EXPECT_GE(read->us - write->us, c.replyDelayMs * kMs) << "call " << k;
      }
    }
    // The handler's pause before the next call, or before the run ends.
    const long long next = k + 1 < calls.size() ? calls[k + 1].front().us : trace.back().us;
    EXPECT_GE(next - call.back().us, c.pauses[k] * kMs) << "pause after call " << k;
  }
}

// --- running a case --------------------------------------------------------

std::string Normalised(std::string text) {
  if (!gConfig.crlf) return text;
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
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool UnderWine() { return gConfig.wrapper.find("wine") != std::string::npos; }

// A path as the child sees it.
std::string ChildPath(const fs::path& path) {
  return UnderWine() ? "Z:" + path.string() : path.string();
}

bool Inherited(const std::string& var) {
  for (const char* drop : {"LD_LIBRARY_PATH=", "TRSIM_", "DISPLAY=", "WAYLAND_DISPLAY="}) {
    if (var.rfind(drop, 0) == 0) return false;
  }
  return true;
}

void RunCase(const Case& c) {
  char pattern[] = "/tmp/tessaroute-e2e.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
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
  if (c.library && !UnderWine()) env.push_back("LD_LIBRARY_PATH=" + bin.string());
  if (UnderWine() && getenv("WINEDEBUG") == nullptr) env.push_back("WINEDEBUG=-all");
  env.push_back("TRSIM_TRACE=" + ChildPath(root / "trace"));
  env.insert(env.end(), c.env.begin(), c.env.end());

  std::vector<std::string> argv;
  if (!gConfig.wrapper.empty()) argv.push_back(gConfig.wrapper);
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
  CheckTrace(c, ReadTrace((root / "trace").string()));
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

std::string Named(std::string name) {
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

std::vector<Case> KeywordCases() {
  std::vector<Case> cases;
  for (const KeywordCase& entry : AllKeywords()) {
    Case ok{"Keyword_" + Named(entry.keyword), {entry.keyword}};
    ok.out = IsEdidRead(entry.keyword) ? Dump(entry.keyword, Edid(entry.keyword)) : "";
    ok.packets = entry.packets;
    ok.pauses = entry.pauses;
    cases.push_back(ok);

    Case missing{"NoBoard_" + Named(entry.keyword), {entry.keyword}, {"TRSIM_DEVICES="}};
    missing.out = (IsEdidRead(entry.keyword) ? Dump(entry.keyword, sim::EdidImage{}) : "") + kUsage;
    missing.warnings.assign(entry.packets.size(), "Hardware not found!");
    missing.status = 1;
    missing.pauses = entry.pauses;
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
  c.packets = std::move(packets);
  c.pauses = {10, 0};
  return c;
}

// "READ_EDID_EPA" whose fourth chunk (offset 0x60) arrives with only
// `goodBytes` of its 32.
Case EdidChunk3(const std::string& name, const std::string& env, std::size_t goodBytes,
                std::vector<std::string> warnings) {
  const KeywordCase& entry = *std::find_if(AllKeywords().begin(), AllKeywords().end(),
                                          [](const KeywordCase& s) { return s.keyword == "READ_EDID_EPA"; });
  Case c{name, {entry.keyword}, {env}};
  sim::EdidImage image = sim::MakeEdid(0);
  std::fill(image.begin() + 0x60 + static_cast<std::ptrdiff_t>(goodBytes), image.begin() + 0x80,
            std::uint8_t{0});
  c.out = Dump(entry.keyword, image) + kUsage;
  c.warnings = std::move(warnings);
  c.status = 1;
  c.packets = entry.packets;
  c.pauses = entry.pauses;
  return c;
}

std::vector<Case> OtherCases() {
  std::vector<Case> cases = {
      Unknown("NoArgument", {}),
      Unknown("TwoArguments", {"2x1", "2x1"}),
      Unknown("EmptyArgument", {""}),
      Unknown("WrongCase_2X1", {"2X1"}),
      Unknown("WrongCase_hpdx1", {"hpdx1"}),
      Unknown("NoSuchRoute_1x3", {"1x3"}),
      Unknown("NoSuchRoute_4x1", {"4x1"}),
      Unknown("Near_PWRxC_ON", {"PWRxC_ON"}),
      Unknown("Near_HPDx5", {"HPDx5"}),
      Unknown("Near_RSTx3", {"RSTx3"}),
      Unknown("Near_automixedid", {"automixedid"}),
      Unknown("TrailingSpace", {"2x1 "}),
  };

  Case noLibrary = Route21("LibraryMissing", {},
                           {"Unable to load {library}!", "Hardware not found!",
                            "Hardware not found!"},
                           1, {});
  noLibrary.library = false;
  cases.push_back(noLibrary);

  Case second = Route21("BoardAtIndexOne", {"TRSIM_DEVICES=1234,2022"}, {}, 0);
  second.traceHas = {"string 1 0 = 0 \"2022\"", "open 1 = 0 handle=20736"};
  cases.push_back(second);
  cases.push_back(Route21("UnreadableSerialBeforeBoard", {"TRSIM_DEVICES=?,2022"},
                          {"Error retrieving serial string!", "Error retrieving serial string!"}, 0));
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
  cases.push_back(Route21("CloseRefused", {"TRSIM_FAIL=close@1"},
                          {"Unable to close device handle!"}, 0));
  cases.push_back(Route21("SetWriteRefused", {"TRSIM_FAIL=write@1"}, {"Error Sending Code"}, 1));
  cases.push_back(Route21("QueryWriteRefused", {"TRSIM_FAIL=write@2"}, {"Error Sending Code"}, 1));
  cases.push_back(Route21("QueueCheckRefused", {"TRSIM_FAIL=queue"}, {"Error Checking Queue"}, 1));
  cases.push_back(Route21("ReadRefused", {"TRSIM_FAIL=read"}, {"Error Reading Data"}, 1));
  cases.push_back(Route21("ShortReply", {"TRSIM_REPLY=short"}, {}, 0));

  Case unanswered = Route21("NoReply", {"TRSIM_REPLY=none"}, {}, 0);
  unanswered.unanswered = true;
  cases.push_back(unanswered);

  Case late = Route21("LateReplyWithinTheWait", {"TRSIM_REPLY_DELAY_MS=300"}, {}, 0);
  late.replyDelayMs = 300;
  late.traceHas = {"read 20737 2 = 0 got=2 06 06"};
  cases.push_back(late);

  cases.push_back(EdidChunk3("EdidChunkUnanswered", "TRSIM_REPLY=none@4", 0, {}));
  cases.push_back(EdidChunk3("EdidChunkShort", "TRSIM_REPLY=short@4", 16, {}));
  cases.push_back(EdidChunk3("EdidChunkReadRefused", "TRSIM_FAIL=read@4", 0, {"Error Reading Data"}));

  Case reset{"ResetSetRefusedStillConfirms", {"RSTx34"}, {"TRSIM_FAIL=write@1"}};
  reset.out = kUsage;
  reset.warnings = {"Error Sending Code"};
  reset.status = 1;
  reset.packets = {"10 06 E1 23 64 0D", "11 01 E3 23 01 0D"};
  reset.pauses = {0, 0};
  cases.push_back(reset);

  Case mode{"ModeFirstSwitchMissingStillSetsSecond", {"ADVAUDIO_ON"}, {"TRSIM_FAIL=open@1"}};
  mode.out = kUsage;
  mode.warnings = {"Unable to open handle to device!", "Hardware not found!"};
  mode.status = 1;
  mode.packets = {"10 06 EB 23 82 0D"};
  mode.pauses = {100, 0};
  cases.push_back(mode);
  return cases;
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Run) {
  if (!gConfig.wrapper.empty() && system(("command -v " + gConfig.wrapper + " >/dev/null").c_str()) != 0) {
    GTEST_SKIP() << gConfig.wrapper << " is not installed";
  }
  RunCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Keywords, EndToEnd, ::testing::ValuesIn(KeywordCases()),
                         [](const auto& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, ::testing::ValuesIn(OtherCases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* flag) { return arg.substr(std::strlen(flag)); };
    if (arg.rfind("--program=", 0) == 0) gConfig.program = value("--program=");
    else if (arg.rfind("--sim=", 0) == 0) gConfig.sim = value("--sim=");
    else if (arg.rfind("--wrapper=", 0) == 0) gConfig.wrapper = value("--wrapper=");
    else if (arg.rfind("--library-name=", 0) == 0) gConfig.libraryName = value("--library-name=");
    else if (arg == "--crlf") gConfig.crlf = true;
  }
  return RUN_ALL_TESTS();
}
