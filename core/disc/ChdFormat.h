// What the CHD reader's parts share of the format: its big-endian numbers,
// the FourCCs of its codecs and metadata, and its CRCs. For the reader and
// the tests that write CHDs of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace chd {

inline std::uint64_t ReadBig(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}
inline std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(ReadBig(p, 2));
}
inline std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(ReadBig(p, 4));
}
inline std::uint64_t Read64(const std::uint8_t* p) {
  return ReadBig(p, 8);
}
inline void WriteBig(std::uint8_t* p, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

constexpr std::uint32_t FourCc(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
         std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}
// "cdlz", or the number where it is no four letters.
std::string FourCcText(std::uint32_t fourCc);

constexpr std::uint32_t kZlib = FourCc("zlib");
constexpr std::uint32_t kLzma = FourCc("lzma");
constexpr std::uint32_t kZstd = FourCc("zstd");
constexpr std::uint32_t kCdZlib = FourCc("cdzl");
constexpr std::uint32_t kCdLzma = FourCc("cdlz");
constexpr std::uint32_t kCdFlac = FourCc("cdfl");
constexpr std::uint32_t kCdZstd = FourCc("cdzs");

constexpr std::uint32_t kTrackText = FourCc("CHTR");
constexpr std::uint32_t kTrackText2 = FourCc("CHT2");
constexpr std::uint32_t kTrackBinary = FourCc("CHCD");
constexpr std::uint32_t kGdTrack = FourCc("CHGD");
constexpr std::uint32_t kGdTrackOld = FourCc("CHGT");

constexpr std::size_t kHeaderBytesV3 = 120;
constexpr std::size_t kHeaderBytesV4 = 108;
constexpr std::size_t kHeaderBytesV5 = 124;

// CRC-16/CCITT-FALSE (0x1021, from 0xFFFF, not reflected): version 5's map
// and hunks; `crc` carries on from the bytes before.
std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0xFFFF);
// The zlib CRC-32: versions 3 and 4's hunks.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count);

}  // namespace chd
