// The simulator as the program meets it: the built library, loaded through
// the dynamic linker, driven through its eight operations and checked by the
// statuses they return and the trace they write.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/load/siusbxp.h"
#include "record/line.h"
#include "sim/settings.h"

namespace {

namespace fs = std::filesystem;
using siusbxp::Op;

struct Bridge {
  siusbxp::GetNumDevices* count;
  siusbxp::GetProductString* string;
  siusbxp::Open* open;
  siusbxp::Close* close;
  siusbxp::Read* read;
  siusbxp::Write* write;
  siusbxp::FlushBuffers* flush;
  siusbxp::CheckRXQueue* queue;
};

template <typename Fn>
bool Find(void* library, const char* name, Fn* fn) {
  void* symbol = dlsym(library, name);
  *fn = reinterpret_cast<Fn>(symbol);
  return symbol != nullptr;
}

// The names spelled out, not taken from platform/load/siusbxp.h: the library
// must export them as the vendor's does.
bool Load(const char* path, Bridge* b) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return library != nullptr && Find(library, "SI_GetNumDevices", &b->count) &&
         Find(library, "SI_GetProductString", &b->string) && Find(library, "SI_Open", &b->open) &&
         Find(library, "SI_Close", &b->close) && Find(library, "SI_Read", &b->read) &&
         Find(library, "SI_Write", &b->write) && Find(library, "SI_FlushBuffers", &b->flush) &&
         Find(library, "SI_CheckRXQueue", &b->queue);
}

enum class Args {
  kValid,          // on the handle the last open returned
  kInvalid,        // a null pointer (an overlapped pointer for read)
  kUnknownHandle,  // a handle that was never opened
};

struct Call {
  Op op;
  Args args;
  int status;  // what it must return
};

int Perform(const Bridge& b, const Call& call, void** opened) {
  const bool valid = call.args != Args::kInvalid;
  void* handle = call.args == Args::kUnknownHandle ? reinterpret_cast<void*>(1) : *opened;
  std::uint32_t n = 0;
  std::uint32_t m = 0;
  char text[siusbxp::kDeviceStringSize];
  std::uint8_t reply[2];
  std::uint8_t query[] = {0x11, 0x02, 0xE5, 0x23, 0xEA, 0x02, 0x0D};
  switch (call.op) {
    case siusbxp::kGetNumDevices: return b.count(valid ? &n : nullptr);
    case siusbxp::kGetProductString: return b.string(0, valid ? text : nullptr, 0);
    case siusbxp::kOpen: return b.open(0, valid ? opened : nullptr);
    case siusbxp::kClose: return b.close(handle);
    case siusbxp::kRead: return b.read(handle, reply, sizeof reply, &n, valid ? nullptr : &m);
    case siusbxp::kWrite:
      return b.write(handle, query, sizeof query, valid ? &n : nullptr, nullptr);
    case siusbxp::kFlushBuffers: return b.flush(handle, 1, 1);
    case siusbxp::kCheckRXQueue: return b.queue(handle, valid ? &n : nullptr, &m);
  }
  return -1;
}

// The trace, read as a recording, without its timestamps, process ids and
// the time a run of queue checks took; a note after "# ".
std::vector<std::string> ReadTrace(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const record::Recording trace = record::ParseRecording(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  if (!trace.problem.empty()) return {"damaged: " + trace.problem};
  std::vector<record::Entry> entries;
  for (const record::Run& run : trace.runs) {
    entries.insert(entries.end(), run.entries.begin(), run.entries.end());
  }
  std::sort(entries.begin(), entries.end(),
            [](const record::Entry& a, const record::Entry& b) { return a.line < b.line; });
  std::vector<std::string> lines;
  for (const record::Entry& e : entries) {
    std::string text = (e.note ? "# " : "") + e.word + (e.rest.empty() ? "" : " " + e.rest);
    const std::size_t took = text.rfind(" took=");
    if (e.word == "queue" && took != std::string::npos) text.erase(took);
    lines.push_back(text);
  }
  return lines;
}

struct Case {
  std::string name;
  std::string fail;  // TRSIM_FAIL
  std::vector<Call> calls;
  std::vector<std::string> trace;  // "{replay}": the recording's path
  std::string replay;              // a recording to answer from (TRSIM_REPLAY)
  std::string run;                 // after its path: which of its runs ("#2", "#pid=7")
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr Args kValid = Args::kValid;
constexpr Args kInvalid = Args::kInvalid;
constexpr Args kUnknown = Args::kUnknownHandle;
constexpr int kInvalidHandle = 0x01;
constexpr int kInvalidParameter = 0x06;
constexpr int kInjected = 0x10;

const std::string kLoad = "# load devices=2022";
const std::string kExit = "exit open=0";
const std::string kOpened = "open 0 = 0 handle=20736";
const std::string kClosed = "close 20736 = 0";
const std::string kQuery = "11 02 E5 23 EA 02 0D";
const std::string kTwoRuns =
    "0 1 recorder version=1\n5 1 count = 0 count=7 took=1\n"
    "0 2 recorder version=1\n5 2 count = 0 count=9 took=1\n";

// The same on an open handle: the call refused for its arguments, by the
// rule, and then as it should be; each traced as `line` with its status and
// `after`.
Case OnAnOpenHandle(const std::string& name, const std::string& fail, siusbxp::Op op,
                    const std::string& line, const std::string& after) {
  return {name,
          fail,
          {{siusbxp::kOpen, kValid, 0},
           {op, kInvalid, kInvalidParameter},
           {op, kValid, kInjected},
           {op, kValid, 0},
           {siusbxp::kClose, kValid, 0}},
          {kLoad, kOpened, line + "6" + after, line + "16" + after, line + "0" + after, kClosed,
           kExit}};
}

// clang-format off
const std::vector<Case> kCases = {
    // Arguments first, then the injected refusal: the call refused for its
    // arguments does not count, so "op@1" refuses the next one.
    {"CountArgumentsBeforeRefusal", "count@1",
     {{siusbxp::kGetNumDevices, kInvalid, kInvalidParameter}, {siusbxp::kGetNumDevices, kValid, kInjected},
      {siusbxp::kGetNumDevices, kValid, 0}},
     {kLoad, "count = 6", "count = 16", "count = 0 count=1", kExit}},
    {"StringArgumentsBeforeRefusal", "string@1",
     {{siusbxp::kGetProductString, kInvalid, kInvalidParameter}, {siusbxp::kGetProductString, kValid, kInjected},
      {siusbxp::kGetProductString, kValid, 0}},
     {kLoad, "string 0 0 = 6", "string 0 0 = 16", "string 0 0 = 0 \"2022\"", kExit}},
    {"OpenArgumentsBeforeRefusal", "open@1",
     {{siusbxp::kOpen, kInvalid, kInvalidParameter}, {siusbxp::kOpen, kValid, kInjected},
      {siusbxp::kOpen, kValid, 0}, {siusbxp::kClose, kValid, 0}},
     {kLoad, "open 0 = 6", "open 0 = 16", kOpened, kClosed, kExit}},
    OnAnOpenHandle("ReadArgumentsBeforeRefusal", "read@1", siusbxp::kRead, "read 20736 2 = ",
                   " got=0"),
    OnAnOpenHandle("WriteArgumentsBeforeRefusal", "write@1", siusbxp::kWrite,
                   "write 20736 " + kQuery + " = ", ""),
    OnAnOpenHandle("QueueArgumentsBeforeRefusal", "queue@1", siusbxp::kCheckRXQueue,
                   "queue 20736 = ", " bytes=0 qstatus=0 calls=1"),

    // The injected refusal comes before the handle check: no misuse report.
    {"RefusalBeforeHandle", "close,flush,read,write,queue",
     {{siusbxp::kClose, kUnknown, kInjected}, {siusbxp::kFlushBuffers, kUnknown, kInjected},
      {siusbxp::kRead, kUnknown, kInjected}, {siusbxp::kWrite, kUnknown, kInjected},
      {siusbxp::kCheckRXQueue, kUnknown, kInjected}},
     {kLoad, "close 1 = 16", "flush 1 1 1 = 16", "read 1 2 = 16 got=0",
      "write 1 " + kQuery + " = 16", "queue 1 = 16 bytes=0 qstatus=0 calls=1", kExit}},
    {"UnknownHandleIsMisuse", "",
     {{siusbxp::kClose, kUnknown, kInvalidHandle}, {siusbxp::kFlushBuffers, kUnknown, kInvalidHandle},
      {siusbxp::kRead, kUnknown, kInvalidHandle}, {siusbxp::kWrite, kUnknown, kInvalidHandle},
      {siusbxp::kCheckRXQueue, kUnknown, kInvalidHandle}},
     {kLoad, "# error close on a handle that is not open: 1", "close 1 = 1",
      "# error flush on a handle that is not open: 1", "flush 1 1 1 = 1",
      "# error read on a handle that is not open: 1", "read 1 2 = 1 got=0",
      "# error write on a handle that is not open: 1", "write 1 " + kQuery + " = 1",
      "# error queue check on a handle that is not open: 1", "queue 1 = 1 bytes=0 qstatus=0 calls=1",
      kExit}},

    // A query's reply waits in the receive queue; identical checks fold.
    {"QueryReplyIsQueuedAndRead", "",
     {{siusbxp::kOpen, kValid, 0}, {siusbxp::kWrite, kValid, 0}, {siusbxp::kCheckRXQueue, kValid, 0},
      {siusbxp::kCheckRXQueue, kValid, 0}, {siusbxp::kRead, kValid, 0}, {siusbxp::kCheckRXQueue, kValid, 0},
      {siusbxp::kClose, kValid, 0}},
     {kLoad, kOpened, "write 20736 " + kQuery + " = 0", "queue 20736 = 0 bytes=2 qstatus=2 calls=2",
      "read 20736 2 = 0 got=2 06 06", "queue 20736 = 0 bytes=0 qstatus=0 calls=1", kClosed, kExit}},
    {"HandleLeftOpenAtExit", "",
     {{siusbxp::kOpen, kValid, 0}},
     {kLoad, kOpened, "exit open=1", "# error 1 handle(s) left open at exit"}},

    // A recording answers in its order, with what it recorded; a call it
    // does not hold there, or one it holds that never comes, is misuse.
    {"ReplayAnswersAsRecorded", "",
     {{siusbxp::kGetNumDevices, kValid, 0}, {siusbxp::kGetProductString, kValid, 0}, {siusbxp::kOpen, kValid, 0},
      {siusbxp::kWrite, kValid, 0}, {siusbxp::kCheckRXQueue, kValid, 0}, {siusbxp::kCheckRXQueue, kValid, 0},
      {siusbxp::kRead, kValid, 0}, {siusbxp::kClose, kValid, 3}},
     {"# load devices=2022 replay={replay}", "count = 0 count=7", "string 0 0 = 0 \"a\\\"b\"",
      "open 0 = 0 handle=77", "write 77 " + kQuery + " = 0", "queue 77 = 0 bytes=2 qstatus=2 calls=2",
      "read 77 2 = 0 got=2 AB CD", "close 77 = 3", kExit},
     "0 1 recorder version=1\n"
     "5 1 count = 0 count=7 took=1\n"
     "6 1 string 0 0 = 0 \"a\\\"b\" took=1\n"
     "7 1 open 0 = 0 handle=77 took=1\n"
     "8 1 write 77 " + kQuery + " = 0 written=7 took=1\n"
     "9 1 queue 77 = 0 bytes=2 qstatus=2 calls=5 took=1\n"
     "10 1 read 77 2 = 0 got=2 AB CD took=1\n"
     "11 1 close 77 = 3 took=1\n"
     "0 2 count = 0 count=9 took=1\n"},
    {"ReplayOtherCallIsMisuse", "",
     {{siusbxp::kGetNumDevices, kValid, 0}, {siusbxp::kOpen, kValid, 0xFF},
      {siusbxp::kGetNumDevices, kValid, 0xFF}},
     {"# load devices=2022 replay={replay}", "count = 0 count=1",
      "# error replay: expected `open 1`, got `open 0`", "open 0 = 255", "count = 255", kExit},
     "0 1 count = 0 count=1\n1 1 open 1 = 0 handle=5\n"},
    {"ReplayCallNeverMadeIsMisuse", "",
     {{siusbxp::kGetNumDevices, kValid, 0}},
     {"# load devices=2022 replay={replay}", "count = 0 count=1",
      "# error replay: expected `count`, got no more calls", kExit},
     "0 1 count = 0 count=1\n1 1 count = 0 count=1\n"},
    // A recording of two runs (processes 1 and 2): the one named answers.
    {"ReplayRunNamedByNumber", "",
     {{siusbxp::kGetNumDevices, kValid, 0}},
     {"# load devices=2022 replay={replay}#2", "count = 0 count=9", kExit},
     kTwoRuns, "#2"},
    {"ReplayRunNamedByProcess", "",
     {{siusbxp::kGetNumDevices, kValid, 0}},
     {"# load devices=2022 replay={replay}#pid=2", "count = 0 count=9", kExit},
     kTwoRuns, "#pid=2"},
    {"ReplayRunNotThereIsMisuse", "",
     {{siusbxp::kGetNumDevices, kValid, 0xFF}},
     {"# load devices=2022 replay={replay}#3", "# error replay: {replay} holds 2 runs, not a run 3",
      "count = 255", kExit},
     kTwoRuns, "#3"},
    {"ReplayRunPastTheOnlyOneIsMisuse", "",
     {{siusbxp::kGetNumDevices, kValid, 0xFF}},
     {"# load devices=2022 replay={replay}#2", "# error replay: {replay} holds 1 run, not a run 2",
      "count = 255", kExit},
     "0 1 count = 0 count=1\n", "#2"},
    {"FailItemsNotUnderstood", "bogus,read@0,read@x",
     {{siusbxp::kGetNumDevices, kValid, 0}},
     {"# error TRSIM_FAIL: not an operation: bogus", "# error TRSIM_FAIL: not an operation: read@0",
      "# error TRSIM_FAIL: not an operation: read@x", kLoad, "count = 0 count=1", kExit}},
};
// clang-format on

// Makes the calls in a child process of their own, which loads the library
// afresh (reading the settings in its environment) and, exiting, makes it
// write its exit report. Returns their statuses; none if the child failed.
std::vector<int> CallsInChild(const std::vector<Call>& calls) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Bridge bridge{};
    if (!Load(TRSIM_LIBRARY, &bridge)) _exit(2);
    void* handle = nullptr;
    for (const Call& call : calls) {
      const int status = Perform(bridge, call, &handle);
      if (write(fds[1], &status, sizeof status) != sizeof status) _exit(3);
    }
    std::exit(0);
  }
  close(fds[1]);
  std::vector<int> statuses;
  int status = 0;
  while (child > 0 && read(fds[0], &status, sizeof status) == sizeof status) {
    statuses.push_back(status);
  }
  close(fds[0]);
  int exit = -1;
  if (child < 0 || waitpid(child, &exit, 0) != child || exit != 0) return {};
  return statuses;
}

class SimulatedBridge : public ::testing::TestWithParam<Case> {};

TEST_P(SimulatedBridge, Calls) {
  const Case& c = GetParam();
  char pattern[] = "/tmp/trsim-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  setenv("TRSIM_TRACE", (root / "trace").c_str(), 1);
  setenv("TRSIM_FAIL", c.fail.c_str(), 1);
  for (const char* name : {"TRSIM_DEVICES", "TRSIM_REPLY", "TRSIM_REPLY_DELAY_MS", "TRSIM_STRINGS",
                           "TRSIM_SIGNAL", "TRSIM_REPLAY", "TRSIM_MISSING"}) {
    unsetenv(name);
  }
  const fs::path replay = root / "recording";
  if (!c.replay.empty()) {
    std::ofstream(replay) << c.replay;
    setenv("TRSIM_REPLAY", (replay.string() + c.run).c_str(), 1);
  }

  std::vector<int> wanted;
  for (const Call& call : c.calls) wanted.push_back(call.status);
  EXPECT_EQ(CallsInChild(c.calls), wanted);
  std::vector<std::string> trace = c.trace;
  for (std::string& line : trace) {
    for (auto at = line.find("{replay}"); at != std::string::npos; at = line.find("{replay}")) {
      line.replace(at, 8, replay);
    }
  }
  EXPECT_EQ(ReadTrace(root / "trace"), trace);
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatedBridge, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return p.param.name; });

// The operations TRSIM_MISSING names, and those a replayed recording says
// its library lacked, are not found; the others are.
TEST(SimulatedLibrary, WithholdsMissingOperations) {
  char pattern[] = "/tmp/trsim-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path recording = fs::path(pattern) / "recording";
  std::ofstream(recording) << "0 1 recorder version=1\n1 1 missing SI_Read ordinal=6\n";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setenv("TRSIM_MISSING", "open,queue", 1);
    setenv("TRSIM_REPLAY", recording.c_str(), 1);
    void* library = dlopen(TRSIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) _exit(2);
    int found = 0;  // a bit for each name found, in the order below
    int bit = 1;
    for (const char* name : {"SI_GetNumDevices", "SI_GetProductString", "SI_Open", "SI_Close",
                             "SI_Read", "SI_Write", "SI_FlushBuffers", "SI_CheckRXQueue"}) {
      if (dlsym(library, name) != nullptr) found |= bit;
      bit <<= 1;
    }
    _exit(found);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // All but SI_Open (4), SI_Read (16) and SI_CheckRXQueue (128).
  EXPECT_EQ(WEXITSTATUS(status), 0xFF & ~(4 | 16 | 128));
  fs::remove_all(pattern);
}

}  // namespace
