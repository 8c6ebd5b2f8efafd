// For the tests: a SiUSBXp.dll that needs a DLL no system has, so that its
// load fails for want of that DLL, not of itself.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "platform/load/siusbxp.h"

extern "C" __declspec(dllimport) int TessarouteAbsent();

extern "C" __declspec(dllexport) int SIUSBXP_CALL SI_GetNumDevices(std::uint32_t* count) {
  *count = 0;
  return TessarouteAbsent();
}
