// Reading the recorder's recordings and the simulator's traces (which are
// recordings too) in the end-to-end tests, and checking a recording against
// the trace of the same run.
#pragma once

#include <string>
#include <vector>

#include "record/line.h"

// The file as record::ParseRecording reads it.
record::Recording ParseRecordingFile(const std::string& path);
// The lines and notes of all its runs, in the file's order.
std::vector<record::Entry> InFileOrder(const record::Recording& recording);
// Both. A file it finds damaged fails the test (with gtest's ADD_FAILURE)
// and gives none.
std::vector<record::Entry> ReadRecording(const std::string& path);

// Each call of a recording, or of a trace, as "CALL = STATUS".
std::vector<std::string> Calls(const std::vector<record::Entry>& entries);

// With gtest's EXPECT_*: the recording begins with its header, holds the
// same calls with the same statuses as the trace, and ends with the exit
// status where the system tells it.
void CheckRecordingOfRun(const std::string& recordingPath, const std::string& tracePath, int status,
                         bool windows);

// With gtest's EXPECT_*: the recording of a run whose load failed behind the
// recorder begins with its header and holds no call; the run's reason line
// is "tessaroute: " and the header's why (no-library=), or the header names
// the library and a "missing" line follows; it ends with the exit line,
// but where the system's loader crashed and the run ended there.
void CheckRecordingOfFailedLoad(const std::string& recordingPath, const std::string& reasonLine,
                                int status, bool windows, bool crashed);
