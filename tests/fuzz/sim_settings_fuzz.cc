// Fuzz target: any values of the simulator's variables, read as the
// simulator reads them when it is loaded. The input's lines are the values
// of the variables below in turn; a variable past the last line is unset.
// TRSIM_REPLAY is left unset, whatever the caller's environment: it names
// a file, whose text is the recording target's to fuzz.
//
// Holds: the devices read are the devices given, one an item, "?" one
// whose serial cannot be read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/settings.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr const char* kVariables[] = {
      "TRSIM_DEVICES",      "TRSIM_FAIL",           "TRSIM_SLOW",   "TRSIM_REPLY",  "TRSIM_MISSING",
      "TRSIM_DEVICE_COUNT", "TRSIM_REPLY_DELAY_MS", "TRSIM_SIGNAL", "TRSIM_HANDLE", "TRSIM_STRINGS",
      "TRSIM_TRACE",        "TRSIM_SHARED",         "TRSIM_HELPER"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (const char* variable : kVariables) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (rest.empty()) {
      unsetenv(variable);
    } else {
      setenv(variable, std::string(rest.substr(0, end)).c_str(), 1);
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  unsetenv("TRSIM_REPLAY");
  const sim::Settings settings = sim::ReadSettings();
  sim::MissingOperations();
  const char* given = std::getenv("TRSIM_DEVICES");
  std::string read;
  for (const sim::Device& device : settings.devices) {
    read += (&device == settings.devices.data() ? "" : ",") +
            (device.serialReadable ? device.serial : "?");
  }
  fuzz::Check(given == nullptr || read == given, "devices read other than given: ", read);
  return 0;
}
