// Each width's loops, as VectorUnit.cpp puts them together (the meaning of
// each is in VectorUnit.h). The files of a wide unit are built for it, and
// nothing of theirs runs until that unit is chosen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace portable {
std::size_t FindIdentifier(const std::uint8_t* bytes, std::size_t from, std::size_t end);
std::size_t FindSync(const std::uint8_t* bytes, std::size_t from, std::size_t end);
std::uint32_t Edc(const std::uint8_t* data, std::size_t size);
void ComputeParity(std::uint8_t* sector);
bool ParityHolds(const std::uint8_t* sector, bool headerAsZero);
}  // namespace portable

// QUORVEL_PORTABLE_ONLY: a build of the portable loops alone (a tool built
// for the build machine, without the wide files' flags).
#if (defined(__i386__) || defined(__x86_64__)) && !defined(QUORVEL_PORTABLE_ONLY)
#define QUORVEL_X86 1

namespace sse2 {
std::size_t FindIdentifier(const std::uint8_t* bytes, std::size_t from, std::size_t end);
std::size_t FindSync(const std::uint8_t* bytes, std::size_t from, std::size_t end);
void ComputeParity(std::uint8_t* sector);
bool ParityHolds(const std::uint8_t* sector, bool headerAsZero);
}  // namespace sse2

namespace avx2 {
std::size_t FindIdentifier(const std::uint8_t* bytes, std::size_t from, std::size_t end);
std::size_t FindSync(const std::uint8_t* bytes, std::size_t from, std::size_t end);
void ComputeParity(std::uint8_t* sector);
bool ParityHolds(const std::uint8_t* sector, bool headerAsZero);
}  // namespace avx2

// The EDC by carry-less multiplication (PCLMULQDQ), for both widths where
// the processor has it.
namespace clmul {
std::uint32_t Edc(const std::uint8_t* data, std::size_t size);
}  // namespace clmul

#endif
