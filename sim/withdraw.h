// Windows: a DLL that is not to offer one of its exports withdraws it from
// its own export table while it is being loaded, before the program asks for
// it: GetProcAddress then finds nothing there, by ordinal or by name, as for
// a library that never had it.
#pragma once

#include <cstdint>

namespace sim {

void WithdrawExport(void* module, std::uint16_t ordinal);

}  // namespace sim
