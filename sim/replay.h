// Replay (TRSIM_REPLAY): the simulator answers from a recording made by the
// recorder (record/line.h), call by call in its order. A call the recording
// does not hold at that point is misuse, reported with the call expected and
// the call made; after it every call is refused.
#pragma once

#include <string>
#include <vector>

#include "record/line.h"

namespace sim {

// Reads the recording's first run; false (and misuse) when it cannot.
bool StartReplay(const std::string& path);
bool Replaying();

// The recorded call that answers `call`, or nullptr. A run of receive-queue
// checks answers as many checks as come, for as long as it lasted when
// recorded (then the next run answers), and ends at the next other call.
const record::Entry* ReplayCall(const std::string& call);

// At exit: the recorded calls that were never made are misuse.
void FinishReplay();

// The operations a recording says its library lacked ("missing" lines).
std::vector<std::string> MissingInRecording(const std::string& path);

}  // namespace sim
