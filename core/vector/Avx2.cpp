// The loops at AVX2's 32 bytes. Built for AVX2 (no other file is), and run
// only where it is chosen: so nothing here runs at start-up, and nothing
// here is shared with other files (the loops have internal linkage).
#include "vector/Widths.h"

#if QUORVEL_X86
#include <immintrin.h>

#include "vector/Loops.h"

namespace {

// Each byte times 1 / (1 + alpha), a nibble at a time: the products of its
// low nibble's 16 values, then of its high nibble's.
struct TNibbleProducts {
  std::uint8_t Low[32] = {};
  std::uint8_t High[32] = {};
  constexpr TNibbleProducts() {
    for (unsigned n = 0; n < 32; ++n) {
      Low[n] = code_tables::kField.Times(static_cast<std::uint8_t>(n % 16), code_tables::kOverOnePlusAlpha);
      High[n] = code_tables::kField.Times(static_cast<std::uint8_t>((n % 16) << 4), code_tables::kOverOnePlusAlpha);
    }
  }
};
alignas(32) constexpr TNibbleProducts kOver;

struct TAvx2 {
  using T = __m256i;
  static constexpr std::size_t kBytes = 32;
  static T Load(const std::uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
  static void Store(std::uint8_t* at, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
  static T Zero() { return _mm256_setzero_si256(); }
  static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
  static T And(T a, T b) { return _mm256_and_si256(a, b); }
  static T Or(T a, T b) { return _mm256_or_si256(a, b); }
  static T TimesAlpha(T v) {
    const T top = _mm256_cmpgt_epi8(_mm256_setzero_si256(), v);
    return _mm256_xor_si256(_mm256_add_epi8(v, v), _mm256_and_si256(top, _mm256_set1_epi8(0x1D)));
  }
  // Looked up by byte shuffles, a nibble at a time.
  static T OverOnePlusAlpha(T v) {
    const T nibble = _mm256_set1_epi8(0x0F);
    const T low = _mm256_shuffle_epi8(Load(kOver.Low), _mm256_and_si256(v, nibble));
    const T high = _mm256_shuffle_epi8(Load(kOver.High), _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    return _mm256_xor_si256(low, high);
  }
  static std::uint32_t ZeroBytes(T v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  }
  static std::uint32_t Equal32(const std::uint8_t* at, std::uint8_t byte) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(at), _mm256_set1_epi8(static_cast<char>(byte)))));
  }
  static bool AnyPair64(const std::uint8_t* at, std::uint8_t a, std::uint8_t b) {
    const T first = _mm256_set1_epi8(static_cast<char>(a));
    const T second = _mm256_set1_epi8(static_cast<char>(b));
    const T low = _mm256_and_si256(_mm256_cmpeq_epi8(Load(at), first), _mm256_cmpeq_epi8(Load(at + 1), second));
    const T high = _mm256_and_si256(_mm256_cmpeq_epi8(Load(at + 32), first), _mm256_cmpeq_epi8(Load(at + 33), second));
    const T any = _mm256_or_si256(low, high);
    return !_mm256_testz_si256(any, any);
  }
};

}  // namespace

namespace avx2 {

std::size_t FindIdentifier(const std::uint8_t* bytes, std::size_t from, std::size_t end) {
  return ::FindIdentifier<TAvx2>(bytes, from, end);
}

std::size_t FindSync(const std::uint8_t* bytes, std::size_t from, std::size_t end) {
  return ::FindSync<TAvx2>(bytes, from, end);
}

void ComputeParity(std::uint8_t* sector) {
  ::ComputeParity<TAvx2>(sector);
}

bool ParityHolds(const std::uint8_t* sector, bool headerAsZero) {
  return ::ParityHolds<TAvx2>(sector, headerAsZero);
}

}  // namespace avx2

#endif
