// The loops at SSE2's 16 bytes. Built for SSE2 (the 32-bit build's other
// files are not), and run only where it is chosen.
#include "vector/Widths.h"

#if QUORVEL_X86
#include <emmintrin.h>

#include "vector/Loops.h"

namespace {

struct TSse2 {
  using T = __m128i;
  static constexpr std::size_t kBytes = 16;
  static T Load(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
  static void Store(std::uint8_t* at, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
  static T Zero() { return _mm_setzero_si128(); }
  static T Xor(T a, T b) { return _mm_xor_si128(a, b); }
  static T And(T a, T b) { return _mm_and_si128(a, b); }
  static T Or(T a, T b) { return _mm_or_si128(a, b); }
  // Shifted up, and x^8 folded back in as 0x1D where the top bit was set.
  static T TimesAlpha(T v) {
    const T top = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
    return _mm_xor_si128(_mm_add_epi8(v, v), _mm_and_si128(top, _mm_set1_epi8(0x1D)));
  }
  // No byte shuffle here: the sum of v times each power of alpha that the
  // constant holds.
  static T OverOnePlusAlpha(T v) {
    T sum = _mm_setzero_si128();
    for (int bit = 0; bit < 8; ++bit, v = TimesAlpha(v)) {
      if ((code_tables::kOverOnePlusAlpha >> bit) & 1) sum = _mm_xor_si128(sum, v);
    }
    return sum;
  }
  static std::uint32_t ZeroBytes(T v) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
  }
  static std::uint32_t Equal32(const std::uint8_t* at, std::uint8_t byte) {
    const T b = _mm_set1_epi8(static_cast<char>(byte));
    const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(at), b)));
    const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(at + 16), b)));
    return low | high << 16;
  }
  static bool AnyPair64(const std::uint8_t* at, std::uint8_t a, std::uint8_t b) {
    const T first = _mm_set1_epi8(static_cast<char>(a));
    const T second = _mm_set1_epi8(static_cast<char>(b));
    T any = _mm_setzero_si128();
    for (std::size_t i = 0; i < 64; i += 16) {
      any = _mm_or_si128(any,
                         _mm_and_si128(_mm_cmpeq_epi8(Load(at + i), first), _mm_cmpeq_epi8(Load(at + i + 1), second)));
    }
    return _mm_movemask_epi8(any) != 0;
  }
};

}  // namespace

namespace sse2 {

std::size_t FindIdentifier(const std::uint8_t* bytes, std::size_t from, std::size_t end) {
  return ::FindIdentifier<TSse2>(bytes, from, end);
}

std::size_t FindSync(const std::uint8_t* bytes, std::size_t from, std::size_t end) {
  return ::FindSync<TSse2>(bytes, from, end);
}

void ComputeParity(std::uint8_t* sector) {
  ::ComputeParity<TSse2>(sector);
}

bool ParityHolds(const std::uint8_t* sector, bool headerAsZero) {
  return ::ParityHolds<TSse2>(sector, headerAsZero);
}

}  // namespace sse2

#endif
