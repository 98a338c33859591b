#include "tim/TimScan.h"

#include <algorithm>
#include <cstring>

#include "vector/VectorUnit.h"

namespace {

constexpr std::size_t kHeadSize = kTimHeaderSize;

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
  // The identifier's four bytes are looked for at once, by the vector unit.
  const TVectorKernels& kernels = Kernels();
  while (p < count) {
    p = kernels.FindIdentifier(bytes, p, count);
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
