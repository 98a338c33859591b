#include "tim/TimScan.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kHeadSize = kTimHeaderSize;

// The first offset from `p` on, below `count`, whose four bytes read as an
// image's identifier (10 00 00 00), or `count` where none does. Ordinary
// data holds a 0x10 every 256 bytes or so, and the three zeros after it far
// more rarely: looking for all four at once spares a stop at each 0x10.
// Reads up to three bytes past the offset it looks at.
std::size_t NextIdentifier(const std::uint8_t* bytes, std::size_t p, std::size_t count) {
#if defined(__SSE2__)
  const __m128i ten = _mm_set1_epi8(0x10);
  const __m128i zero = _mm_setzero_si128();
  for (; p + 16 <= count; p += 16) {
    const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)); };
    const __m128i after = _mm_or_si128(_mm_or_si128(load(p + 1), load(p + 2)), load(p + 3));
    const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(load(p), ten), _mm_cmpeq_epi8(after, zero));
    if (const int mask = _mm_movemask_epi8(hit))
      return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (p < count) {
    const void* next = std::memchr(bytes + p, 0x10, count - p);
    if (!next) return count;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - bytes);
    if (bytes[p + 1] == 0 && bytes[p + 2] == 0 && bytes[p + 3] == 0) return p;
    ++p;
  }
  return count;
}

}  // namespace

void TImageScanner::Feed(const std::uint8_t* data, std::size_t size, std::uint64_t at) {
  constexpr std::size_t kTail = kHeadSize - 1;  // the most bytes whose offsets can wait
  if (!Carry.empty()) {
    // The offsets in the bytes kept from before, with the first bytes of
    // these put after them: each one whose 20 bytes are now all here.
    const std::size_t kept = Carry.size();
    Carry.insert(Carry.end(), data, data + std::min(size, kTail));
    if (Carry.size() >= kHeadSize) ScanBytes(Carry.data(), std::min(kept, Carry.size() - kTail), at - kept);
    if (size < kTail) {
      // A piece this small: its bytes wait with the last of those before.
      Carry.erase(Carry.begin(), Carry.end() - static_cast<std::ptrdiff_t>(std::min(Carry.size(), kTail)));
      return;
    }
  }
  if (size >= kHeadSize) ScanBytes(data, size - kTail, at);
  // The last bytes, whose offsets need the next piece's.
  Carry.assign(data + size - std::min(size, kTail), data + size);
}

// Looks at the first `count` offsets of `bytes` (logical offset `at`), whose
// 20 bytes are all there.
void TImageScanner::ScanBytes(const std::uint8_t* bytes, std::size_t count, std::uint64_t at) {
  std::size_t p = 0;
  if (ResumeAt > at) p = static_cast<std::size_t>(std::min<std::uint64_t>(ResumeAt - at, count));
  while (p < count) {
    p = NextIdentifier(bytes, p, count);
    if (p == count) break;
    TTimImage image;
    image.Start = at + p;
    std::uint8_t pixelHead[tim::kBlockHeaderSize];
    if (CouldStartImage(bytes + p, image) && Run.ReadAt(image.PixelBlockStart(), pixelHead, sizeof pixelHead) &&
        PixelBlockFits(pixelHead, image) && Run.Take(image)) {
      ResumeAt = image.Start + image.Size;
      if (ResumeAt - at >= count) return;
      p = static_cast<std::size_t>(ResumeAt - at);
      continue;
    }
    ++p;
  }
}
