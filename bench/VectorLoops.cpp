// Times each width's loops on their own, from the cache: the identifier and
// sync searches over 256 KiB of pseudo-random bytes, and the sector codes of
// Mode 2 Form 1 sectors; prints the best of several rounds for each.
//
//   bench_vector
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "disc/CdSector.h"
#include "vector/VectorUnit.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best seconds of 7 rounds of `work`.
template <class Work>
double Best(Work work) {
  double best = 1e9;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

volatile std::size_t sink;

}  // namespace

int main() {
  std::mt19937 random(20270104);
  std::vector<std::uint8_t> data((1 << 18) + 64);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  const std::size_t size = data.size() - 64;
  constexpr int kSectors = 64;
  std::vector<std::uint8_t> sectors(kSectors * kRawSectorSize);
  for (int s = 0; s < kSectors; ++s) {
    std::uint8_t* sector = sectors.data() + s * kRawSectorSize;
    const std::uint8_t head[24] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                   0, 2,    0,    2,    1,    0,    8,    0,    1,    0,    8,    0};
    std::copy(head, head + 24, sector);
    for (std::size_t i = 24; i < kRawSectorSize; ++i) sector[i] = static_cast<std::uint8_t>(random());
    EncodeSector(sector, TSectorKind::Mode2Form1);
  }
  std::printf("%-9s %14s %14s %12s %12s %12s %12s\n", "width", "identifier", "sync", "EDC", "P, Q", "P, Q check",
              "verify");
  for (const TVectorWidth width : WidthsHere()) {
    const TVectorKernels& k = KernelsOf(width);
    const TScopedVectorWidth scoped(width);
    const int repeat = 200;
    // Every offset: the search runs to the end, as over a stretch with no image.
    const double identifier = Best([&] {
      for (int r = 0; r < repeat; ++r) {
        for (std::size_t p = k.FindIdentifier(data.data(), 0, size); p < size;
             p = k.FindIdentifier(data.data(), p + 1, size)) {
          sink = p;
        }
      }
    });
    const double sync = Best([&] {
      for (int r = 0; r < repeat; ++r) sink = k.FindSync(data.data(), 0, size);
    });
    const auto perSector = [&](auto each) {
      return Best([&] {
               for (int r = 0; r < repeat; ++r) {
                 for (int s = 0; s < kSectors; ++s) each(sectors.data() + s * kRawSectorSize);
               }
             }) /
             (repeat * kSectors) * 1e9;
    };
    const double edc = perSector([&](const std::uint8_t* sector) { sink = k.Edc(sector + 16, 2056); });
    std::vector<std::uint8_t> copy(sectors.begin(), sectors.begin() + kRawSectorSize);
    const double parity = perSector([&](const std::uint8_t* sector) {
      std::copy(sector, sector + 2076, copy.begin());
      k.ComputeParity(copy.data());
      sink = copy[2351];
    });
    const double check = perSector([&](const std::uint8_t* sector) { sink = k.ParityHolds(sector, true); });
    const double verify =
        perSector([&](const std::uint8_t* sector) { sink = SectorVerifies(sector, TSectorKind::Mode2Form1); });
    const double bytes = double(size) * repeat;
    std::printf("%-9s %9.1f GB/s %9.1f GB/s %9.0f ns %9.0f ns %9.0f ns %9.0f ns\n", NameOf(width),
                bytes / identifier / 1e9, bytes / sync / 1e9, edc, parity, check, verify);
  }
  return 0;
}
