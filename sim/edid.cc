#include "sim/edid.h"

#include <cstring>

namespace sim {
namespace {

void Checksum(std::uint8_t* block) {
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += block[i];
  block[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
}

// A display descriptor with a text of up to 13 characters.
void TextDescriptor(std::uint8_t* d, std::uint8_t tag, const char* text) {
  std::memset(d, 0, 18);
  d[3] = tag;
  std::size_t n = std::strlen(text);
  if (n > 13) n = 13;
  // A descriptor's text is ended by a line feed, not a NUL.
  std::memcpy(d + 5, text, n);  // NOLINT(bugprone-not-null-terminated-result)
  if (n < 13) {
    d[5 + n] = 0x0A;
    for (std::size_t i = n + 1; i < 13; ++i) d[5 + i] = 0x20;
  }
}

}  // namespace

EdidImage MakeEdid(int unit) {
  EdidImage e{};
  std::uint8_t* b = e.data();
  const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(b, header, 8);
  // Manufacturer "TSR": three 5-bit letters, big-endian.
  const unsigned id = ((('T' - '@') << 10) | (('S' - '@') << 5) | ('R' - '@'));
  b[8] = static_cast<std::uint8_t>(id >> 8);
  b[9] = static_cast<std::uint8_t>(id & 0xFF);
  b[10] = static_cast<std::uint8_t>(0x20 + unit);  // product code
  b[11] = 0x15;
  b[12] = static_cast<std::uint8_t>(0x01 + unit);  // serial number
  b[13] = 0x20;
  b[14] = 0x22;
  b[15] = 0x00;
  b[16] = 12;    // week
  b[17] = 32;    // 1990 + 32 = 2022
  b[18] = 0x01;  // EDID 1.3
  b[19] = 0x03;
  b[20] = 0x80;  // digital input
  b[21] = 0x50;  // 80 cm
  b[22] = 0x2D;  // 45 cm
  b[23] = 0x78;  // gamma 2.2
  b[24] = 0x0A;
  const std::uint8_t chroma[10] = {0x0D, 0xC9, 0xA0, 0x57, 0x47, 0x98, 0x27, 0x12, 0x48, 0x4C};
  std::memcpy(b + 25, chroma, 10);
  b[35] = 0x21;  // established timings
  b[36] = 0x08;
  b[37] = 0x00;
  for (int i = 38; i < 54; ++i) b[i] = 0x01;  // no standard timings
  b[38] = 0x81;                               // 1280 wide, 16:9, 60 Hz
  b[39] = 0xC0;
  // Detailed timing: 1920x1080 at 60 Hz, 148.5 MHz.
  const std::uint8_t dtd[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                0x2C, 0x45, 0x00, 0x20, 0xC2, 0x31, 0x00, 0x00, 0x1E};
  std::memcpy(b + 54, dtd, 18);
  TextDescriptor(b + 72, 0xFC, unit == 0 ? "TESSA EPA" : "TESSA EPB");
  TextDescriptor(b + 90, 0xFF, unit == 0 ? "EPA-2022-01" : "EPB-2022-02");
  // Range limits: 56-76 Hz vertical, 30-83 kHz horizontal, 170 MHz.
  const std::uint8_t range[18] = {0x00, 0x00, 0x00, 0xFD, 0x00, 0x38, 0x4C, 0x1E, 0x53,
                                  0x11, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  std::memcpy(b + 108, range, 18);
  b[126] = 1;  // one extension block
  Checksum(b);

  std::uint8_t* x = e.data() + 128;
  x[0] = 0x02;  // CTA-861
  x[1] = 0x03;
  x[3] = 0x71;  // underscan, basic audio, YCbCr 4:4:4; one native DTD
  // Data blocks: video (VIC 16, 4, 31) and audio (LPCM 2 channels).
  // clang-format off
  const std::uint8_t blocks[] = {0x43, 0x90, 0x04, 0x1F,
                                 0x23, 0x09, 0x07, 0x07,
                                 0x65, 0x03, 0x0C, 0x00, static_cast<std::uint8_t>(0x10 + unit),
                                 0x00};
  // clang-format on
  std::memcpy(x + 4, blocks, sizeof blocks);
  x[2] = static_cast<std::uint8_t>(4 + sizeof blocks);
  std::memcpy(x + x[2], dtd, 18);
  Checksum(x);
  return e;
}

}  // namespace sim
