#include "tests/e2e/recording.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

std::vector<record::Entry> ReadRecording(const std::string& path) {
  std::ifstream in(path);
  std::vector<record::Entry> entries;
  for (std::string line; std::getline(in, line);) {
    if (std::optional<record::Entry> e = record::ParseLine(line)) entries.push_back(*e);
  }
  return entries;
}

std::vector<std::string> RecordedCalls(const std::vector<record::Entry>& recording) {
  std::vector<std::string> calls;
  for (const record::Entry& e : recording) {
    if (e.isCall()) calls.push_back(e.call + " = " + std::to_string(e.status));
  }
  return calls;
}

std::vector<std::string> TracedCalls(const std::string& tracePath) {
  // The trace's lines have the same front: US PID CALL = STATUS ...
  std::vector<record::Entry> calls;
  for (const record::Entry& e : ReadRecording(tracePath)) {
    if (e.isCall()) calls.push_back(e);
  }
  return RecordedCalls(calls);
}

void CheckRecordingOfRun(const std::string& recordingPath, const std::string& tracePath, int status,
                         bool windows) {
  const std::vector<record::Entry> recording = ReadRecording(recordingPath);
  ASSERT_FALSE(recording.empty()) << "nothing recorded in " << recordingPath;
  EXPECT_EQ(recording.front().word, "recorder");
  EXPECT_EQ(recording.front().values.count("version"), 1u);
  EXPECT_EQ(RecordedCalls(recording), TracedCalls(tracePath));
  const record::Entry& last = recording.back();
  EXPECT_EQ(last.word, "exit");
  // A Windows DLL is unloaded before the exit status is set.
  if (!windows) {
    EXPECT_EQ(last.number("status", 999), static_cast<std::uint64_t>(status));
  }
}
