// What an ELF file is built for, from the first bytes of its header: the
// class (32 or 64 bits), the byte order and the machine. A dynamic linker
// passes over a library that is not for its own, and says at most "cannot
// open shared object file": a failed load's reason names such a file, what
// it is for and what this program is for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::elf {

// As many bytes of a header as tell the machine: e_ident, e_type, e_machine.
inline constexpr std::size_t kHeaderBytes = 20;

struct Machine {
  std::uint8_t bits = 0;  // 32 or 64
  bool bigEndian = false;
  std::uint16_t number = 0;  // e_machine
  bool operator==(const Machine&) const = default;
};

// The machine of the ELF header at the start of `header`; none when it is
// not one (too short, no ELF magic, a class or a byte order of no kind).
std::optional<Machine> MachineOf(std::span<const std::uint8_t> header);

// A short name for people: "x86-64", "32-bit ARM", "AArch64 (big-endian)",
// "machine 4711 (64-bit, little-endian)".
std::string Name(const Machine& machine);

// "PATH is for FOUND; this program is for OWN".
std::string NotForThisProgram(std::string_view path, const Machine& found, const Machine& own);

}  // namespace platform::elf
