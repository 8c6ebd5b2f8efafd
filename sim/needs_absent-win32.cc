// For the tests: a SiUSBXp.dll that needs a DLL no system has, so that its
// load fails for want of that DLL, not of itself.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" __declspec(dllimport) int TessarouteAbsent();

extern "C" __declspec(dllexport) int __stdcall SI_GetNumDevices(unsigned* count) {
  *count = 0;
  return TessarouteAbsent();
}
