// End-to-end: the built program as a process, loading the simulated bridge
// library through the platform's own loader, checked by what it prints, its
// exit status and the simulator's trace of every bridge call.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "sim/edid.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/process.h"
#include "tests/e2e/recording.h"
#include "tests/e2e/trace.h"
#include "tests/expectations.h"

namespace e2e {
namespace {

// Folders a case hides from its run, as bits.
enum Hidden : unsigned {
  kNothingHidden = 0,
  // No folder where any board lock can be made: /run/lock and /tmp not open
  // to every user, /run/lock read-only, no runtime folder.
  kLockFolders = 1u << 0,
  kDevices = 1u << 1,  // no /dev/null, no /dev at all
};

// What one case runs and what it must see.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;  // the simulator's settings, NAME=VALUE
  Layout layout;                 // where the library lies, and what else does
  std::string out;               // on a console: what it shows
  // "{library}" stands for the library's file name, "{...}" for any text.
  std::vector<std::string> warnings;
  int status = 0;
  BridgeExpectations bridge;
  Output output = Output::kCaptured;
  unsigned closed = kNoneClosed;  // standard descriptors the run starts without
  // What is checked belongs to POSIX (descriptor numbers the next open takes);
  // under Wine, Wine's own files take them first.
  bool posixOnly = false;
  // What the run finds hidden by an empty folder mounted over it (POSIX).
  unsigned hidden = kNothingHidden;
  bool wallClockSteps = false;  // between any two readings (POSIX)
  // What lies where the program looks for the library (with the simulator
  // itself in the working folder).
  LibraryFile file = LibraryFile::kSimulator;
  // What "{reason}" among the warnings stands for, natively and under Wine;
  // "{bin}", "{real}", "{root}", "{system}" and "{bits}" in it as WithPaths
  // says. With the recorder in front, the recorder's instead: a case that
  // has a reason and none of these is one the recorder does not meet.
  std::string reason;
  std::string windowsReason;
  std::string recordedReason;
  std::string windowsRecordedReason;
  // The run has all its descriptors but one taken, and that one only until
  // the first file it opens holds it.
  bool fewDescriptors = false;
  // Where what the run reads must not stall it: the most seconds it may take.
  double withinSeconds = 0;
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

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Where the board lock of a run is made when the shared folder can be used.
const fs::path kSharedLockFile = "/run/lock/tessaroute.board.lock";

void Uncover(const std::vector<std::string>& mounted) {
  for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

// Mounts empty folders over what a case hides, in this test's own mount
// namespace; an empty list when it cannot.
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

// The lines, each matching its expected one ("{...}" stands for any text).
void ExpectLines(const std::vector<std::string>& expected, const std::vector<std::string>& lines) {
  const bool matching = lines.size() == expected.size() &&
                        std::equal(expected.begin(), expected.end(), lines.begin(), LineMatches);
  EXPECT_TRUE(matching) << ::testing::PrintToString(lines) << "\nexpected\n"
                        << ::testing::PrintToString(expected);
}

// What "{reason}" stands for in this suite: natively or under Wine, with
// the recorder in front or not.
const std::string& ReasonFor(const Case& c) {
  if (config().recorder.empty()) return config().windows ? c.windowsReason : c.reason;
  return config().windows ? c.windowsRecordedReason : c.recordedReason;
}

void RunIn(const Case& c, const Scratch& scratch, std::vector<std::string> argv) {
  std::vector<std::string> env = ChildEnvironment(scratch, scratch.root / "trace", c.env);
  if (c.wallClockSteps) {
    ASSERT_TRUE(WithSteppingWallClock(&env)) << "no --wall-clock-step library";
  }
  const std::vector<std::string> command = ChildArgv(scratch, c.args);
  argv.insert(argv.end(), command.begin(), command.end());
  const int killedAfter = c.withinSeconds > 0 ? static_cast<int>(c.withinSeconds) + 1 : 120;
  const ProcessResult result = RunProcess(argv, env, scratch.work.string(), scratch.root.string(),
                                          killedAfter, c.output, c.closed);
  UndoLibraryFile(c.file, scratch);
  EXPECT_EQ(result.status, c.status);
  if (c.withinSeconds > 0) {
    EXPECT_LT(result.seconds, c.withinSeconds);
  }
  if (c.output == Output::kConsole) {
    EXPECT_EQ(Normalised(Shown(result.out)), c.out);
    // The whole dump in one write, not a character or a line at a time
    // (none counted would be a console that no longer shows its draws).
    if (config().windows) {
      EXPECT_EQ(ConsoleDraws(result.out), 1u);
    }
  } else if (c.out.find("{...}") == std::string::npos) {
    EXPECT_EQ(Normalised(result.out), c.out);
  } else {
    ExpectLines(Lines(c.out), Lines(Normalised(result.out)));
  }
  std::vector<std::string> warnings;
  const std::string& reason = ReasonFor(c);
  for (const std::string& w : c.warnings) {
    warnings.push_back(w == "{reason}" ? "tessaroute: " + WithPaths(reason, scratch) : Worded(w));
  }
  ExpectLines(warnings, Lines(Normalised(result.err)));
  // The trace holds trace lines only (CheckTrace fails on any other), and
  // the lock file no more than the lock writes: nothing printed went there.
  // (The machine's lock file is not this test's to judge.)
  CheckTrace(c.bridge, ReadTrace((scratch.root / "trace").string()));
  // With the recorder in front: all of the above as without it, and the
  // recording holds the very calls the simulator saw.
  // A run that never loads the library (an unknown keyword) records nothing.
  const bool loaded = fs::exists(scratch.root / "trace") ||
                      std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
                        return w.rfind("Unable to load", 0) == 0;
                      });
  if (!config().recorder.empty() && loaded && !reason.empty()) {
    // The system's loader crashed on the real library: the run ended there.
    const bool crashed = !config().windows && (c.file == LibraryFile::kCutTo8KiB ||
                                               c.file == LibraryFile::kCutTo1000Bytes);
    CheckRecordingOfFailedLoad(Recording(scratch).string(),
                               "tessaroute: " + WithPaths(reason, scratch), result.status,
                               config().windows, crashed);
  } else if (!config().recorder.empty() && loaded) {
    CheckRecordingOfRun(Recording(scratch).string(), (scratch.root / "trace").string(),
                        result.status, config().windows);
  } else if (!config().recorder.empty()) {
    EXPECT_FALSE(fs::exists(Recording(scratch))) << "a run that never loaded the library";
  }
  std::error_code error;
  if (!config().windows && PrivateBoardLockFolder() && fs::exists(kSharedLockFile, error)) {
    EXPECT_EQ(fs::file_size(kSharedLockFile, error), 0u) << "the board lock wrote into its file";
  }
}

// Why this suite can never run the case, from its flags alone, or empty:
// such a case is not made, and so never registered.
std::string CaseNotHere(const Case& c) {
  if (c.posixOnly && config().windows) return "a POSIX case";
  if (std::string why = LayoutNotHere(c.layout); !why.empty()) return why;
  // With the recorder in front, why the real library fails is the
  // recorder's to say, from what it meets: the loader's cache it never reads.
  if (!config().recorder.empty() && ReasonFor(c).empty() &&
      !(config().windows ? c.windowsReason : c.reason).empty()) {
    return "a load failure that the recorder in front does not meet";
  }
  // valgrind will not start without standard error to report on.
  if ((c.closed & kErrClosed) != 0 && !config().wrapper.empty()) {
    return "the wrapper needs standard error";
  }
  if (c.fewDescriptors) {
    std::vector<std::string> argv;
    if (std::string why = FewDescriptors(&argv); !why.empty()) return why;
  }
  return LibraryFileNotHere(c.file);
}

void RunCase(const Case& c) {
  if (!LayoutPossible(c.layout)) GTEST_SKIP() << "no $WINEPREFIX to copy";
  std::vector<std::string> covered;
  if (c.hidden != kNothingHidden) {
    covered = Hide(c.hidden);
    if (covered.empty()) GTEST_SKIP() << "no mount namespace of this test's own";
    std::error_code error;
    fs::create_directories(::testing::TempDir(), error);  // where it lay under /tmp
  }
  const Scratch scratch = MakeScratch(c.layout);
  std::vector<std::string> argv;
  std::string why;
  if (!scratch.root.empty()) {
    why = PlaceLibraryFile(c.file, scratch, &argv);
    if (why.empty() && c.fewDescriptors) why = FewDescriptors(&argv);
    if (why.empty()) RunIn(c, scratch, argv);
    if (!why.empty()) UndoLibraryFile(c.file, scratch);
  }
  EXPECT_FALSE(scratch.root.empty());
  RemoveScratch(scratch);
  Uncover(covered);
  if (!why.empty()) GTEST_SKIP() << why;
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
  for (const NotKeyword& entry : NotKeywords()) {
    Case c = Unknown("NotKeyword_" + CaseName(entry.word), {entry.word});
    if (!entry.near.empty()) c.warnings = {NearMissHint(entry.near)};
    cases.push_back(c);
  }
  return cases;
}

// What a run that finds no shared folder for the board lock notes, before
// its board calls: which lock it falls back to, if any, is the board lock
// tests' to judge (root may still make one of its own in /tmp).
const std::string kNoLockNote = "tessaroute: {...}";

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
// `goodBytes` of its 32; `countedWhole` when the library reports all 32 read.
Case EdidFourthChunk(const std::string& name, const std::string& env, std::size_t goodBytes,
                     std::vector<std::string> warnings, bool countedWhole = false) {
  const KeywordCase& entry = KeywordEntry("READ_EDID_EPA");
  Case c{name, {entry.keyword}, {env}};
  sim::EdidImage image = sim::MakeEdid(0);
  std::fill(image.begin() + 0x60 + static_cast<std::ptrdiff_t>(goodBytes), image.begin() + 0x80,
            std::uint8_t{0});
  c.out = Dump(entry.keyword, image) + (countedWhole ? "" : kUsage);
  c.warnings = std::move(warnings);
  if (!countedWhole) c.warnings.push_back("EDID incomplete: 7 of 8 chunks read");
  c.status = countedWhole ? 0 : 1;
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
  // With the recorder in front, the reason is the recorder's, in the words
  // of its recording's header: why it found no real library, or the
  // loader's words for the one it found.
  struct Cause {
    const char* name;
    LibraryFile file;
    std::string reason;
    std::string windowsReason;
    std::string recorded;  // none: a cause the recorder does not meet
    std::string windowsRecorded;
  };
  const std::string otherBitness =
      "error 193: Bad EXE format for SiUSBXp.dll. (the DLL found is not a {bits}-bit one, as this "
      "{bits}-bit program needs)";
  const std::string needsAbsent =
      "error 126: Module not found. (a DLL that SiUSBXp.dll needs is missing)";
  const std::string noRealOne = "no SiUSBXp.dll in {real} or C:\\windows\\system32";
  const Cause causes[] = {
      {"LibraryMissing", LibraryFile::kSimulator, kNotFound, kNotFoundWindows,
       "no libSiUSBXp.so in the loader's folders but the recorder's own", noRealOne},
      {"LibraryOfTheOtherBitness", LibraryFile::kOtherBitness,
       "libSiUSBXp.so: wrong ELF class: ELFCLASS32", otherBitness,
       "{real}/libSiUSBXp.so: wrong ELF class: ELFCLASS32", "{real}\\SiUSBXp.dll: " + otherBitness},
      // What the loader's cache says: the recorder looks in the folders.
      {"LibraryUnreadable", LibraryFile::kUnreadable,
       kNotFound +
           "; the loader's cache has {root}/lib\\x01cached/libSiUSBXp.so, which this user cannot "
           "read (Permission denied)",
       "", "", ""},
      {"LibraryVersionedNameOnly", LibraryFile::kVersionedOnly,
       kNotFound +
           "; the loader's cache has {root}/lib\\x01cached/libSiUSBXp.so.1 but no libSiUSBXp.so: "
           "the link is missing",
       "", "", ""},
      // A cache that lies is not believed: the loader's words alone.
      {"LibraryVersionedInACacheThatLies", LibraryFile::kHostileCache, kNotFound, "", "", ""},
      {"LibraryMissingWithACacheOfOneLongText", LibraryFile::kOneLongTextCache, kNotFound, "", "",
       ""},
      // Nor does a FIFO in its place hold the run up.
      {"LibraryMissingWithAFifoForTheCache", LibraryFile::kFifoCache, kNotFound, "", "", ""},
      {"LibraryGoneSinceTheCacheWasMade", LibraryFile::kGoneFromCache,
       kNotFound + "; the loader's cache has {root}/lib\\x01cached/libSiUSBXp.so, which is "
                   "gone: the cache is out of date",
       "", "", ""},
      {"LibraryNeedsAnAbsentDll", LibraryFile::kNeedsAbsent, "", needsAbsent, "",
       "{real}\\SiUSBXp.dll: " + needsAbsent},
      {"LibraryOnlyInTheOtherSystemFolder", LibraryFile::kOtherSystemFolder, "", kNotFoundWindows,
       "", noRealOne},
      // Behind the recorder, a FIFO is passed over unread (Wine shows the
      // recorder's search no file there at all); Windows's loader reads it
      // as no DLL at all.
      {"LibraryIsAFifo", LibraryFile::kFifo, "",
       "error 193: Bad EXE format for SiUSBXp.dll. (the DLL found is damaged, or no DLL at all)",
       "{real}/libSiUSBXp.so is not a regular file", noRealOne},
      // A DLL no system has is never in a folder the loader searches: the
      // library's own need is what is missing, wherever the library lies.
      {"LibraryInTheSystemFolderNeedsAnAbsentDll", LibraryFile::kNeedsAbsentInSystemFolder, "",
       needsAbsent, "", "C:\\windows\\system32\\SiUSBXp.dll: " + needsAbsent},
  };
  std::vector<Case> cases;
  for (const Cause& cause : causes) {
    Case c = Route21(
        cause.name, {},
        {"Unable to load {library}!", "{reason}", "Hardware not found!", "Hardware not found!"}, 1,
        {});
    c.layout.library = Place::kWorkingFolder;
    // The other system folder, in a prefix of the case's own.
    c.layout.ownPrefix = (cause.file == LibraryFile::kOtherSystemFolder ||
                          cause.file == LibraryFile::kNeedsAbsentInSystemFolder) &&
                         config().windows;
    c.file = cause.file;
    c.reason = cause.reason;
    c.windowsReason = cause.windowsReason;
    c.recordedReason = cause.recorded;
    c.windowsRecordedReason = cause.windowsRecorded;
    // None may hold the run up: read whole per entry, the cache of one long
    // text took minutes; a FIFO would wait for a writer that never comes.
    if (cause.file == LibraryFile::kOneLongTextCache || cause.file == LibraryFile::kFifoCache ||
        cause.file == LibraryFile::kFifo) {
      c.withinSeconds = 10;
    }
    cases.push_back(c);
  }
  // Windows: never from a folder on PATH, which the system's own search
  // for a DLL would take, whichever loader.
  Case onPath = cases.front();
  onPath.name = "LibraryOnlyOnThePath";
  onPath.layout.library = Place::kOnPath;
  cases.push_back(onPath);
  // The system's words in English, as the warnings are, whatever language
  // the user's is.
  Case german = cases.front();
  german.name = "LibraryMissingForAUserOfAnotherLanguage";
  german.env = {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"};
  cases.push_back(german);
  // A library without one of the operations is let go of before its warning
  // (the variant says when it leaves the process), and loaded only once.
  Case lacking = Route21("LibraryLacksAnOperation", {},
                         {"trsim: unloaded", "Unable to load {library}!", "{reason}",
                          "Hardware not found!", "Hardware not found!"},
                         1, {});
  lacking.layout.library = Place::kWorkingFolder;
  lacking.file = LibraryFile::kLacking;
  lacking.reason = "{real}/libSiUSBXp.so: undefined symbol: SI_CheckRXQueue";
  const std::string noQueueCheck =
      "SiUSBXp.dll has no operation at ordinal 12 (SI_CheckRXQueue): error 127: Procedure not "
      "found.";
  lacking.windowsReason = noQueueCheck;
  lacking.recordedReason = lacking.reason;
  lacking.windowsRecordedReason = "{real}\\" + noQueueCheck;
  cases.push_back(lacking);
  // A library cut short, as a copy that ran out of room leaves it: the
  // system loader crashes on it, and the run ends there with the load's
  // warning and status 1; Windows's loader refuses it.
  for (const auto& [name, file] :
       {std::pair{"LibraryCutTo8KiB", LibraryFile::kCutTo8KiB},
        std::pair{"LibraryCutTo1000Bytes", LibraryFile::kCutTo1000Bytes}}) {
    Case cut = Route21(name, {}, {"Unable to load {library}!", "{reason}"}, 1, {});
    if (config().windows) {
      cut.warnings.insert(cut.warnings.end(), 2, kHardwareNotFound);
    } else {
      cut.out = "";
    }
    cut.layout.library = Place::kWorkingFolder;
    cut.file = file;
    cut.reason = "the library file is damaged or was changed while loading";
    cut.windowsReason =
        "error 193: Bad EXE format for SiUSBXp.dll. (the DLL found is damaged, or no "
        "DLL at all)";
    cut.recordedReason = cut.reason;
    cut.windowsRecordedReason = "{real}\\SiUSBXp.dll: " + cut.windowsReason;
    cases.push_back(cut);
  }
  // The library is there, but no descriptor is free to open it with (nor
  // the board lock, which says so itself).
  Case few = Route21("LibraryWithNoDescriptorFree", {},
                     {"tessaroute: no board lock can be had ({...}", "Unable to load {library}!",
                      "{reason}", "Hardware not found!", "Hardware not found!"},
                     1, {});
  few.fewDescriptors = true;
  few.reason = "libSiUSBXp.so: cannot open shared object file: Too many open files";
  cases.push_back(few);
  return cases;
}

std::vector<Case> OtherCases() {
  std::vector<Case> cases;
  // Windows: the library a driver package put in the system folder is found
  // there; one beside the program comes first.
  Case inSystem = Route21("LibraryInSystemFolderOnly", {}, {}, 0);
  inSystem.layout.library = Place::kSystemFolder;
  cases.push_back(inSystem);
  Case besideFirst = Route21("LibraryBesideProgramBeforeSystemFolder", {}, {}, 0);
  besideFirst.layout.noDeviceInSystemFolder = true;
  cases.push_back(besideFirst);
  // A helper the library loads by name: found beside the program, never in
  // the working folder.
  const std::string helper = config().windows ? "trsim-helper.dll" : "libtrsim-helper.so";
  for (const auto& [name, place, found] :
       {std::tuple{"HelperBesideProgramLoaded", Place::kBesideProgram, "loaded"},
        std::tuple{"HelperInWorkingFolderNeverLoaded", Place::kWorkingFolder, "missing"}}) {
    Case c = Route21(name, {"TRSIM_HELPER=" + helper}, {}, 0);
    c.layout.copy = helper;
    c.layout.copyPlace = place;
    c.bridge.traceHas = {"helper " + helper + " = " + found};
    cases.push_back(c);
  }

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
  // The library says it read the whole chunk and gave half: the rest shows
  // as zeros, never as what the third chunk left in the area.
  Case overstated =
      EdidFourthChunk("EdidChunkCountOverstated", "TRSIM_REPLY=overstated@4", 16, {}, true);
  // The 16 bytes from 0x60, the dump's seventh line.
  const std::string given = Lines(EdidDump("", Edid("READ_EDID_EPA")))[1 + 0x60 / 16];
  overstated.bridge.traceHas = {"read 32 = 0 got=32 written=16" + given};
  cases.push_back(overstated);

  // Serial areas the library leaves unterminated: "2022" after "20220" is
  // the board, whatever the area held before.
  Case unterminated = Route21("UnterminatedSerialAfterALongerOne",
                              {"TRSIM_DEVICES=20220,2022", "TRSIM_STRINGS=unterminated"}, {}, 0);
  unterminated.bridge.traceHas = {"string 0 0 = 0 \"20220\" unterminated",
                                  "string 1 0 = 0 \"2022\" unterminated", "open 1 = 0"};
  cases.push_back(unterminated);

  // Waits and pauses keep their length however the wall clock is stepped,
  // and when a signal the library takes comes in during a pause.
  Case stepped = Route21("NoReplyWhileTheWallClockSteps", {"TRSIM_REPLY=none"}, {}, 0);
  stepped.bridge.unanswered = true;
  stepped.wallClockSteps = true;
  stepped.posixOnly = true;
  cases.push_back(stepped);
  Case signalled = Route21("PausesOutlastASignal", {"TRSIM_SIGNAL=30"}, {}, 0);
  signalled.bridge.traceHas = {"signal in 30 ms"};
  signalled.posixOnly = true;
  cases.push_back(signalled);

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
  for (const Lost& lost : losses) {
    Case c{lost.name, {edid.keyword}};
    c.output = lost.output;
    c.closed = lost.closed;
    c.posixOnly = lost.closed == (kInClosed | kOutClosed);
    c.status = 1;
    c.bridge.packets = edid.packets;
    c.bridge.pauses = edid.pauses;
    cases.push_back(c);
  }
  // On a console the dump leaves in one write.
  Case console{"DumpToConsole", {edid.keyword}};
  console.output = Output::kConsole;
  console.out = Dump(edid.keyword, Edid(edid.keyword));
  console.bridge.packets = edid.packets;
  console.bridge.pauses = edid.pauses;
  cases.push_back(console);
  // With both streams on one file, what was printed before a warning or a
  // note comes before it: the heading first, then each chunk's warning and
  // its bytes.
  struct OneFile {
    const char* name;
    const char* devices;
    bool noLockFolder;  // then a note, before the first chunk's warning
  };
  for (const OneFile& one :
       {OneFile{"NoBoardBothStreamsOnOneFile", "TRSIM_DEVICES=", false},
        OneFile{"NoLockFolderBothStreamsOnOneFile", "TRSIM_DEVICES=?,2022", true}}) {
    const bool found = !std::string_view(one.devices).ends_with("=");
    Case merged{one.name, {edid.keyword}, {one.devices}};
    merged.output = Output::kMerged;
    merged.hidden = one.noLockFolder ? kLockFolders : kNothingHidden;
    merged.posixOnly = one.noLockFolder;
    const std::string heading = EdidHeading(edid.keyword);
    const std::string chunks =
        Dump(edid.keyword, found ? Edid(edid.keyword) : sim::EdidImage{}).substr(heading.size());
    const std::size_t chunkText = chunks.size() / 8;
    merged.out = heading;
    if (one.noLockFolder) merged.out += kNoLockNote + '\n';
    const std::string warning = found ? "Error retrieving serial string!" : kHardwareNotFound;
    for (std::size_t chunk = 0; chunk < 8; ++chunk) {
      merged.out += warning;
      merged.out += '\n';
      merged.out += chunks.substr(chunk * chunkText, chunkText);
    }
    if (!found) merged.out += "EDID incomplete: 0 of 8 chunks read\n" + kUsage;
    merged.status = found ? 0 : 1;
    if (found) merged.bridge.packets = edid.packets;
    merged.bridge.pauses = edid.pauses;
    cases.push_back(merged);
  }

  // Output lost at the flush before a warning, though every later write
  // succeeds: the heading is gone, and the status says so.
  Case lostEarly{"DumpLostOnlyBeforeAWarning",
                 {edid.keyword},
                 {"TRSIM_DEVICES=?,2022", "TRSIM_SLOW=count@2:1000"}};
  lostEarly.output = Output::kFullUntilWarning;
  lostEarly.posixOnly = true;
  lostEarly.out = Dump(edid.keyword, Edid(edid.keyword)).substr(EdidHeading(edid.keyword).size());
  lostEarly.warnings.assign(8, "Error retrieving serial string!");
  lostEarly.status = 1;
  lostEarly.bridge.packets = edid.packets;
  lostEarly.bridge.pauses = edid.pauses;
  cases.push_back(lostEarly);

  Case usage = Unknown("UsageToFullOutput", {"2X1"});
  usage.out = "";
  usage.warnings = {NearMissHint("2x1")};
  usage.output = Output::kFull;
  cases.push_back(usage);
  // A route prints nothing, so nothing is lost.
  Case route = Route21("RouteToFullOutput", {}, {}, 0);
  route.output = Output::kFull;
  cases.push_back(route);
  return cases;
}

// Runs that start without some of their standard descriptors and then open
// files (the board lock, the library, the trace), or find no folder for a
// board lock at all, or no /dev/null to put in their place: not a byte
// printed lands in a file the run opened, and output that is lost ends the
// run with 1. Every board call shows a warning.
std::vector<Case> ClosedCases() {
  const KeywordCase& edid = KeywordEntry("READ_EDID_EPA");
  struct Closing {
    const char* name;
    unsigned closed;
    bool withoutDevices;  // also a row with no /dev (standard input closed: the
                          // launcher would open /dev/null for it)
  };
  const Closing closings[] = {
      {"Input", kInClosed, false},
      {"Output", kOutClosed, false},
      {"Error", kErrClosed, false},
      {"InputOutput", kInClosed | kOutClosed, true},
      {"InputError", kInClosed | kErrClosed, true},
      {"OutputError", kOutClosed | kErrClosed, false},
      {"All", kInClosed | kOutClosed | kErrClosed, false},
  };
  struct Hiding {
    const char* suffix;
    unsigned hidden;
  };
  const Hiding hidings[] = {
      {"", kNothingHidden}, {"_NoLockFolder", kLockFolders}, {"_NoDevNull", kDevices}};
  std::vector<Case> cases;
  for (const Closing& closing : closings) {
    for (const Hiding& hiding : hidings) {
      if (hiding.hidden == kDevices && !closing.withoutDevices) continue;
      Case c{std::string("Closed") + closing.name + hiding.suffix,
             {edid.keyword},
             {"TRSIM_DEVICES=?,2022"}};
      c.closed = closing.closed;
      c.hidden = hiding.hidden;
      c.posixOnly = true;
      const bool outLost = (closing.closed & kOutClosed) != 0;
      c.out = outLost ? "" : Dump(edid.keyword, Edid(edid.keyword));
      if ((closing.closed & kErrClosed) == 0) {
        if (hiding.hidden == kLockFolders) c.warnings.push_back(kNoLockNote);
        c.warnings.insert(c.warnings.end(), edid.packets.size(), "Error retrieving serial string!");
      }
      c.status = outLost ? 1 : 0;
      c.bridge.packets = edid.packets;
      c.bridge.pauses = edid.pauses;
      cases.push_back(c);
    }
  }
  return cases;
}

// With the recorder: a recording that cannot be written is said once, on
// one line of its own, and the run is otherwise the same as with none. What
// is not a regular file is not written to (a FIFO with no reader would
// hold the run up, a device could do anything), nor even opened.
TEST(Recorder, UnwritableRecordingIsSaidOnceAndTheRunGoesOn) {
  if (config().recorder.empty()) GTEST_SKIP() << "no recorder in front";
  enum Made { kAsItIs, kFifo, kFullFolder };
  struct Unwritable {
    const char* where;  // under the scratch folder, or absolute
    Made made;
    bool posixOnly;
    const char* reason;  // the note's end; empty: any
  };
  const Unwritable kCases[] = {
      {"/dev/full", kAsItIs, true, "not a regular file"},
      {"fifo", kFifo, false, "not a regular file"},    // with no reader
      {"work", kAsItIs, false, "not a regular file"},  // a folder
      {"missing/recording", kAsItIs, false, ""},       // in a folder that is not there
      // A file system with no room left: the first line cannot be written.
      {"full/recording", kFullFolder, true, "No space left on device"},
  };
  for (const Unwritable& u : kCases) {
    SCOPED_TRACE(u.where);
    if (u.posixOnly && config().windows) continue;
    if (u.made == kFullFolder && !PrivateBoardLockFolder()) continue;
    const Scratch scratch = MakeScratch();
    ASSERT_FALSE(scratch.root.empty());
    const fs::path where = u.where[0] == '/' ? fs::path(u.where) : scratch.root / u.where;
    if (u.made == kFifo) {
      ASSERT_EQ(mkfifo(where.c_str(), 0600), 0);
    } else if (u.made == kFullFolder) {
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
    if (u.made == kFullFolder) umount2(where.parent_path().c_str(), MNT_DETACH);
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
    fs::remove_all(scratch.root);
  }
}

// With the recorder: TESSAROUTE_LIBRARY names the real library instead of
// the search, by an absolute path only, and never the recorder itself, a
// recorder (its mark found wherever it lies) or what is not a regular file;
// a library it cannot take fails the load as a missing one would, the
// reason in the header's words.
TEST(Recorder, RealLibraryByExplicitPath) {
  if (config().recorder.empty()) GTEST_SKIP() << "no recorder in front";
  const std::string name = fs::path(config().sim).filename().string();
  struct Explicit {
    const char* what;
    std::string path;  // "{root}": the scratch folder as the child sees it
    bool loads;
    std::string why;  // the header's and the reason line's words ("{path}": the path)
  };
  const std::string sep = config().windows ? "\\" : "/";
  const Explicit kCases[] = {
      {"absolute", "{root}" + sep + "elsewhere" + sep + name, true, ""},
      {"relative", "elsewhere" + sep + name, false,
       "TESSAROUTE_LIBRARY is not an absolute path: {path}"},
      {"the recorder", "{root}" + sep + "bin" + sep + name, false,
       "TESSAROUTE_LIBRARY names the recorder itself: {path}"},
      {"a copy of the recorder", "{root}" + sep + "copy" + sep + name, false,
       "{path} is a recorder"},
      // The mark across the end of the first piece the search reads.
      {"a file with the mark across two pieces", "{root}" + sep + "split" + sep + name, false,
       "{path} is a recorder"},
      {"a FIFO, with no writer", "{root}" + sep + "fifo", false, "{path} is not a regular file"},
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
    fs::create_directories(scratch.root / "split");
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    std::string split(kPiece - 7, '\0');
    split.append("TessarouteRecorder").append(kPiece, '\0');
    std::ofstream(scratch.root / "split" / name, std::ios::binary) << split;
    ASSERT_EQ(mkfifo((scratch.root / "fifo").c_str(), 0600), 0);
    std::string path = x.path;
    if (path.rfind("{root}", 0) == 0) path.replace(0, 6, ChildPath(scratch.root));
    const ProcessResult result = RunProcess(
        ChildArgv(scratch, {"2x1"}),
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
                          config().windows);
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
                                 config().windows, false);
      EXPECT_FALSE(fs::exists(scratch.root / "trace")) << "the simulator was loaded";
    }
    fs::remove_all(scratch.root);
  }
}

// With the recorder: runs append to the same recording, each its own run
// from its header to its exit, none written over: one alone, then several
// started together, whose lines interleave.
TEST(Recorder, RunsAppendToOneRecording) {
  if (config().recorder.empty()) GTEST_SKIP() << "no recorder in front";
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
    const std::vector<TraceLine> lines = ReadTrace(trace.string());
    if (!lines.empty()) traced[lines.front().pid] = TracedCalls(trace.string());
  }
  for (const record::Run& run : recording.runs) {
    const unsigned long pid = run.entries.front().pid;
    SCOPED_TRACE("process " + std::to_string(pid));
    EXPECT_EQ(run.entries.front().word, "recorder");
    EXPECT_EQ(run.entries.back().word, "exit");
    ASSERT_EQ(traced.count(pid), 1u) << "no trace of the process";
    EXPECT_EQ(RecordedCalls(run.entries), traced[pid]);
    traced.erase(pid);
  }
  RemoveScratch(scratch);
}

// With the recorder on Windows: where the folder above the recorder's has
// no SiUSBXp.dll, the real one is taken from the system folder (never from
// the working folder, which has one here too).
TEST(Recorder, RealLibraryFromTheSystemFolder) {
  if (config().recorder.empty() || config().systemFolder.empty()) {
    GTEST_SKIP() << "no Windows recorder, or no system folder of the test's own";
  }
  const Scratch scratch =
      MakeScratch({.library = Place::kWorkingFolder});  // the library in work/ alone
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
    const Scratch scratch =
        MakeScratch({.library = Place::kWorkingFolder});  // the library in work/ alone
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

// The cases that --cases names, or all, that this suite can run.
std::vector<Case> Selected(std::vector<Case> cases) {
  const std::vector<std::string>& names = config().cases;
  std::erase_if(cases, [&](const Case& c) {
    return !CaseNotHere(c).empty() ||
           (!names.empty() && std::find(names.begin(), names.end(), c.name) == names.end());
  });
  return cases;
}

// The tests that need a recorder in front, or a system folder of their own,
// are listed only in the suites that have them.
bool WithRecorder() { return !config().recorder.empty(); }
bool WithLinuxRecorder() { return WithRecorder() && !config().windows; }
bool WithSystemFolder() { return WithRecorder() && !config().systemFolder.empty(); }
const bool kRecorderTestsListed =
    ListOnlyWhere("Recorder.UnwritableRecordingIsSaidOnceAndTheRunGoesOn", WithRecorder) &&
    ListOnlyWhere("Recorder.RealLibraryByExplicitPath", WithRecorder) &&
    ListOnlyWhere("Recorder.RunsAppendToOneRecording", WithRecorder) &&
    ListOnlyWhere("Recorder.RealLibraryFromTheSystemFolder", WithSystemFolder) &&
    ListOnlyWhere("Recorder.RealLibraryFromTheLoadersConfiguredFolders", WithLinuxRecorder);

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
INSTANTIATE_TEST_SUITE_P(Closed, EndToEnd, ::testing::ValuesIn(Selected(ClosedCases())),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace e2e
