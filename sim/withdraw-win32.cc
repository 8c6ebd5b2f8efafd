#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "sim/withdraw.h"

namespace sim {

void WithdrawExport(void* module, std::uint16_t ordinal) {
  auto* base = static_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.VirtualAddress == 0) return;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  if (ordinal < exports->Base || ordinal - exports->Base >= exports->NumberOfFunctions) return;
  // An address of 0 is a gap in the table: the loader finds no function there.
  auto* slot =
      reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions) + (ordinal - exports->Base);
  DWORD was = 0;
  if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was) == 0) return;
  *slot = 0;
  VirtualProtect(slot, sizeof *slot, was, &was);
}

}  // namespace sim
