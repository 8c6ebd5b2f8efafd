// End-to-end: the built program as a process, loading the simulated bridge
// library through the platform's own loader, checked by what it prints, its
// exit status and the simulator's trace of every bridge call.
//
// The table's rows are of several kinds, each with a runner of its own (its
// SetupOf and its Check): the keywords, words that are none, boards that
// misbehave, where the library lies, the clock, libraries that cannot be
// loaded, and the streams and folders a run finds. A row names only what its
// runner uses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "sim/edid.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/recording.h"
#include "tests/e2e/trace.h"
#include "tests/expectations.h"

namespace e2e {
namespace {

// Folders a run finds hidden, as bits.
enum Hidden : unsigned {
  kNothingHidden = 0,
  // No folder where any board lock can be made: /run/lock and /tmp not open
  // to every user, /run/lock read-only, no runtime folder.
  kLockFolders = 1u << 0,
  kDevices = 1u << 1,  // no /dev/null, no /dev at all
};

// How a run is made: its command line, the simulator's settings and what
// surrounds it. Each kind of row makes one from what it names.
struct Setup {
  std::vector<std::string> args;
  std::vector<std::string> settings;  // the simulator's, and others, NAME=VALUE
  Layout layout;                      // where the library lies, and what else does
  // What lies where the program looks for the library (with the simulator
  // itself in the working folder).
  LibraryFile file = LibraryFile::kSimulator;
  Output output = Output::kCaptured;
  unsigned closed = kNoneClosed;     // standard descriptors the run starts without
  unsigned hidden = kNothingHidden;  // found hidden by an empty folder mounted over it
  bool wallClockSteps = false;       // between any two readings
  // The run has all its descriptors but one taken, and that one only until
  // the first file it opens holds it.
  bool fewDescriptors = false;
  // What is checked belongs to POSIX (descriptor numbers the next open
  // takes, the wall clock, signals); under Wine, Wine's own files take the
  // descriptors first.
  bool posixOnly = false;
  // The loader must find no bridge library but the one laid out, if any:
  // one installed on the machine is not to be met.
  bool findsNoOther = false;
  int killedAfterSeconds = 120;  // a safety net only
};

// Words before the command line that leave a run one descriptor (0) to
// open files with: 1 and 2 are its output, 3 is taken and 4 is the limit.
std::string FewDescriptors(std::vector<std::string>* argv) {
  if (config().program.windows) return "a POSIX case: Wine needs descriptors of its own";
  if (!config().program.wrapper.empty()) return "the wrapper needs descriptors of its own";
  if (!config().program.plainRuntime) return "the sanitizers' runtime cannot start with so few";
  *argv = {"sh", "-c", "exec 3</dev/null 0<&- && exec prlimit --nofile=4 -- \"$@\"", "sh"};
  return "";
}

// Where the board lock of a run is made when the shared folder can be used.
const fs::path kSharedLockFile = "/run/lock/tessaroute.board.lock";

void Uncover(const std::vector<std::string>& mounted) {
  for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

// Mounts empty folders over what a run finds hidden, in this test's own
// mount namespace; an empty list when it cannot.
std::vector<std::string> Hide(unsigned hidden) {
  std::vector<std::string> mounted;
  if (!PrivateBoardLockFolder()) return mounted;
  if ((hidden & kLockFolders) != 0 && !KeepTmpReachable()) return mounted;
  struct Cover {
    Hidden what;
    const char* folder;
    unsigned long flags;
    const char* options;
  };
  const Cover covers[] = {
      {kLockFolders, "/run/lock", MS_RDONLY, "mode=0755,size=1m"},
      // The scratch folders are made in here, after it.
      {kLockFolders, "/tmp", 0, "mode=0755,size=256m"},
      {kLockFolders, "/run/user", 0, "mode=0755,size=1m"},
      {kDevices, "/dev", 0, "mode=0755,size=1m"},
  };
  for (const Cover& cover : covers) {
    if ((hidden & cover.what) == 0 || !fs::is_directory(cover.folder)) continue;
    if (mount("tmpfs", cover.folder, "tmpfs", MS_NOSUID | MS_NODEV | cover.flags, cover.options) !=
        0) {
      Uncover(mounted);
      return {};
    }
    mounted.emplace_back(cover.folder);
  }
  return mounted;
}

// Why this suite can never make the run, from its flags alone, or empty: a
// row whose run cannot be made here is not made, and so never registered.
std::string SetupNotHere(const Setup& setup) {
  if (setup.posixOnly && config().program.windows) return "a POSIX case";
  if (std::string why = LayoutNotHere(setup.layout); !why.empty()) return why;
  // valgrind will not start without standard error to report on.
  if ((setup.closed & kErrClosed) != 0 && !config().program.wrapper.empty()) {
    return "the wrapper needs standard error";
  }
  if (setup.fewDescriptors) {
    std::vector<std::string> argv;
    if (std::string why = FewDescriptors(&argv); !why.empty()) return why;
  }
  return LibraryFileNotHere(setup.file);
}

fs::path TraceOf(const Scratch& scratch) { return scratch.root / "trace"; }

using RunCheck = std::function<void(const ProcessResult&, const Scratch&)>;

void RunIn(const Setup& setup, const Scratch& scratch, std::vector<std::string> argv,
           const RunCheck& check) {
  std::vector<std::string> env = ChildEnvironment(scratch, TraceOf(scratch), setup.settings);
  if (setup.wallClockSteps) {
    ASSERT_TRUE(WithSteppingWallClock(&env)) << "no --wall-clock-step library";
  }
  const std::vector<std::string> command = ChildArgv(scratch, setup.args);
  argv.insert(argv.end(), command.begin(), command.end());
  const ProcessResult result = RunProcess(argv, env, scratch.work.string(), scratch.root.string(),
                                          setup.killedAfterSeconds, setup.output, setup.closed);
  UndoLibraryFile(setup.file, scratch);
  check(result, scratch);
  // Whatever the row, the lock file holds no more than the lock writes:
  // nothing printed went there. (The machine's lock file is not this test's
  // to judge.)
  std::error_code error;
  if (!config().program.windows && PrivateBoardLockFolder() && fs::exists(kSharedLockFile, error)) {
    EXPECT_EQ(fs::file_size(kSharedLockFile, error), 0u) << "the board lock wrote into its file";
  }
}

// Makes the scratch and the surroundings of `setup`, runs the program in
// them and hands what it did to `check`; then takes it all down again.
void RunWith(const Setup& setup, const RunCheck& check) {
  if (!LayoutPossible(setup.layout)) GTEST_SKIP() << "no $WINEPREFIX to copy: the case is not run";
  if (setup.findsNoOther) {
    if (const std::string why = InstalledLibraryInTheWay(); !why.empty()) GTEST_SKIP() << why;
  }
  std::vector<std::string> covered;
  if (setup.hidden != kNothingHidden) {
    covered = Hide(setup.hidden);
    if (covered.empty()) GTEST_SKIP() << "no mount namespace of this test's own: nothing is hidden";
    std::error_code error;
    fs::create_directories(::testing::TempDir(), error);  // where it lay under /tmp
  }
  const Scratch scratch = MakeScratch(setup.layout);
  std::vector<std::string> argv;
  std::string why;
  if (!scratch.root.empty()) {
    why = PlaceLibraryFile(setup.file, scratch, &argv);
    if (why.empty() && setup.fewDescriptors) why = FewDescriptors(&argv);
    if (why.empty()) RunIn(setup, scratch, argv, check);
    if (!why.empty()) UndoLibraryFile(setup.file, scratch);
  }
  EXPECT_FALSE(scratch.root.empty());
  RemoveScratch(scratch);
  Uncover(covered);
  if (!why.empty()) GTEST_SKIP() << why;
}

// --- what a run shows --------------------------------------------------------

// What a run must show: its status, what it prints, its warnings (as
// Worded says; "{...}" in a line stands for any text), and what the
// simulator's trace must hold.
struct Seen {
  int status = 0;
  std::string out;
  std::vector<std::string> warnings;
  BridgeExpectations bridge;
};

// The lines, each matching its expected one ("{...}" stands for any text).
void ExpectLines(const std::vector<std::string>& expected, const std::vector<std::string>& lines) {
  const bool matching = lines.size() == expected.size() &&
                        std::equal(expected.begin(), expected.end(), lines.begin(), LineMatches);
  EXPECT_TRUE(matching) << ::testing::PrintToString(lines) << "\nexpected\n"
                        << ::testing::PrintToString(expected);
}

// The status, standard output (as a terminal shows it, for a console) and
// standard error.
void ExpectShown(const Seen& seen, Output output, const ProcessResult& result) {
  EXPECT_EQ(result.status, seen.status);
  if (output == Output::kConsole) {
    EXPECT_EQ(Normalised(Shown(result.out)), seen.out);
    // The whole dump in one write, not a character or a line at a time
    // (none counted would be a console that no longer shows its draws).
    if (config().program.windows) {
      EXPECT_EQ(ConsoleDraws(result.out), 1u);
    }
  } else if (seen.out.find("{...}") == std::string::npos) {
    EXPECT_EQ(Normalised(result.out), seen.out);
  } else {
    ExpectLines(Lines(seen.out), Lines(Normalised(result.out)));
  }
  std::vector<std::string> warnings;
  for (const std::string& w : seen.warnings) warnings.push_back(Worded(w));
  ExpectLines(warnings, Lines(Normalised(result.err)));
}

// With the recorder in front: the recording holds the very calls the
// simulator saw; a run that never loaded the library records nothing.
void ExpectRecordedAsTraced(const Scratch& scratch, int status) {
  if (config().libraries.recorder.empty()) return;
  if (fs::exists(TraceOf(scratch))) {
    CheckRecordingOfRun(Recording(scratch).string(), TraceOf(scratch).string(), status,
                        config().program.windows);
  } else {
    EXPECT_FALSE(fs::exists(Recording(scratch))) << "a run that never loaded the library";
  }
}

// All of it: with the recorder in front as without it, and the recording
// as the trace. The trace holds trace lines only (CheckTrace fails on any
// other): nothing printed went there.
void ExpectSeen(const Seen& seen, Output output, const ProcessResult& result,
                const Scratch& scratch) {
  ExpectShown(seen, output, result);
  CheckTrace(seen.bridge, ReadTrace(TraceOf(scratch).string()));
  ExpectRecordedAsTraced(scratch, result.status);
}

const std::string kUsage = kUsageText;

std::string Dump(const std::string& keyword, const sim::EdidImage& image) {
  return EdidDump(EdidHeading(keyword), image);
}

sim::EdidImage Edid(const std::string& keyword) {
  return sim::MakeEdid(keyword == "READ_EDID_EPA" ? 0 : 1);
}

const std::string kSet21 = "10 06 EA 23 02 0D";
const std::string kQuery21 = "11 02 E5 23 EA 02 0D";

// What "2x1" shows: nothing printed but the usage text when it fails, and
// its packets with the handler's pause between them.
Seen Route21(std::vector<std::string> warnings = {}, int status = 0,
             std::vector<std::string> packets = {kSet21, kQuery21}) {
  Seen seen{status, status == 0 ? "" : kUsage, std::move(warnings)};
  seen.bridge.packets = std::move(packets);
  seen.bridge.pauses = {10, 0};
  return seen;
}

// What a run that finds no shared folder for the board lock notes, before
// its board calls: which lock it falls back to, if any, is the board lock
// tests' to judge (root may still make one of its own in /tmp).
const std::string kNoLockNote = "tessaroute: {...}";

// --- keywords: each on a healthy board, and with no board attached ---------

struct KeywordRow {
  std::string keyword;
  bool boardAttached;
};

Setup SetupOf(const KeywordRow& row) {
  Setup setup{{row.keyword}};
  if (!row.boardAttached) setup.settings = {"TRSIM_DEVICES="};
  return setup;
}

void Check(const KeywordRow& row, const ProcessResult& result, const Scratch& scratch) {
  const KeywordCase& entry = KeywordEntry(row.keyword);
  const bool edid = IsEdidRead(row.keyword);
  Seen seen;
  seen.bridge.pauses = entry.pauses;
  if (row.boardAttached) {
    // Exactly its packets, with its pauses; a read-out prints the unit's EDID.
    seen.out = edid ? Dump(row.keyword, Edid(row.keyword)) : "";
    seen.bridge.packets = entry.packets;
  } else {
    // Every board call says so; a read-out still prints its 256 bytes, as
    // zeros, and says how many chunks arrived.
    seen.status = 1;
    seen.out = (edid ? Dump(row.keyword, sim::EdidImage{}) : "") + kUsage;
    seen.warnings.assign(entry.packets.size(), kHardwareNotFound);
    if (edid) seen.warnings.push_back(EdidIncomplete(0));
  }
  ExpectSeen(seen, Output::kCaptured, result, scratch);
}

// --- words that are no keyword ---------------------------------------------

// A command line that is not one keyword: the usage text and status 1, a
// note after it that says what was wrong (a near miss's hint, the count of
// words, what an option word asked for), and the library never loaded.
struct UnknownRow {
  std::vector<std::string> args;
  std::string note;  // the line after the usage text; empty: none
};

Setup SetupOf(const UnknownRow& row) { return {row.args}; }

void Check(const UnknownRow& row, const ProcessResult& result, const Scratch& scratch) {
  Seen seen{1, kUsage};
  if (!row.note.empty()) seen.warnings = {row.note};
  ExpectSeen(seen, Output::kCaptured, result, scratch);
  EXPECT_FALSE(fs::exists(TraceOf(scratch))) << "the library was loaded";
}

// --- boards and libraries that misbehave -----------------------------------

// A board, or a bridge library, that the simulator's settings make
// misbehave: the row says all that the run must show.
struct BoardRow {
  std::string keyword;
  std::vector<std::string> settings;
  Seen seen;
};

Setup SetupOf(const BoardRow& row) { return {{row.keyword}, row.settings}; }

void Check(const BoardRow& row, const ProcessResult& result, const Scratch& scratch) {
  ExpectSeen(row.seen, Output::kCaptured, result, scratch);
}

// "2x1" under the simulator's `settings`, which must show `seen`.
BoardRow Route21Row(std::vector<std::string> settings, Seen seen = Route21()) {
  return {.keyword = "2x1", .settings = std::move(settings), .seen = std::move(seen)};
}

// --- where the library, or what it loads, lies -----------------------------

// A clean "2x1" however the library and its helper lie. The layout comes
// last: GCC 12 at -O3 takes it for uninitialised where a list is made after
// it in the same designated initializer.
struct PlaceRow {
  std::vector<std::string> settings;
  std::vector<std::string> traceHas;  // lines of the trace that say what was found
  Layout layout;
};

Setup SetupOf(const PlaceRow& row) { return {{"2x1"}, row.settings, row.layout}; }

void Check(const PlaceRow& row, const ProcessResult& result, const Scratch& scratch) {
  Seen seen = Route21();
  seen.bridge.traceHas = row.traceHas;
  ExpectSeen(seen, Output::kCaptured, result, scratch);
}

// --- the clock -------------------------------------------------------------

// A clean "2x1" whose waits and pauses keep their length (CheckTrace bounds
// them from below and above), however the wall clock is stepped, and when a
// signal the library takes comes in during a pause (POSIX).
struct ClockRow {
  std::vector<std::string> settings;
  bool wallClockSteps = false;
  bool unanswered = false;            // the query waits its whole second
  std::vector<std::string> traceHas;  // lines of the trace that say what came in
};

Setup SetupOf(const ClockRow& row) {
  Setup setup{{"2x1"}, row.settings};
  setup.wallClockSteps = row.wallClockSteps;
  setup.posixOnly = true;
  return setup;
}

void Check(const ClockRow& row, const ProcessResult& result, const Scratch& scratch) {
  Seen seen = Route21();
  seen.bridge.unanswered = row.unanswered;
  seen.bridge.traceHas = row.traceHas;
  ExpectSeen(seen, Output::kCaptured, result, scratch);
}

// --- libraries that cannot be loaded ---------------------------------------

// "2x1" where the library cannot be loaded: the load's warning, the reason
// after it, then each board call's "Hardware not found!", the usage text and
// status 1; the simulator sees no call.
struct LoadRow {
  LibraryFile file;
  // What the reason says natively and under Wine ("{bin}", "{real}",
  // "{root}", "{system}", "{bits}", "{machine}" and the rest in it as
  // WithPaths says); with the recorder in front, the recorder's instead. A row that has a reason
  // here and none of the recorder's is one that the recorder does not meet.
  std::string reason;
  std::string windowsReason;
  std::string recordedReason;
  std::string windowsRecordedReason;
  std::vector<std::string> before;  // lines before the load's warning
  std::vector<std::string> settings;
  Layout layout = {.library = Place::kWorkingFolder};  // after the lists, as PlaceRow's
  // Natively the system loader crashes on it: the run ends there, after the
  // warning and its reason.
  bool endsInTheLoader = false;
  bool fewDescriptors = false;  // as Setup::fewDescriptors says
  // Where what the run reads must not stall it: the most seconds it may take.
  double withinSeconds = 0;
};

// What "{reason}" stands for in this suite: natively or under Wine, with
// the recorder in front or not.
const std::string& ReasonFor(const LoadRow& row) {
  if (config().libraries.recorder.empty())
    return config().program.windows ? row.windowsReason : row.reason;
  return config().program.windows ? row.windowsRecordedReason : row.recordedReason;
}

Setup SetupOf(const LoadRow& row) {
  Setup setup{{"2x1"}, row.settings, row.layout, row.file};
  setup.fewDescriptors = row.fewDescriptors;
  setup.findsNoOther = true;
  if (row.withinSeconds > 0) setup.killedAfterSeconds = static_cast<int>(row.withinSeconds) + 1;
  return setup;
}

void Check(const LoadRow& row, const ProcessResult& result, const Scratch& scratch) {
  const bool crashed = row.endsInTheLoader && !config().program.windows;
  const std::string reasonLine = "tessaroute: " + WithPaths(ReasonFor(row), scratch);
  Seen seen{1, crashed ? "" : kUsage, row.before};
  seen.warnings.insert(seen.warnings.end(), {"Unable to load {library}!", reasonLine});
  if (!crashed) seen.warnings.insert(seen.warnings.end(), 2, kHardwareNotFound);
  ExpectShown(seen, Output::kCaptured, result);
  if (row.withinSeconds > 0) {
    EXPECT_LT(result.seconds, row.withinSeconds);
  }
  CheckTrace({}, ReadTrace(TraceOf(scratch).string()));
  // With the recorder in front, its recording says why, as the run does.
  if (!config().libraries.recorder.empty()) {
    CheckRecordingOfFailedLoad(Recording(scratch).string(), reasonLine, result.status,
                               config().program.windows, crashed);
  }
}

// --- the streams and folders a run finds -----------------------------------

// Where standard output goes, which standard descriptors the run starts
// without and which folders it finds hidden: what is printed and lost ends
// the run with 1, what is printed before a warning comes before it, and not
// a byte printed lands in a file the run opened (the trace, the board lock).
struct StreamRow {
  std::string word;  // the command line's one word
  std::vector<std::string> settings;
  Output output = Output::kCaptured;
  unsigned closed = kNoneClosed;
  unsigned hidden = kNothingHidden;
  bool posixOnly = false;
  Seen seen;
};

Setup SetupOf(const StreamRow& row) {
  Setup setup{{row.word}, row.settings};
  setup.output = row.output;
  setup.closed = row.closed;
  setup.hidden = row.hidden;
  setup.posixOnly = row.posixOnly;
  return setup;
}

void Check(const StreamRow& row, const ProcessResult& result, const Scratch& scratch) {
  ExpectSeen(row.seen, row.output, result, scratch);
}

// --- the rows ----------------------------------------------------------------

// One row of the table: its name, and what the runner of its kind is given.
struct Row {
  std::string name;
  std::variant<KeywordRow, UnknownRow, BoardRow, PlaceRow, ClockRow, LoadRow, StreamRow> kind;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

template <typename Kind>
std::string NotHere(const Kind& row) {
  return SetupNotHere(SetupOf(row));
}

std::string NotHere(const LoadRow& row) {
  // With the recorder in front, why the real library fails is the
  // recorder's to say, from what it meets: the loader's cache it never reads.
  if (!config().libraries.recorder.empty() && ReasonFor(row).empty() &&
      !(config().program.windows ? row.windowsReason : row.reason).empty()) {
    return "a load failure that the recorder in front does not meet";
  }
  return SetupNotHere(SetupOf(row));
}

template <typename Kind>
void RunRow(const Kind& row) {
  RunWith(SetupOf(row), [&row](const ProcessResult& result, const Scratch& scratch) {
    Check(row, result, scratch);
  });
}

std::vector<Row> KeywordRows() {
  std::vector<Row> rows;
  for (const KeywordCase& entry : AllKeywords()) {
    rows.push_back({"Keyword_" + CaseName(entry.keyword),
                    KeywordRow{.keyword = entry.keyword, .boardAttached = true}});
    rows.push_back({"NoBoard_" + CaseName(entry.keyword),
                    KeywordRow{.keyword = entry.keyword, .boardAttached = false}});
  }
  return rows;
}

std::vector<Row> UnknownRows() {
  const std::string help =
      "tessaroute: " +
      HelpNote(config().program.windows ? "tessaroute.txt, beside README.txt" : "man tessaroute");
  std::vector<Row> rows = {
      {"NoArgument", UnknownRow{.args = {}, .note = "tessaroute: " + CountNote(0)}},
      {"TwoArguments", UnknownRow{.args = {"2x1", "2x1"}, .note = "tessaroute: " + CountNote(2)}},
      {"ThreeArguments",
       UnknownRow{.args = {"--help", "2x1", "-h"}, .note = "tessaroute: " + CountNote(3)}},
      {"Help", UnknownRow{.args = {"--help"}, .note = help}},
      {"ShortHelp", UnknownRow{.args = {"-h"}, .note = help}},
      {"Version", UnknownRow{.args = {"--version"}, .note = "tessaroute: " + VersionNote()}},
  };
  for (const NotKeyword& entry : NotKeywords()) {
    rows.push_back(
        {"NotKeyword_" + CaseName(entry.word),
         UnknownRow{.args = {entry.word},
                    .note = entry.near.empty() ? "" : NearMissHint(entry.near, entry.miss)}});
  }
  return rows;
}

// The reason a load gives when no library is found.
const std::string kNotFound =
    "libSiUSBXp.so: cannot open shared object file: No such file or directory";
const std::string kNotFoundWindows =
    "error 126: Module not found. (not in the program's folder {bin} nor in the system folder "
    "{system})";

std::vector<Row> LoadRows() {
  // With the recorder in front, the reason is the recorder's, in the words
  // of its recording's header: why it found no real library, or the
  // loader's words for the one it found.
  const std::string otherBitness =
      "error 193: Bad EXE format for SiUSBXp.dll. (the DLL found is not a {bits}-bit one, as this "
      "{bits}-bit program needs)";
  const std::string needsAbsent =
      "error 126: Module not found. (a DLL that SiUSBXp.dll needs is missing)";
  const std::string damaged =
      "error 193: Bad EXE format for SiUSBXp.dll. (the DLL found is damaged, or no DLL at all)";
  const std::string cutShort = "the library file is damaged or was changed while loading";
  const std::string noRealOne = "no SiUSBXp.dll in {real} or C:\\windows\\system32";
  const std::string noQueueCheck =
      "SiUSBXp.dll has no operation at ordinal 12 (SI_CheckRXQueue): error 127: Procedure not "
      "found.";
  const std::string undefined = "{real}/libSiUSBXp.so: undefined symbol: SI_CheckRXQueue";
  const LoadRow missing = {
      .file = LibraryFile::kSimulator,
      .reason = kNotFound,
      .windowsReason = kNotFoundWindows,
      .recordedReason = "no libSiUSBXp.so in the loader's folders but the recorder's own",
      .windowsRecordedReason = noRealOne};
  // Windows: never from a folder on PATH, which the system's own search for
  // a DLL would take, whichever loader.
  LoadRow onPath = missing;
  onPath.layout.library = Place::kOnPath;
  // The system's words in English, as the warnings are, whatever language
  // the user's is.
  LoadRow german = missing;
  german.settings = {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"};
  // The other system folder, and the system folder, in a prefix of the row's own.
  const Layout ownPrefix = {.library = Place::kWorkingFolder,
                            .ownPrefix = config().program.windows};
  const LoadRow otherFolder = {.file = LibraryFile::kOtherSystemFolder,
                               .windowsReason = kNotFoundWindows,
                               .windowsRecordedReason = noRealOne,
                               .layout = ownPrefix};
  // A DLL no system has is never in a folder the loader searches: the
  // library's own need is what is missing, wherever the library lies.
  const LoadRow needsInSystem = {
      .file = LibraryFile::kNeedsAbsentInSystemFolder,
      .windowsReason = needsAbsent,
      .windowsRecordedReason = "C:\\windows\\system32\\SiUSBXp.dll: " + needsAbsent,
      .layout = ownPrefix};
  // None may hold the run up: read whole per entry, the cache of one long
  // text took minutes; a FIFO would wait for a writer that never comes.
  const LoadRow longText = {
      .file = LibraryFile::kOneLongTextCache, .reason = kNotFound, .withinSeconds = 10};
  // Nor is one far larger than any cache read: its reason is the loader's alone.
  const LoadRow hugeCache = {.file = LibraryFile::kHugeCache, .reason = kNotFound};
  // Nor does a FIFO in its place hold the run up.
  const LoadRow fifoCache = {
      .file = LibraryFile::kFifoCache, .reason = kNotFound, .withinSeconds = 10};
  // Behind the recorder, a FIFO is passed over unread (Wine shows the
  // recorder's search no file there at all); Windows's loader reads it as
  // no DLL at all.
  const LoadRow fifo = {.file = LibraryFile::kFifo,
                        .windowsReason = damaged,
                        .recordedReason = "{real}/libSiUSBXp.so is not a regular file",
                        .windowsRecordedReason = noRealOne,
                        .withinSeconds = 10};
  // A library without one of the operations is let go of before its warning
  // (the variant says when it leaves the process), and loaded only once.
  const LoadRow lacking = {.file = LibraryFile::kLacking,
                           .reason = undefined,
                           .windowsReason = noQueueCheck,
                           .recordedReason = undefined,
                           .windowsRecordedReason = "{real}\\" + noQueueCheck,
                           .before = {"trsim: unloaded"}};
  // Where several are missing (here SI_Open too), the first one the program
  // binds is named.
  const std::string noOpen =
      "SiUSBXp.dll has no operation at ordinal 3 (SI_Open): error 127: Procedure not found.";
  const LoadRow lackingTwo = {.file = LibraryFile::kLacking,
                              .reason = "libSiUSBXp.so: SI_Open is null",
                              .windowsReason = noOpen,
                              .recordedReason = "{real}/libSiUSBXp.so: SI_Open is null",
                              .windowsRecordedReason = "{real}\\" + noOpen,
                              .before = {"trsim: unloaded"},
                              .settings = {"TRSIM_MISSING=open"}};
  // A library cut short, as a copy that ran out of room leaves it: the
  // system loader crashes on it, and the run ends there with the load's
  // warning and status 1; Windows's loader refuses it.
  const LoadRow cut8KiB = {.file = LibraryFile::kCutTo8KiB,
                           .reason = cutShort,
                           .windowsReason = damaged,
                           .recordedReason = cutShort,
                           .windowsRecordedReason = "{real}\\SiUSBXp.dll: " + damaged,
                           .endsInTheLoader = true};
  LoadRow cut1000Bytes = cut8KiB;
  cut1000Bytes.file = LibraryFile::kCutTo1000Bytes;
  // So too one whose own start faults with SIGSEGV (the cut ones with SIGBUS).
  LoadRow faults = cut8KiB;
  faults.file = LibraryFile::kFaultsInItsStart;
  // The library is there, but no descriptor is free to open it with (nor
  // the board lock, which says so itself).
  const LoadRow few = {
      .file = LibraryFile::kSimulator,
      .reason = "libSiUSBXp.so: cannot open shared object file: Too many open files",
      .before = {"tessaroute: no board lock can be had ({...}"},
      .layout = {},
      .fewDescriptors = true};
  // A library for another machine, where the loader finds it: the file is
  // named with what it is for, which the loader itself does not say (it
  // passes the file over, or says only "wrong ELF class"). The recorder
  // looks where the loader does, its cache too.
  const std::string forMachine = " is for {other-machine}; this program is for {machine}";
  const std::string forBits = " is for {other-bits}; this program is for {machine}";
  const std::string inCache = "{root}/lib\\x01cached/libSiUSBXp.so";
  const std::string inSystem = "{system-lib}/libSiUSBXp.so";
  return {
      {"LibraryMissing", missing},
      {"LibraryOfTheOtherBitness",
       LoadRow{.file = LibraryFile::kOtherBitness,
               .reason = "{bin}/libSiUSBXp.so" + forBits,
               .windowsReason = otherBitness,
               .recordedReason = "{real}/libSiUSBXp.so" + forBits,
               .windowsRecordedReason = "{real}\\SiUSBXp.dll: " + otherBitness}},
      {"LibraryOfAnotherMachine", LoadRow{.file = LibraryFile::kOtherMachine,
                                          .reason = "{bin}/libSiUSBXp.so" + forMachine,
                                          .recordedReason = "{real}/libSiUSBXp.so" + forMachine}},
      {"LibraryOfAnotherMachineInTheCache", LoadRow{.file = LibraryFile::kOtherMachineInCache,
                                                    .reason = inCache + forMachine,
                                                    .recordedReason = inCache + forMachine}},
      {"LibraryOfTheOtherBitnessInTheCache", LoadRow{.file = LibraryFile::kOtherBitnessInCache,
                                                     .reason = inCache + forBits,
                                                     .recordedReason = inCache + forBits}},
      {"LibraryOfAnotherMachineInASystemFolder",
       LoadRow{.file = LibraryFile::kOtherMachineInSystemFolder,
               .reason = inSystem + forMachine,
               .recordedReason = inSystem + forMachine}},
      {"LibraryOfTheOtherBitnessInASystemFolder",
       LoadRow{.file = LibraryFile::kOtherBitnessInSystemFolder,
               .reason = inSystem + forBits,
               .recordedReason = inSystem + forBits}},
      // What the loader's cache says, in the program's words.
      {"LibraryUnreadable",
       LoadRow{.file = LibraryFile::kUnreadable,
               .reason = kNotFound +
                         "; the loader's cache has {root}/lib\\x01cached/libSiUSBXp.so, which "
                         "this user cannot read (Permission denied)"}},
      {"LibraryVersionedNameOnly",
       LoadRow{.file = LibraryFile::kVersionedOnly,
               .reason = kNotFound +
                         "; the loader's cache has {root}/lib\\x01cached/libSiUSBXp.so.1 but no "
                         "libSiUSBXp.so: the link is missing"}},
      // A cache that lies is not believed: the loader's words alone.
      {"LibraryVersionedInACacheThatLies",
       LoadRow{.file = LibraryFile::kHostileCache, .reason = kNotFound}},
      {"LibraryMissingWithACacheOfOneLongText", longText},
      {"LibraryMissingWithAFifoForTheCache", fifoCache},
      {"LibraryMissingWithACacheOf1TiB", hugeCache},
      {"LibraryGoneSinceTheCacheWasMade",
       LoadRow{.file = LibraryFile::kGoneFromCache,
               .reason = kNotFound +
                         "; the loader's cache has {root}/lib\\x01cached/libSiUSBXp.so, which is "
                         "gone: the cache is out of date"}},
      {"LibraryNeedsAnAbsentDll",
       LoadRow{.file = LibraryFile::kNeedsAbsent,
               .windowsReason = needsAbsent,
               .windowsRecordedReason = "{real}\\SiUSBXp.dll: " + needsAbsent}},
      {"LibraryOnlyInTheOtherSystemFolder", otherFolder},
      {"LibraryIsAFifo", fifo},
      {"LibraryInTheSystemFolderNeedsAnAbsentDll", needsInSystem},
      {"LibraryOnlyOnThePath", onPath},
      {"LibraryMissingForAUserOfAnotherLanguage", german},
      {"LibraryLacksAnOperation", lacking},
      {"LibraryLacksTwoOperations", lackingTwo},
      {"LibraryCutTo8KiB", cut8KiB},
      {"LibraryCutTo1000Bytes", cut1000Bytes},
      {"LibraryFaultsInItsStart", faults},
      {"LibraryWithNoDescriptorFree", few},
  };
}

// "READ_EDID_EPA" whose fourth chunk (offset 0x60) arrives with only
// `goodBytes` of its 32; `countedWhole` when the library reports all 32 read.
BoardRow EdidFourthChunk(const std::string& setting, std::size_t goodBytes,
                         std::vector<std::string> warnings, bool countedWhole = false) {
  const KeywordCase& entry = KeywordEntry("READ_EDID_EPA");
  sim::EdidImage image = sim::MakeEdid(0);
  std::fill(image.begin() + 0x60 + static_cast<std::ptrdiff_t>(goodBytes), image.begin() + 0x80,
            std::uint8_t{0});
  Seen seen{countedWhole ? 0 : 1, Dump(entry.keyword, image) + (countedWhole ? "" : kUsage),
            std::move(warnings)};
  if (!countedWhole) seen.warnings.push_back(EdidIncomplete(7));
  seen.bridge.packets = entry.packets;
  seen.bridge.pauses = entry.pauses;
  return {.keyword = entry.keyword, .settings = {setting}, .seen = seen};
}

// The board found, and refused or answered strangely, with "2x1" and with
// the commands whose calls go on after one failed.
std::vector<Row> MisbehavingBoardRows() {
  std::vector<Row> rows;
  BoardRow second = Route21Row({"TRSIM_DEVICES=1234,2022"});
  second.seen.bridge.traceHas = {"string 1 0 = 0 \"2022\"", "open 1 = 0"};
  rows.push_back({"BoardAtIndexOne", second});
  rows.push_back(
      {"UnreadableSerialBeforeBoard",
       Route21Row({"TRSIM_DEVICES=?,2022"}, Route21({"Error retrieving serial string!",
                                                     "Error retrieving serial string!"}))});
  // One refused call of each kind: its board call's warnings, as the
  // tests' table of refusals gives them, and the packets still written. It
  // hits one of the route's two board calls (the set packet's, the
  // query's), or both.
  enum class Hits { kSetCall, kQueryCall, kBothCalls };
  struct Refused {
    const char* name;
    const char* setting;  // of the simulator
    CallKind kind;
    Hits hits;
  };
  const Refused refusals[] = {
      {"CountRefused", "TRSIM_FAIL=count", CallKind::kCount, Hits::kBothCalls},
      {"ProductStringRefused", "TRSIM_FAIL=string@2", CallKind::kProduct, Hits::kSetCall},
      {"OpenRefused", "TRSIM_FAIL=open@1", CallKind::kOpen, Hits::kSetCall},
      {"FlushRefused", "TRSIM_FAIL=flush@1", CallKind::kFlush, Hits::kSetCall},
      {"CloseRefused", "TRSIM_FAIL=close@1", CallKind::kClose, Hits::kSetCall},
      {"SetWriteRefused", "TRSIM_FAIL=write@1", CallKind::kSetWrite, Hits::kSetCall},
      {"QueryWriteRefused", "TRSIM_FAIL=write@2", CallKind::kQueryWrite, Hits::kQueryCall},
      {"QueueCheckRefused", "TRSIM_FAIL=queue", CallKind::kQueueCheck, Hits::kQueryCall},
      {"ReadRefused", "TRSIM_FAIL=read", CallKind::kRead, Hits::kQueryCall},
  };
  for (const Refused& r : refusals) {
    const Refusal& effect = RefusalOf(r.kind);
    const bool bothCalls = r.hits == Hits::kBothCalls;
    std::vector<std::string> warnings = effect.warnings;
    std::vector<std::string> packets = {kSet21, kQuery21};
    if (bothCalls) warnings.insert(warnings.end(), effect.warnings.begin(), effect.warnings.end());
    if (!effect.packetWritten && bothCalls) packets.clear();
    if (!effect.packetWritten && !bothCalls)
      packets.erase(packets.begin() + (r.hits == Hits::kQueryCall ? 1 : 0));
    rows.push_back(
        {r.name, Route21Row({r.setting}, Route21(warnings, effect.callFails ? 1 : 0, packets))});
  }
  rows.push_back({"ShortReply", Route21Row({"TRSIM_REPLY=short"})});

  BoardRow unanswered = Route21Row({"TRSIM_REPLY=none"});
  unanswered.seen.bridge.unanswered = true;
  rows.push_back({"NoReply", unanswered});

  BoardRow late = Route21Row({"TRSIM_REPLY_DELAY_MS=300"});
  late.seen.bridge.replyDelayMs = 300;
  late.seen.bridge.traceHas = {"read 2 = 0 got=2 06 06"};
  rows.push_back({"LateReplyWithinTheWait", late});

  rows.push_back({"EdidChunkUnanswered", EdidFourthChunk("TRSIM_REPLY=none@4", 0, {})});
  rows.push_back({"EdidChunkShort", EdidFourthChunk("TRSIM_REPLY=short@4", 16, {})});
  rows.push_back({"EdidChunkReadRefused",
                  EdidFourthChunk("TRSIM_FAIL=read@4", 0, RefusalOf(CallKind::kRead).warnings)});
  // The library says it read the whole chunk and gave half: the rest shows
  // as zeros, never as what the third chunk left in the area.
  BoardRow overstated = EdidFourthChunk("TRSIM_REPLY=overstated@4", 16, {}, true);
  // The 16 bytes from 0x60, the dump's seventh line.
  const std::string given = Lines(EdidDump("", Edid("READ_EDID_EPA")))[1 + 0x60 / 16];
  overstated.seen.bridge.traceHas = {"read 32 = 0 got=32 written=16" + given};
  rows.push_back({"EdidChunkCountOverstated", overstated});

  // Serial areas the library leaves unterminated: "2022" after "20220" is
  // the board, whatever the area held before.
  BoardRow unterminated = Route21Row({"TRSIM_DEVICES=20220,2022", "TRSIM_STRINGS=unterminated"});
  unterminated.seen.bridge.traceHas = {"string 0 0 = 0 \"20220\" terminated=no",
                                       "string 1 0 = 0 \"2022\" terminated=no", "open 1 = 0"};
  rows.push_back({"UnterminatedSerialAfterALongerOne", unterminated});

  // A command's first call refused: its other calls are made all the same.
  for (const auto& [name, keyword, setting, kind] :
       {std::tuple{"ResetSetRefusedStillConfirms", "RSTx34", "TRSIM_FAIL=write@1",
                   CallKind::kSetWrite},
        std::tuple{"ModeFirstSwitchMissingStillSetsSecond", "ADVAUDIO_ON", "TRSIM_FAIL=open@1",
                   CallKind::kOpen}}) {
    const KeywordCase& entry = KeywordEntry(keyword);
    const Refusal& effect = RefusalOf(kind);
    Seen seen{1, kUsage, effect.warnings};
    seen.bridge.packets = entry.packets;
    if (!effect.packetWritten) seen.bridge.packets.erase(seen.bridge.packets.begin());
    seen.bridge.pauses = entry.pauses;
    rows.push_back({name, BoardRow{.keyword = keyword, .settings = {setting}, .seen = seen}});
  }
  return rows;
}

std::vector<Row> PlaceRows() {
  // Windows: the library a driver package put in the system folder is found
  // there; one beside the program comes first.
  std::vector<Row> rows = {
      {"LibraryInSystemFolderOnly", PlaceRow{.layout = {.library = Place::kSystemFolder}}},
      {"LibraryBesideProgramBeforeSystemFolder",
       PlaceRow{.layout = {.noDeviceInSystemFolder = true}}},
  };
  // A helper the library loads by name: found beside the program, never in
  // the working folder.
  const std::string helper = config().program.windows ? "trsim-helper.dll" : "libtrsim-helper.so";
  for (const auto& [name, place, found] :
       {std::tuple{"HelperBesideProgramLoaded", Place::kBesideProgram, "loaded"},
        std::tuple{"HelperInWorkingFolderNeverLoaded", Place::kWorkingFolder, "missing"}}) {
    rows.push_back({name, PlaceRow{.settings = {"TRSIM_HELPER=" + helper},
                                   .traceHas = {"helper " + helper + " = " + found},
                                   .layout = {.copy = helper, .copyPlace = place}}});
  }
  return rows;
}

std::vector<Row> ClockRows() {
  return {
      {"NoReplyWhileTheWallClockSteps",
       ClockRow{.settings = {"TRSIM_REPLY=none"}, .wallClockSteps = true, .unanswered = true}},
      {"PausesOutlastASignal",
       ClockRow{.settings = {"TRSIM_SIGNAL=30"}, .traceHas = {"signal in 30 ms"}}},
  };
}

std::vector<Row> RunsRows() {
  std::vector<Row> rows = PlaceRows();
  for (const std::vector<Row>& more : {MisbehavingBoardRows(), ClockRows()}) {
    rows.insert(rows.end(), more.begin(), more.end());
  }
  return rows;
}

// A library that misbehaves, and output that cannot be written.
std::vector<Row> HostileRows() {
  std::vector<Row> rows;
  // However many devices the library reports, only 128 indices are asked.
  BoardRow absurd =
      Route21Row({"TRSIM_DEVICES=?", "TRSIM_DEVICE_COUNT=4294967295"}, Route21({}, 1, {}));
  for (int call = 0; call < 2; ++call) {
    absurd.seen.warnings.insert(absurd.seen.warnings.end(), 128, "Error retrieving serial string!");
    absurd.seen.warnings.push_back(kHardwareNotFound);
  }
  rows.push_back({"AbsurdDeviceCount", absurd});
  // An open that hands out the no-board value: nothing goes through it, and
  // it is closed all the same (the trace shows one open and one close).
  const std::vector<std::string>& openRefused = RefusalOf(CallKind::kOpen).warnings;
  BoardRow noBoard = Route21Row({"TRSIM_HANDLE=none"}, Route21(openRefused, 1, {}));
  noBoard.seen.warnings.insert(noBoard.seen.warnings.end(), openRefused.begin(), openRefused.end());
  rows.push_back({"OpenHandsOutNoBoard", noBoard});

  // What is printed and lost ends the run with 1; the board calls are all made.
  const KeywordCase& edid = KeywordEntry("READ_EDID_EPA");
  Seen lost{1};
  lost.bridge.packets = edid.packets;
  lost.bridge.pauses = edid.pauses;
  struct Lost {
    const char* name;
    Output output;
    unsigned closed;
  };
  const Lost losses[] = {
      {"DumpToFullOutput", Output::kFull, kNoneClosed},
      {"DumpToClosedOutput", Output::kCaptured, kOutClosed},
      {"DumpReaderGone", Output::kReaderGone, kNoneClosed},
      {"DumpWithInputAndOutputClosed", Output::kCaptured, kInClosed | kOutClosed},
  };
  for (const Lost& loss : losses) {
    const bool posixOnly = loss.closed == (kInClosed | kOutClosed);
    rows.push_back({loss.name, StreamRow{.word = edid.keyword,
                                         .output = loss.output,
                                         .closed = loss.closed,
                                         .posixOnly = posixOnly,
                                         .seen = lost}});
  }
  // On a console the dump leaves in one write.
  Seen shown = lost;
  shown.status = 0;
  shown.out = Dump(edid.keyword, Edid(edid.keyword));
  rows.push_back({"DumpToConsole",
                  StreamRow{.word = edid.keyword, .output = Output::kConsole, .seen = shown}});
  // With both streams on one file, what was printed before a warning or a
  // note comes before it: the heading first, then each chunk's warning and
  // its bytes.
  struct OneFile {
    const char* name;
    const char* devices;
    bool noLockFolder = false;  // then a note, before the first chunk's warning
  };
  for (const OneFile& one :
       {OneFile{.name = "NoBoardBothStreamsOnOneFile", .devices = "TRSIM_DEVICES="},
        OneFile{.name = "NoLockFolderBothStreamsOnOneFile",
        .devices = "TRSIM_DEVICES=?,2022",
        .noLockFolder = true}}) {
    const bool found = !std::string_view(one.devices).ends_with("=");
    const std::string heading = EdidHeading(edid.keyword);
    const std::string chunks =
        Dump(edid.keyword, found ? Edid(edid.keyword) : sim::EdidImage{}).substr(heading.size());
    const std::size_t chunkText = chunks.size() / 8;
    Seen merged{found ? 0 : 1, heading};
    if (one.noLockFolder) merged.out += kNoLockNote + '\n';
    // Each chunk ends in mid-line, so the warning after it starts on a line
    // of its own.
    const std::string warning = found ? "Error retrieving serial string!" : kHardwareNotFound;
    for (std::size_t chunk = 0; chunk < 8; ++chunk) {
      if (chunk != 0) merged.out += '\n';
      merged.out += warning;
      merged.out += '\n';
      merged.out += chunks.substr(chunk * chunkText, chunkText);
    }
    if (!found) merged.out += "\n" + EdidIncomplete(0) + "\n" + kUsage;
    if (found) merged.bridge.packets = edid.packets;
    merged.bridge.pauses = edid.pauses;
    rows.push_back({one.name, StreamRow{.word = edid.keyword,
                                        .settings = {one.devices},
                                        .output = Output::kMerged,
                                        .hidden = one.noLockFolder ? kLockFolders : kNothingHidden,
                                        .posixOnly = one.noLockFolder,
                                        .seen = merged}});
  }

  // A warning after the whole dump, into the same file: on a line of its
  // own, and the dump's bytes as they are. Apart, the dump's bytes are the
  // same and standard error holds the warning alone.
  // The last chunk's second half is missing.
  sim::EdidImage halfLast = Edid(edid.keyword);
  std::fill(halfLast.begin() + 0xF0, halfLast.end(), std::uint8_t{0});
  Seen incomplete{1, Dump(edid.keyword, halfLast) + "\n" + EdidIncomplete(7) + "\n" + kUsage};
  incomplete.bridge.packets = edid.packets;
  incomplete.bridge.pauses = edid.pauses;
  rows.push_back(
      {"IncompleteDumpBothStreamsOnOneFile", StreamRow{.word = edid.keyword,
                                                       .settings = {"TRSIM_REPLY=short@8"},
                                                       .output = Output::kMerged,
                                                       .seen = incomplete}});

  // Output lost at the flush before a warning, though every later write
  // succeeds: the heading is gone, and the status says so.
  Seen lostEarly = lost;
  lostEarly.out = Dump(edid.keyword, Edid(edid.keyword)).substr(EdidHeading(edid.keyword).size());
  lostEarly.warnings.assign(8, "Error retrieving serial string!");
  rows.push_back({"DumpLostOnlyBeforeAWarning",
                  StreamRow{.word = edid.keyword,
                            .settings = {"TRSIM_DEVICES=?,2022", "TRSIM_SLOW=count@2:1000"},
                            .output = Output::kFullUntilWarning,
                            .posixOnly = true,
                            .seen = lostEarly}});

  rows.push_back({"UsageToFullOutput", StreamRow{.word = "2X1",
                                                 .output = Output::kFull,
                                                 .seen = Seen{1, "", {NearMissHint("2x1")}}}});
  // A route prints nothing, so nothing is lost.
  rows.push_back(
      {"RouteToFullOutput", StreamRow{.word = "2x1", .output = Output::kFull, .seen = Route21()}});
  return rows;
}

// Runs that start without some of their standard descriptors and then open
// files (the board lock, the library, the trace), or find no folder for a
// board lock at all, or no /dev/null to put in their place: not a byte
// printed lands in a file the run opened, and output that is lost ends the
// run with 1. Every board call shows a warning.
std::vector<Row> ClosedRows() {
  const KeywordCase& edid = KeywordEntry("READ_EDID_EPA");
  struct Closing {
    const char* name;
    unsigned closed;
    // Also a row with no /dev (standard input closed: the launcher would
    // open /dev/null for it).
    bool withoutDevices = false;
  };
  const Closing closings[] = {
      {.name = "Input", .closed = kInClosed},
      {.name = "Output", .closed = kOutClosed},
      {.name = "Error", .closed = kErrClosed},
      {.name = "InputOutput", .closed = kInClosed | kOutClosed, .withoutDevices = true},
      {.name = "InputError", .closed = kInClosed | kErrClosed, .withoutDevices = true},
      {.name = "OutputError", .closed = kOutClosed | kErrClosed},
      {.name = "All", .closed = kInClosed | kOutClosed | kErrClosed},
  };
  struct Hiding {
    const char* suffix;
    unsigned hidden;
  };
  const Hiding hidings[] = {
      {"", kNothingHidden}, {"_NoLockFolder", kLockFolders}, {"_NoDevNull", kDevices}};
  std::vector<Row> rows;
  for (const Closing& closing : closings) {
    for (const Hiding& hiding : hidings) {
      if (hiding.hidden == kDevices && !closing.withoutDevices) continue;
      const bool outLost = (closing.closed & kOutClosed) != 0;
      Seen seen{outLost ? 1 : 0, outLost ? "" : Dump(edid.keyword, Edid(edid.keyword))};
      if ((closing.closed & kErrClosed) == 0) {
        if (hiding.hidden == kLockFolders) seen.warnings.push_back(kNoLockNote);
        seen.warnings.insert(seen.warnings.end(), edid.packets.size(),
                             "Error retrieving serial string!");
      }
      seen.bridge.packets = edid.packets;
      seen.bridge.pauses = edid.pauses;
      rows.push_back({std::string("Closed") + closing.name + hiding.suffix,
                      StreamRow{.word = edid.keyword,
                                .settings = {"TRSIM_DEVICES=?,2022"},
                                .closed = closing.closed,
                                .hidden = hiding.hidden,
                                .posixOnly = true,
                                .seen = seen}});
    }
  }
  return rows;
}

// The name a case of a table is listed by.
const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

// With the recorder: a recording that cannot be written is said once, on
// one line of its own, and the run is otherwise the same as with none. What
// is not a regular file is not written to (a FIFO with no reader would
// hold the run up, a device could do anything), nor even opened.
enum class Made { kAsItIs, kFifo, kFullFolder, kLockedByAnother };
struct Unwritable {
  const char* name;
  const char* where;  // under the scratch folder, or absolute
  Made made = Made::kAsItIs;
  bool posixOnly = false;   // else, where kLockedByAnother, Windows only
  const char* reason = "";  // the note's end; empty: any
};

void PrintTo(const Unwritable& u, std::ostream* os) { *os << u.name; }

std::vector<Unwritable> UnwritableHere() {
  const Unwritable all[] = {
      {.name = "DevFull", .where = "/dev/full", .posixOnly = true, .reason = "not a regular file"},
      {.name = "FifoWithNoReader",
       .where = "fifo",
       .made = Made::kFifo,
       .reason = "not a regular file"},
      {.name = "Folder", .where = "work", .reason = "not a regular file"},
      {.name = "InAFolderThatIsNotThere", .where = "missing/recording"},
      // A file system with no room left: the first line cannot be written.
      {.name = "OnAFullFileSystem",
       .where = "full/recording",
       .made = Made::kFullFolder,
       .posixOnly = true,
       .reason = "No space left on device"},
      // Windows: a file that another process keeps a lock of, which a
      // recorder waits for a moment at most.
      {.name = "LockedByAnotherProcess",
       .where = "locked",
       .made = Made::kLockedByAnother,
       .reason = "it is locked by another process"},
  };
  std::vector<Unwritable> here;
  for (const Unwritable& u : all) {
    if (u.posixOnly && config().program.windows) continue;
    if (u.made == Made::kLockedByAnother && !config().program.windows) continue;
    here.push_back(u);
  }
  return here;
}

class UnwritableRecording : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableRecording, IsSaidOnceAndTheRunGoesOn) {
  if (config().libraries.recorder.empty())
    GTEST_SKIP() << "no recorder in front: no recording is checked";
  const Unwritable& u = GetParam();
  if (u.made == Made::kFullFolder && !PrivateBoardLockFolder())
    GTEST_SKIP() << "no mount namespace of this test's own: no full file system is made";
  const Scratch scratch = MakeScratch();
  ASSERT_FALSE(scratch.root.empty());
  const fs::path where = u.where[0] == '/' ? fs::path(u.where) : scratch.root / u.where;
  Process locker{};
  if (u.made == Made::kLockedByAnother) {
    locker = StartFileLocker(scratch, where);
    ASSERT_NE(locker.pid, 0) << "the file could not be locked";
  }
  if (u.made == Made::kFifo) {
    ASSERT_EQ(mkfifo(where.c_str(), 0600), 0);
  } else if (u.made == Made::kFullFolder) {
    fs::create_directories(where.parent_path());
    ASSERT_EQ(mount("tmpfs", where.parent_path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "mode=0700,size=4k"),
              0);
    std::ofstream(where.parent_path() / "filler") << std::string(std::size_t{64} << 10, 'x');
  }
  const ProcessResult result = RunProcess(
      ChildArgv(scratch, {"2x1"}),
      ChildEnvironment(scratch, scratch.root / "trace", {"TESSAROUTE_TRACE=" + ChildPath(where)}),
      scratch.work.string(), scratch.root.string(), 30);
  if (u.made == Made::kFullFolder) umount2(where.parent_path().c_str(), MNT_DETACH);
  if (locker.pid != 0) {
    kill(locker.pid, SIGKILL);
    WaitProcess(locker, 120);
  }
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> lines = Lines(Normalised(result.err));
  ASSERT_EQ(lines.size(), 1u) << result.err;
  const std::string said = "tessaroute: cannot write the recording to " + ChildPath(where) + ": ";
  if (*u.reason != '\0') {
    EXPECT_EQ(lines[0], said + u.reason);
  } else {
    EXPECT_EQ(lines[0].rfind(said, 0), 0u) << lines[0];
  }
  BridgeExpectations bridge;
  bridge.packets = {kSet21, kQuery21};
  bridge.pauses = {10, 0};
  CheckTrace(bridge, ReadTrace((scratch.root / "trace").string()));
  RemoveScratch(scratch);
}

INSTANTIATE_TEST_SUITE_P(Recorder, UnwritableRecording, ::testing::ValuesIn(UnwritableHere()),
                         kCaseName);

// With the recorder: TESSAROUTE_LIBRARY names the real library instead of
// the search, by an absolute path only, and never the recorder itself, a
// recorder (its mark found wherever it lies) or what is not a regular file;
// a library it cannot take fails the load as a missing one would, the
// reason in the header's words.
struct Explicit {
  const char* name;
  std::string path;  // "{root}": the scratch folder as the child sees it
  bool loads = false;
  std::string why;  // the header's and the reason line's words ("{path}": the path)
};

void PrintTo(const Explicit& x, std::ostream* os) { *os << x.name; }

std::vector<Explicit> ExplicitPaths() {
  const std::string name = fs::path(config().libraries.sim).filename().string();
  const std::string sep = config().program.windows ? "\\" : "/";
  return {
      {.name = "Absolute", .path = "{root}" + sep + "elsewhere" + sep + name, .loads = true},
      {.name = "Relative",
       .path = "elsewhere" + sep + name,
       .why = "TESSAROUTE_LIBRARY is not an absolute path: {path}"},
      {.name = "TheRecorder",
       .path = "{root}" + sep + "bin" + sep + name,
       .why = "TESSAROUTE_LIBRARY names the recorder itself: {path}"},
      {.name = "ACopyOfTheRecorder",
       .path = "{root}" + sep + "copy" + sep + name,
       .why = "{path} is a recorder"},
      // The mark across the end of the first piece the search reads.
      {.name = "AFileWithTheMarkAcrossTwoPieces",
       .path = "{root}" + sep + "split" + sep + name,
       .why = "{path} is a recorder"},
      {.name = "AFifoWithNoWriter",
       .path = "{root}" + sep + "fifo",
       .why = "{path} is not a regular file"},
  };
}

class RealLibraryByExplicitPath : public ::testing::TestWithParam<Explicit> {};

TEST_P(RealLibraryByExplicitPath, IsLoadedOrRefusedAsAMissingOne) {
  if (config().libraries.recorder.empty())
    GTEST_SKIP() << "no recorder in front: no recording is checked";
  const Explicit& x = GetParam();
  const std::string name = fs::path(config().libraries.sim).filename().string();
  const Scratch scratch = MakeScratch();
  ASSERT_FALSE(scratch.root.empty());
  for (const fs::path& folder : {scratch.root / "elsewhere", scratch.work / "elsewhere"}) {
    fs::create_directories(folder);
    fs::copy_file(config().libraries.sim, folder / name);
  }
  fs::create_directories(scratch.root / "copy");
  fs::copy_file(config().libraries.recorder, scratch.root / "copy" / name);
  fs::create_directories(scratch.root / "split");
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  std::string split(kPiece - 7, '\0');
  split.append("TessarouteRecorder").append(kPiece, '\0');
  std::ofstream(scratch.root / "split" / name, std::ios::binary) << split;
  ASSERT_EQ(mkfifo((scratch.root / "fifo").c_str(), 0600), 0);
  std::string path = x.path;
  if (path.rfind("{root}", 0) == 0) path.replace(0, 6, ChildPath(scratch.root));
  const ProcessResult result =
      RunProcess(ChildArgv(scratch, {"2x1"}),
                 ChildEnvironment(scratch, scratch.root / "trace", {"TESSAROUTE_LIBRARY=" + path}),
                 scratch.work.string(), scratch.root.string(), 30);
  const std::vector<record::Entry> recording = ReadRecording(Recording(scratch).string());
  ASSERT_FALSE(recording.empty());
  const record::Entry& header = recording.front();
  if (x.loads) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Lines(Normalised(result.err)), std::vector<std::string>{});
    EXPECT_EQ(header.values.count("library") ? header.values.at("library") : "", path);
    CheckRecordingOfRun(Recording(scratch).string(), (scratch.root / "trace").string(), 0,
                        config().program.windows);
  } else {
    EXPECT_EQ(result.status, 1);
    // The load fails as a library missing an operation does, with the
    // recorder's reason after the warning.
    std::string why = x.why;
    why.replace(why.find("{path}"), 6, path);
    EXPECT_EQ(Lines(Normalised(result.err)),
              (std::vector<std::string>{Worded("Unable to load {library}!"), "tessaroute: " + why,
                                        kHardwareNotFound, kHardwareNotFound}));
    CheckRecordingOfFailedLoad(Recording(scratch).string(), "tessaroute: " + why, 1,
                               config().program.windows, false);
    EXPECT_FALSE(fs::exists(scratch.root / "trace")) << "the simulator was loaded";
  }
  RemoveScratch(scratch);
}

INSTANTIATE_TEST_SUITE_P(Recorder, RealLibraryByExplicitPath, ::testing::ValuesIn(ExplicitPaths()),
                         kCaseName);

// With the recorder: runs append to the same recording, each its own run
// from its header to its exit, none written over: one alone, then several
// started together, whose lines interleave.
TEST(Recorder, RunsAppendToOneRecording) {
  if (config().libraries.recorder.empty())
    GTEST_SKIP() << "no recorder in front: no recording is checked";
  const Scratch scratch = MakeScratch();
  ASSERT_FALSE(scratch.root.empty());
  const std::vector<std::vector<std::string>> batches = {{"2x1"}, {"2x1", "HPDx1", "RSTx1", "2x1"}};
  std::vector<fs::path> traces;
  for (const std::vector<std::string>& batch : batches) {
    std::vector<Process> started;
    for (const std::string& keyword : batch) {
      traces.push_back(scratch.root / ("trace-" + std::to_string(traces.size())));
      started.push_back(StartProcess(ChildArgv(scratch, {keyword}),
                                     ChildEnvironment(scratch, traces.back(), {}),
                                     scratch.work.string(), scratch.root.string()));
    }
    for (const Process& run : started) EXPECT_EQ(WaitProcess(run, 60).status, 0);
  }
  std::ifstream in(Recording(scratch), std::ios::binary);
  const record::Recording recording = record::ParseRecording(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  EXPECT_EQ(recording.problem, "");
  ASSERT_EQ(recording.runs.size(), traces.size());
  // Each run as its process's trace has it (the simulator names the same
  // process as the recorder does).
  std::map<unsigned long, std::vector<std::string>> traced;
  for (const fs::path& trace : traces) {
    const std::vector<record::Entry> entries = ReadRecording(trace.string());
    if (!entries.empty()) traced[entries.front().pid] = Calls(entries);
  }
  for (const record::Run& run : recording.runs) {
    const unsigned long pid = run.entries.front().pid;
    SCOPED_TRACE("process " + std::to_string(pid));
    EXPECT_EQ(run.entries.front().word, "recorder");
    EXPECT_EQ(run.entries.back().word, "exit");
    ASSERT_EQ(traced.count(pid), 1u) << "no trace of the process";
    EXPECT_EQ(Calls(run.entries), traced[pid]);
    traced.erase(pid);
  }
  RemoveScratch(scratch);
}

// A recording grows past 4 GiB: a run appends to it as to any other, on a
// 32-bit system too (there, without 64-bit offsets, it could not even be
// opened). The file is sparse: it takes no room.
TEST(Recorder, ARecordingPast4GiBIsAppendedTo) {
  const Scratch scratch = MakeScratch();
  ASSERT_FALSE(scratch.root.empty());
  constexpr std::uintmax_t kLong = (std::uintmax_t{4} << 30) + 1;
  { std::ofstream(Recording(scratch), std::ios::binary) << "x"; }
  std::error_code error;
  fs::resize_file(Recording(scratch), kLong, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here (" << error.message() << ")";
  const ProcessResult result =
      RunProcess(ChildArgv(scratch, {"2x1"}), ChildEnvironment(scratch, scratch.root / "trace", {}),
                 scratch.work.string(), scratch.root.string(), 60);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Normalised(result.err), "");
  ASSERT_GT(fs::file_size(Recording(scratch)), kLong);
  std::ifstream in(Recording(scratch), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(kLong));
  const record::Recording recording = record::ParseRecording(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  EXPECT_EQ(recording.problem, "");
  ASSERT_EQ(recording.runs.size(), 1u);
  EXPECT_EQ(recording.runs.front().entries.front().word, "recorder");
  EXPECT_EQ(Calls(recording.runs.front().entries),
            Calls(ReadRecording((scratch.root / "trace").string())));
  RemoveScratch(scratch);
}

// With the recorder on Windows: where the folder above the recorder's has
// no SiUSBXp.dll, the real one is taken from the system folder (never from
// the working folder, which has one here too).
TEST(Recorder, RealLibraryFromTheSystemFolder) {
  if (config().libraries.recorder.empty() || config().wine.systemFolder.empty()) {
    GTEST_SKIP() << "no Windows recorder, or no system folder of the test's own: the system "
                    "folder's library is not tried";
  }
  const Scratch scratch =
      MakeScratch({.library = Place::kWorkingFolder});  // the library in work/ alone
  ASSERT_FALSE(scratch.root.empty());
  const fs::path system = fs::path(config().wine.systemFolder) / "SiUSBXp.dll";
  fs::copy_file(config().libraries.sim, system, fs::copy_options::overwrite_existing);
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
  RemoveScratch(scratch);
}

// With the recorder on Linux: the real library is also looked for where the
// loader's cache (/etc/ld.so.cache) has it, as the dynamic linker would
// find it, by absolute path only, and never in the recorder's own folder
// nor a recorder. The test's own mount namespace has a cache of its own
// there.
struct Cached {
  const char* name;
  const char* path;         // the cache's entry: "{work}", "{bin}" or "{root}" before the name
  const char* reason = "";  // the header's no-library=; empty: it loads
};

void PrintTo(const Cached& c, std::ostream* os) { *os << c.name; }

const Cached kCached[] = {
    {.name = "Found", .path = "{work}/"},
    // Relative to the working folder, where the library lies.
    {.name = "Relative",
     .path = "work/",
     .reason = "no libSiUSBXp.so in the loader's folders but the recorder's own"},
    {.name = "ItsOwnFolder",
     .path = "{bin}/",
     .reason = "no libSiUSBXp.so in the loader's folders but the recorder's own"},
    {.name = "ARecorder",
     .path = "{root}/copy/",
     .reason = "{root}/copy/libSiUSBXp.so is a recorder"},
};

class RealLibraryFromTheLoadersCache : public ::testing::TestWithParam<Cached> {};

TEST_P(RealLibraryFromTheLoadersCache, AbsolutePathsNotItsOwn) {
  if (config().libraries.recorder.empty() || config().program.windows)
    GTEST_SKIP() << "no Linux recorder in front: the loader's cache is not read";
  if (!PrivateBoardLockFolder())
    GTEST_SKIP() << "no mount namespace of this test's own: the loader's cache is not read";
  // A folder it must not take leaves it none to find only where none is installed.
  if (const std::string why = InstalledLibraryInTheWay(); !why.empty()) GTEST_SKIP() << why;
  const Cached& c = GetParam();
  const std::string name = fs::path(config().libraries.sim).filename().string();
  const Scratch scratch =
      MakeScratch({.library = Place::kWorkingFolder});  // the library in work/ alone
  ASSERT_FALSE(scratch.root.empty());
  const auto filled = [&](std::string text) {
    for (const auto& [key, value] : {std::pair{std::string("{work}"), scratch.work.string()},
                                     std::pair{std::string("{bin}"), scratch.bin.string()},
                                     std::pair{std::string("{root}"), scratch.root.string()}}) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    }
    return text;
  };
  fs::create_directories(scratch.root / "copy");
  fs::copy_file(config().libraries.recorder, scratch.root / "copy" / name);
  ASSERT_EQ(CoverLoaderCacheWith(scratch, filled(c.path) + name), "");
  // From the scratch's root: "work/..." is there, and the working folder is
  // never looked in.
  const ProcessResult result =
      RunProcess(ChildArgv(scratch, {"2x1"}), ChildEnvironment(scratch, scratch.root / "trace", {}),
                 scratch.root.string(), scratch.root.string(), 120);
  umount2("/etc/ld.so.cache", MNT_DETACH);
  const std::vector<record::Entry> recording = ReadRecording(Recording(scratch).string());
  ASSERT_FALSE(recording.empty());
  const record::Entry& header = recording.front();
  if (*c.reason == '\0') {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(header.values.count("library") ? header.values.at("library") : "",
              (scratch.work / name).string());
  } else {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(header.values.count("no-library") ? header.values.at("no-library") : "",
              filled(c.reason));
  }
  RemoveScratch(scratch);
}

INSTANTIATE_TEST_SUITE_P(Recorder, RealLibraryFromTheLoadersCache, ::testing::ValuesIn(kCached),
                         kCaseName);

// The rows that --cases names, or all, that this suite can run.
std::vector<Row> Selected(std::vector<Row> rows) {
  const std::vector<std::string>& names = config().cases;
  std::erase_if(rows, [&](const Row& row) {
    return !std::visit([](const auto& kind) { return NotHere(kind); }, row.kind).empty() ||
           (!names.empty() && std::find(names.begin(), names.end(), row.name) == names.end());
  });
  return rows;
}

// Where a suite has what a test needs.
bool WithRecorder() { return !config().libraries.recorder.empty(); }
bool WithLinuxRecorder() { return WithRecorder() && !config().program.windows; }
bool Posix() { return !config().program.windows; }
// A run that ends at once in the library leaves what it held there, which
// valgrind counts as lost.
bool Unwrapped() { return config().program.wrapper.empty(); }
bool WithSystemFolder() { return WithRecorder() && !config().wine.systemFolder.empty(); }

// --- files that change under a run -------------------------------------------

// Each of these ended a run by a signal once: a library cut short while it
// is mapped, a file that reaches the size limit, a loop of symbolic links
// where the library belongs. Now each run ends with status 0 or 1 and says
// why, natively and with the recorder in front (POSIX: Windows keeps a
// mapped DLL from being changed, and has no limit on a file's size).

// Where a run finds the library, or with the recorder the real one.
struct Where {
  const char* name;
  // By TESSAROUTE_LIBRARY, with the recorder in front; else found.
  bool named;  // cppcheck-suppress unusedStructMember
};

void PrintTo(const Where& w, std::ostream* os) { *os << w.name; }

// Found, and where `named` (a suite with the recorder in front) also named.
std::vector<Where> FoundAndNamed(bool named) {
  std::vector<Where> where = {{"Found", false}};
  if (named) where.push_back({"NamedByTessarouteLibrary", true});
  return where;
}

// The library, or with the recorder in front the real one behind it, cut
// to nothing while the query waits for a reply that never comes: its code
// is gone from under the run, which ends with the load's warning and the
// reason for a damaged library, status 1, and no signal. With the
// recorder, the real library found by its search, and named by
// TESSAROUTE_LIBRARY.
class LibraryCutShortDuringABoardCall : public ::testing::TestWithParam<Where> {};

TEST_P(LibraryCutShortDuringABoardCall, EndsTheRunAsADamagedLibrary) {
  const bool named = GetParam().named;
  const Scratch scratch = MakeScratch();
  ASSERT_FALSE(scratch.root.empty());
  const fs::path trace = scratch.root / "trace";
  const fs::path library = RealFolder(scratch) / fs::path(config().libraries.sim).filename();
  // The query's wait of a second, and its close held up 5 s more: the
  // library is cut while the run is in it, however late this process
  // sees the query.
  std::vector<std::string> settings = {"TRSIM_REPLY=none", "TRSIM_SLOW=close@2:5000"};
  if (named) settings.push_back("TESSAROUTE_LIBRARY=" + library.string());
  const Process run =
      StartProcess(ChildArgv(scratch, {"2x1"}), ChildEnvironment(scratch, trace, settings),
                   scratch.work.string(), scratch.root.string());
  ASSERT_NE(run.pid, 0);
  const double deadline = MonotonicSeconds() + 60;
  while (!FileHas(trace, kQuery21 + " = 0") && MonotonicSeconds() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool queried = FileHas(trace, kQuery21 + " = 0");
  EXPECT_EQ(truncate(library.c_str(), 0), 0);
  const ProcessResult result = WaitProcess(run, 60);
  EXPECT_TRUE(queried) << "the query never reached the library";
  Seen seen{1,
            "",
            {"Unable to load {library}!",
             "tessaroute: the library file is damaged or was changed while loading"}};
  ExpectShown(seen, Output::kCaptured, result);
  RemoveScratch(scratch);
}

INSTANTIATE_TEST_SUITE_P(ChangedFiles, LibraryCutShortDuringABoardCall,
                         ::testing::ValuesIn(FoundAndNamed(WithRecorder())), kCaseName);

// A limit on the size of the files a run writes (ulimit -f): standard
// output past it fails the run, as a full disk does; the recording past it
// is said once and the run goes on. The simulator's trace meets the limit
// too, and is not looked at.
struct Limited {
  const char* name;
  const char* keyword;
  const char* bytes;  // the limit
  int status;
};

void PrintTo(const Limited& l, std::ostream* os) { *os << l.name; }

std::vector<Limited> LimitedHere() {
  // The dump is 783 bytes, each recording's line some 60.
  std::vector<Limited> limited = {
      {.name = "StandardOutput", .keyword = "READ_EDID_EPA", .bytes = "300", .status = 1}};
  if (WithRecorder()) {
    limited.push_back({.name = "TheRecording", .keyword = "2x1", .bytes = "900", .status = 0});
  }
  return limited;
}

class FilesPastTheSizeLimit : public ::testing::TestWithParam<Limited> {};

TEST_P(FilesPastTheSizeLimit, FailTheRunOrAreSaidOnce) {
  const Limited& limited = GetParam();
  const Scratch scratch = MakeScratch();
  ASSERT_FALSE(scratch.root.empty());
  std::vector<std::string> argv = {"prlimit", std::string("--fsize=") + limited.bytes, "--"};
  const std::vector<std::string> command = ChildArgv(scratch, {limited.keyword});
  argv.insert(argv.end(), command.begin(), command.end());
  const ProcessResult result =
      RunProcess(argv, ChildEnvironment(scratch, scratch.root / "trace", {}), scratch.work.string(),
                 scratch.root.string(), 60);
  EXPECT_EQ(result.status, limited.status) << "-1: ended by a signal";
  // With the recorder in front, its recording meets the limit first.
  std::vector<std::string> warnings;
  if (!config().libraries.recorder.empty()) {
    warnings.push_back("tessaroute: cannot write the recording to " +
                       ChildPath(Recording(scratch)) + ": File too large");
  }
  ExpectLines(warnings, Lines(result.err));
  EXPECT_EQ(result.out.size(), limited.status == 0 ? 0u : 300u);
  RemoveScratch(scratch);
}

INSTANTIATE_TEST_SUITE_P(ChangedFiles, FilesPastTheSizeLimit, ::testing::ValuesIn(LimitedHere()),
                         kCaseName);

// A symbolic link to itself where the library, or with the recorder the
// real one, would be found: the reason names the loop, where the system's
// loader says only that there is no such file (POSIX, and under Wine).
// With the recorder, where its search looks, and (POSIX) named by
// TESSAROUTE_LIBRARY.
class LoopOfSymbolicLinksAtTheLibrary : public ::testing::TestWithParam<Where> {};

TEST_P(LoopOfSymbolicLinksAtTheLibrary, IsNamedInTheReason) {
  const bool named = GetParam().named;
  const Scratch scratch = MakeScratch({.library = Place::kWorkingFolder});
  ASSERT_FALSE(scratch.root.empty());
  const fs::path loop = RealFolder(scratch) / fs::path(config().libraries.sim).filename();
  std::error_code error;
  fs::create_symlink(loop.filename(), loop, error);
  ASSERT_FALSE(error) << error.message();
  std::vector<std::string> settings;
  if (named) settings.push_back("TESSAROUTE_LIBRARY=" + loop.string());
  const ProcessResult result = RunProcess(
      ChildArgv(scratch, {"2x1"}), ChildEnvironment(scratch, scratch.root / "trace", settings),
      scratch.work.string(), scratch.root.string(), 60);
  const std::string loopNamed =
      WithPaths(config().program.windows ? "{real}\\" : "{real}/", scratch) +
      loop.filename().string() + " is a loop of symbolic links";
  std::string reason = loopNamed;
  if (config().libraries.recorder.empty()) {
    reason = config().program.windows ? "error 126: Module not found. (" + loopNamed + ")"
                                      : std::string(kNotFound).append("; ").append(loopNamed);
  }
  Seen seen{1, kUsage, {"Unable to load {library}!", "tessaroute: " + reason}};
  seen.warnings.insert(seen.warnings.end(), 2, kHardwareNotFound);
  ExpectShown(seen, Output::kCaptured, result);
  RemoveScratch(scratch);
}

INSTANTIATE_TEST_SUITE_P(ChangedFiles, LoopOfSymbolicLinksAtTheLibrary,
                         ::testing::ValuesIn(FoundAndNamed(WithLinuxRecorder())), kCaseName);

// The tests that need a recorder in front, or a system folder of their own,
// are listed only in the suites that have them.
const bool kRecorderTestsListed =
    ListOnlyWhere("Recorder/UnwritableRecording.*", WithRecorder) &&
    ListOnlyWhere("Recorder/RealLibraryByExplicitPath.*", WithRecorder) &&
    ListOnlyWhere("Recorder.RunsAppendToOneRecording", WithRecorder) &&
    ListOnlyWhere("Recorder.ARecordingPast4GiBIsAppendedTo", WithLinuxRecorder) &&
    ListOnlyWhere("Recorder.RealLibraryFromTheSystemFolder", WithSystemFolder) &&
    ListOnlyWhere("Recorder/RealLibraryFromTheLoadersCache.*", WithLinuxRecorder) &&
    ListOnlyWhere(
        "ChangedFiles/LibraryCutShortDuringABoardCall.*:ChangedFiles/FilesPastTheSizeLimit.*",
        Posix) &&
    ListOnlyWhere("ChangedFiles/LibraryCutShortDuringABoardCall.*", Unwrapped);

// Each row is run by the runner of its kind.
class EndToEnd : public ::testing::TestWithParam<Row> {};

TEST_P(EndToEnd, Run) {
  std::visit([](const auto& kind) { RunRow(kind); }, GetParam().kind);
}

const auto kRowName = [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; };

INSTANTIATE_TEST_SUITE_P(Keywords, EndToEnd, ::testing::ValuesIn(Selected(KeywordRows())),
                         kRowName);
INSTANTIATE_TEST_SUITE_P(Unknown, EndToEnd, ::testing::ValuesIn(Selected(UnknownRows())), kRowName);
INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, ::testing::ValuesIn(Selected(RunsRows())), kRowName);
INSTANTIATE_TEST_SUITE_P(Load, EndToEnd, ::testing::ValuesIn(Selected(LoadRows())), kRowName);
INSTANTIATE_TEST_SUITE_P(Hostile, EndToEnd, ::testing::ValuesIn(Selected(HostileRows())), kRowName);
INSTANTIATE_TEST_SUITE_P(Closed, EndToEnd, ::testing::ValuesIn(Selected(ClosedRows())), kRowName);

}  // namespace
}  // namespace e2e
