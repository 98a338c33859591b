#include "vector/VectorUnit.h"

#include <atomic>
#include <cstdlib>

#include "vector/Widths.h"

#if QUORVEL_X86
#include <cpuid.h>
#endif

namespace {

// What the processor has, and what its system saves of it on a switch of
// threads: AVX2's registers are of no use where the system does not keep
// them (XGETBV's bits 1 and 2: the SSE and AVX state).
struct TProcessor {
  bool Sse2 = false;
  bool Clmul = false;
  bool Avx2 = false;
};

TProcessor Examine() {
  TProcessor here;
#if QUORVEL_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return here;
  here.Sse2 = (d >> 26) & 1;
  here.Clmul = here.Sse2 && ((c >> 1) & 1);
  const bool osSavesAvx = ((c >> 27) & 1) && ((c >> 28) & 1) && [] {
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6) == 6;
  }();
  // AVX2's loops take the EDC by carry-less multiplication, as every
  // processor with AVX2 can.
  if (osSavesAvx && __get_cpuid_count(7, 0, &a, &b, &c, &d)) here.Avx2 = ((b >> 5) & 1) && here.Clmul;
#endif
  return here;
}

const TProcessor& Processor() {
  static const TProcessor here = Examine();
  return here;
}

const TVectorKernels kPortable = {portable::FindIdentifier, portable::FindSync, portable::Edc, portable::ComputeParity,
                                  portable::ParityHolds};
#if QUORVEL_X86
const TVectorKernels kSse2 = {sse2::FindIdentifier, sse2::FindSync, portable::Edc, sse2::ComputeParity,
                              sse2::ParityHolds};
// Where the processor has carry-less multiplication, SSE2 has it too.
const TVectorKernels kSse2Clmul = {sse2::FindIdentifier, sse2::FindSync, clmul::Edc, sse2::ComputeParity,
                                   sse2::ParityHolds};
const TVectorKernels kAvx2 = {avx2::FindIdentifier, avx2::FindSync, clmul::Edc, avx2::ComputeParity, avx2::ParityHolds};
#endif

const TVectorChoice& Chosen() {
  static const TVectorChoice choice = ChooseVectorWidth(std::getenv("QUORVEL_VECTOR"), WidthsHere());
  return choice;
}

// The width in use and its loops, looked up once a change.
struct TInUse {
  std::atomic<TVectorWidth> Width;
  std::atomic<const TVectorKernels*> Kernels;
  explicit TInUse(TVectorWidth width) : Width(width), Kernels(&KernelsOf(width)) {}
  void Set(TVectorWidth width) {
    Width.store(width);
    Kernels.store(&KernelsOf(width));
  }
};

TInUse& InUse() {
  static TInUse inUse(Chosen().Width);
  return inUse;
}

}  // namespace

const char* NameOf(TVectorWidth width) {
  switch (width) {
    case TVectorWidth::Portable:
      break;
    case TVectorWidth::Sse2:
      return "sse2";
    case TVectorWidth::Avx2:
      return "avx2";
  }
  return "portable";
}

const std::vector<TVectorWidth>& WidthsHere() {
  static const std::vector<TVectorWidth> here = [] {
    std::vector<TVectorWidth> widths = {TVectorWidth::Portable};
    if (Processor().Sse2) widths.push_back(TVectorWidth::Sse2);
    if (Processor().Avx2) widths.push_back(TVectorWidth::Avx2);
    return widths;
  }();
  return here;
}

TVectorWidth VectorWidth() {
  return InUse().Width.load(std::memory_order_relaxed);
}

const std::string& VectorRefusal() {
  return Chosen().Refusal;
}

TVectorChoice ChooseVectorWidth(const char* asked, const std::vector<TVectorWidth>& here) {
  TVectorChoice choice;
  choice.Width = here.back();
  if (!asked || !*asked) return choice;
  for (const TVectorWidth width : {TVectorWidth::Portable, TVectorWidth::Sse2, TVectorWidth::Avx2}) {
    if (std::string(asked) != NameOf(width)) continue;
    std::string widths;
    for (const TVectorWidth have : here) {
      if (have == width) {
        choice.Width = width;
        return choice;
      }
      widths += std::string(widths.empty() ? "" : ", ") + NameOf(have);
    }
    choice.Refusal = std::string("QUORVEL_VECTOR=") + asked + ": this processor (or its system) has no " +
                     NameOf(width) + "; it has " + widths;
    return choice;
  }
  choice.Refusal = std::string("QUORVEL_VECTOR=") + asked + ": not a width (portable, sse2 or avx2)";
  return choice;
}

const TVectorKernels& KernelsOf(TVectorWidth width) {
#if QUORVEL_X86
  if (width == TVectorWidth::Avx2 && Processor().Avx2) return kAvx2;
  if (width == TVectorWidth::Sse2 && Processor().Sse2) return Processor().Clmul ? kSse2Clmul : kSse2;
#endif
  (void)width;
  return kPortable;
}

const TVectorKernels& Kernels() {
  return *InUse().Kernels.load(std::memory_order_relaxed);
}

TScopedVectorWidth::TScopedVectorWidth(TVectorWidth width) : Before(VectorWidth()) {
  InUse().Set(width);
}

TScopedVectorWidth::~TScopedVectorWidth() {
  InUse().Set(Before);
}
