#include "platform/load/elf_machine.h"

#include <algorithm>
#include <array>

namespace platform::elf {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kClassAt = 4;     // EI_CLASS: 1 32-bit, 2 64-bit
constexpr std::size_t kDataAt = 5;      // EI_DATA: 1 little-endian, 2 big-endian
constexpr std::size_t kMachineAt = 18;  // e_machine, in the file's byte order

struct Known {
  std::uint16_t number;
  std::uint8_t bits;
  bool bigEndian;  // the byte order the machine usually runs in
  const char* name;
};

// The machines Linux runs on, by the names their users know them by.
constexpr Known kKnown[] = {
    {3, 32, false, "32-bit x86"},
    {62, 64, false, "x86-64"},
    {62, 32, false, "x32"},
    {40, 32, false, "32-bit ARM"},
    {183, 64, false, "AArch64"},
    {243, 64, false, "64-bit RISC-V"},
    {243, 32, false, "32-bit RISC-V"},
    {21, 64, true, "64-bit PowerPC"},
    {20, 32, true, "32-bit PowerPC"},
    {22, 64, true, "s390x"},
    {22, 32, true, "s390"},
    {8, 32, true, "32-bit MIPS"},
    {8, 64, true, "64-bit MIPS"},
    {258, 64, false, "64-bit LoongArch"},
    {43, 64, true, "64-bit SPARC"},
    {2, 32, true, "32-bit SPARC"},
    {50, 64, false, "IA-64"},
    {4, 32, true, "m68k"},
};

}  // namespace

std::optional<Machine> MachineOf(std::span<const std::uint8_t> header) {
  if (header.size() < kHeaderBytes || !std::equal(kMagic.begin(), kMagic.end(), header.begin())) {
    return std::nullopt;
  }
  const std::uint8_t elfClass = header[kClassAt];
  const std::uint8_t data = header[kDataAt];
  if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return std::nullopt;
  Machine machine;
  machine.bits = elfClass == 1 ? 32 : 64;
  machine.bigEndian = data == 2;
  const std::uint8_t first = header[kMachineAt];
  const std::uint8_t second = header[kMachineAt + 1];
  machine.number =
      static_cast<std::uint16_t>(machine.bigEndian ? (first << 8) | second : (second << 8) | first);
  return machine;
}

std::string Name(const Machine& machine) {
  const std::string order = machine.bigEndian ? "big-endian" : "little-endian";
  for (const Known& known : kKnown) {
    if (known.number != machine.number || known.bits != machine.bits) continue;
    std::string name = known.name;
    if (known.bigEndian != machine.bigEndian) name += " (" + order + ")";
    return name;
  }
  return "machine " + std::to_string(machine.number) + " (" + std::to_string(machine.bits) +
         "-bit, " + order + ")";
}

std::string NotForThisProgram(std::string_view path, const Machine& found, const Machine& own) {
  return std::string(path) + " is for " + Name(found) + "; this program is for " + Name(own);
}

}  // namespace platform::elf
