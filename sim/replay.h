// Replay (TRSIM_REPLAY): the simulator answers from a recording made by the
// recorder (record/line.h), call by call in its order. A call the recording
// does not hold at that point is misuse, reported with the call expected and
// the call made; after it every call is refused.
//
// TRSIM_REPLAY=FILE replays FILE's first run, FILE#N its N-th (from 1), and
// FILE#pid=P the first run of process P. A recording that is damaged (a
// line that cannot be read, a status or a count that is not a number, a read
// that gives more or fewer bytes than it got, a last line cut short) is
// refused whole: misuse that names the line, and every call refused.
#pragma once

#include <string>
#include <vector>

#include "record/line.h"

namespace sim {

// Reads the run the setting names; false (and misuse) when it cannot.
bool StartReplay(const std::string& setting);
bool Replaying();

// The recorded call that answers `call`, or nullptr. A run of receive-queue
// checks answers as many checks as come, for as long as it lasted when
// recorded (then the next run answers), and ends at the next other call.
const record::Entry* ReplayCall(const std::string& call);

// At exit: the recorded calls that were never made are misuse.
void FinishReplay();

// The operations the named run says its library lacked ("missing" lines);
// none when the recording cannot be read (StartReplay then says why).
std::vector<std::string> MissingInRecording(const std::string& setting);

}  // namespace sim
