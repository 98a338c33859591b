// The loops a scan spends its time in (the search for an image's
// identifier, the search for a sector's sync pattern, the sector codes),
// each written once for each width of vector unit: the portable one, SSE2's
// 16 bytes and AVX2's 32. The widest the processor and its system run is
// chosen once; QUORVEL_VECTOR (portable, sse2 or avx2) chooses another, to
// compare them. A width the processor lacks is refused, never run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TVectorWidth { Portable, Sse2, Avx2 };

// One width's loops. Each gives what the portable one gives, on any bytes.
struct TVectorKernels {
  // The first offset from `from` on, below `end`, whose four bytes are an
  // image's identifier (10 00 00 00), or `end` where none is. Reads the
  // bytes from `from` to end + 2.
  std::size_t (*FindIdentifier)(const std::uint8_t* bytes, std::size_t from, std::size_t end);
  // The same for a raw sector's sync pattern (00, ten times FF, 00): reads
  // the bytes from `from` to end + 10.
  std::size_t (*FindSync)(const std::uint8_t* bytes, std::size_t from, std::size_t end);
  // The EDC of `size` bytes.
  std::uint32_t (*Edc)(const std::uint8_t* data, std::size_t size);
  // A sector's ECC P and Q (bytes 2,076 to 2,351) from its bytes 12 to
  // 2,075, in place.
  void (*ComputeParity)(std::uint8_t* sector);
  // Whether a sector's ECC P and Q are what its bytes give; where
  // `headerAsZero`, bytes 12 to 15 count as zero (Mode 2).
  bool (*ParityHolds)(const std::uint8_t* sector, bool headerAsZero);
};

// "portable", "sse2", "avx2".
const char* NameOf(TVectorWidth width);

// The widths this processor and its system run, narrowest first.
const std::vector<TVectorWidth>& WidthsHere();

// The width in use: QUORVEL_VECTOR's where it names one of WidthsHere(),
// else the widest of them. The variable is read once.
TVectorWidth VectorWidth();

// Why QUORVEL_VECTOR was not taken (a width unknown, or one this processor
// lacks); empty where it was, or is not set. A front end refuses to run
// with it: the variable is there to compare the widths, and a run that
// took another would compare nothing.
const std::string& VectorRefusal();

// What QUORVEL_VECTOR's value `asked` (null where it is not set) chooses
// among the widths `here`: the width, and where it cannot be taken, why.
struct TVectorChoice {
  TVectorWidth Width = TVectorWidth::Portable;
  std::string Refusal;
};
TVectorChoice ChooseVectorWidth(const char* asked, const std::vector<TVectorWidth>& here);

// The loops of the width in use, and those of one of WidthsHere().
const TVectorKernels& Kernels();
const TVectorKernels& KernelsOf(TVectorWidth width);

// For tests: `width` (one of WidthsHere()) in use until it goes.
class TScopedVectorWidth {
 public:
  explicit TScopedVectorWidth(TVectorWidth width);
  ~TScopedVectorWidth();
  TScopedVectorWidth(const TScopedVectorWidth&) = delete;
  TScopedVectorWidth& operator=(const TScopedVectorWidth&) = delete;

 private:
  TVectorWidth Before;
};
