#include "TimPalette.h"

namespace {

std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteU16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value & 0xFF);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr std::uint16_t kTimIdentifier = 0x0010;
constexpr std::uint32_t kHasClutFlag = 0x8;
constexpr std::uint16_t kSemiTransparencyBit = 0x8000;
constexpr std::uint16_t kColourMask = 0x7FFF;

}  // namespace

TTimHeader ExamineTimHeader(ByteReader& source) {
  std::uint8_t header[kTimHeaderSize];
  TTimHeader result;
  // A file that ends inside the header is no TIM file, whatever its first bytes.
  if (source.Read(header, 8) != 8 || ReadU16(header) != kTimIdentifier) {
    return result;
  }
  const std::uint32_t flags = ReadU32(header + 4);
  if (source.Read(header + 8, kTimHeaderSize - 8) != kTimHeaderSize - 8) {
    return result;
  }
  if ((flags & kHasClutFlag) == 0) {
    result.Verdict = TTimHeaderVerdict::NoClut;
    return result;
  }
  // Only the low 16 bits take part, and the subtraction wraps within them:
  // block lengths 0..11 become huge and are refused below.
  const std::uint32_t blockLength = ReadU32(header + 8);
  result.Length = static_cast<ClutLength>((blockLength - 12u) & 0xFFFFu);
  result.Verdict = result.Length > kMaxClutLength ? TTimHeaderVerdict::ClutTooLong : TTimHeaderVerdict::ClutOk;
  return result;
}

std::uint16_t RewriteClutEntry(std::uint16_t entry, const TRewriteOptions& options) {
  if ((entry & kColourMask) == 0) {
    return options.BlackTransparent ? 0x0000 : kSemiTransparencyBit;
  }
  return options.SemiTransparent ? static_cast<std::uint16_t>(entry | kSemiTransparencyBit)
                                 : static_cast<std::uint16_t>(entry & kColourMask);
}

void RewriteClut(std::uint8_t* palette, std::size_t length, const TRewriteOptions& options) {
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    WriteU16(palette + i, RewriteClutEntry(ReadU16(palette + i), options));
  }
}
