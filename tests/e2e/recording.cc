/*
 * Turns recordings and traces into flat lists of entries and checks them with gtest. Both checks
 * read through ReadRecording, which reports damage as a test failure and otherwise puts the
 * entries of all runs in file order; Calls then reduces them to strings that compare without
 * times. An empty list means damage or nothing recorded, so both checks assert on it before they
 * touch the first or last entry.
 */
#include "tests/e2e/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/load/bridge.h"

record::Recording ParseRecordingFile(const std::string& path) {
  // Binary mode keeps the bytes as they are; a file that cannot be opened reaches the parser as
  // empty text.
  std::ifstream in(path, std::ios::binary);
  return record::ParseRecording(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::vector<record::Entry> InFileOrder(const record::Recording& recording) {
  std::vector<record::Entry> entries;
  for (const record::Run& run : recording.runs) {
    entries.insert(entries.end(), run.entries.begin(), run.entries.end());
  }
  std::sort(entries.begin(), entries.end(),
            [](const record::Entry& a, const record::Entry& b) { return a.line < b.line; });
  return entries;
}

std::vector<record::Entry> ReadRecording(const std::string& path) {
  const record::Recording recording = ParseRecordingFile(path);
  if (!recording.problem.empty()) {
    ADD_FAILURE() << path << " " << recording.problem;
    return {};
  }
  return InFileOrder(recording);
}

std::vector<std::string> Calls(const std::vector<record::Entry>& entries) {
  std::vector<std::string> calls;
  for (const record::Entry& e : entries) {
    if (e.isCall()) calls.push_back(e.call + " = " + std::to_string(e.status));
  }
  return calls;
}

void CheckRecordingOfRun(const std::string& recordingPath, const std::string& tracePath, int status,
                         bool windows) {
  const std::vector<record::Entry> recording = ReadRecording(recordingPath);
  // Ends only this function, not the calling test.
  ASSERT_FALSE(recording.empty()) << "nothing recorded in " << recordingPath;
  EXPECT_EQ(recording.front().word, "recorder");
  EXPECT_EQ(recording.front().values.count("version"), 1u);
  EXPECT_EQ(Calls(recording), Calls(ReadRecording(tracePath)));
  const record::Entry& last = recording.back();
  EXPECT_EQ(last.word, "exit");
  // A Windows DLL is unloaded before the exit status is set.
  if (!windows) {
    // 999 is the fallback for a line with no status; no exit status (0 to 255) equals it, nor does
    // -1, which converts to a huge number.
    EXPECT_EQ(last.number("status", 999), static_cast<std::uint64_t>(status));
  }
}

void CheckRecordingOfFailedLoad(const std::string& recordingPath, const std::string& reasonLine,
                                int status, bool windows, bool crashed) {
  const std::vector<record::Entry> recording = ReadRecording(recordingPath);
  ASSERT_FALSE(recording.empty()) << "nothing recorded in " << recordingPath;
  const record::Entry& header = recording.front();
  EXPECT_EQ(header.word, "recorder");
  EXPECT_EQ(Calls(recording), std::vector<std::string>{});
  if (const auto why = header.values.find("no-library"); why != header.values.end()) {
    // As the program tells a reason: on one line, what is not printable escaped.
    EXPECT_EQ("tessaroute: " + platform::bridge::OneLine(why->second), reasonLine);
  } else {
    EXPECT_TRUE(std::any_of(recording.begin(), recording.end(), [](const record::Entry& e) {
      return e.word == "missing";
    })) << "the header names a library, and no operation is missing";
  }
  // A header alone holds no "missing" line, so a crashed run passes only where its header has
  // no-library.
  if (crashed) {
    EXPECT_EQ(recording.size(), 1u) << "more than the header, from a run that ended in the loader";
    return;
  }
  const record::Entry& last = recording.back();
  EXPECT_EQ(last.word, "exit");
  if (!windows) {
    EXPECT_EQ(last.number("status", 999), static_cast<std::uint64_t>(status));
  }
}
