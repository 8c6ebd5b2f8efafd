// A bridge library with every operation that reports no device, as the one
// a driver package may have put in the system folder while no bridge is
// attached. Only the Windows loader tests build it: where it is found
// instead of the simulator, the run finds no board.
#include <cstdint>

#include "platform/load/siusbxp.h"

namespace {

constexpr int kOk = 0;
constexpr int kDeviceNotFound = 0xFF;

}  // namespace

extern "C" {

int SIUSBXP_CALL SI_GetNumDevices(std::uint32_t* count) {
  if (count != nullptr) *count = 0;
  return kOk;
}
int SIUSBXP_CALL SI_GetProductString(std::uint32_t, void*, std::uint32_t) {
  return kDeviceNotFound;
}
int SIUSBXP_CALL SI_Open(std::uint32_t, void**) { return kDeviceNotFound; }
int SIUSBXP_CALL SI_Close(void*) { return kDeviceNotFound; }
int SIUSBXP_CALL SI_Read(void*, void*, std::uint32_t, std::uint32_t*, void*) {
  return kDeviceNotFound;
}
int SIUSBXP_CALL SI_Write(void*, void*, std::uint32_t, std::uint32_t*, void*) {
  return kDeviceNotFound;
}
int SIUSBXP_CALL SI_FlushBuffers(void*, std::uint8_t, std::uint8_t) { return kDeviceNotFound; }
int SIUSBXP_CALL SI_CheckRXQueue(void*, std::uint32_t*, std::uint32_t*) { return kDeviceNotFound; }

}  // extern "C"

static_assert(siusbxp::Exports(&SI_GetNumDevices, &SI_GetProductString, &SI_Open, &SI_Close,
                               &SI_Read, &SI_Write, &SI_FlushBuffers, &SI_CheckRXQueue));
