// The codecs of a CHD's hunks, over Debian's libraries: zlib (Deflate), the
// LZMA SDK's decoder, libFLAC and libzstd. One TCodecs a decoder: each
// library's state is made once and used for every hunk it decodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/Chd.h"

// Whether hunks compressed by the codec `fourCc` are read.
bool ReadsChdCodec(std::uint32_t fourCc);

class TChdDecoder::TCodecs {
 public:
  explicit TCodecs(const TChd& chd);
  ~TCodecs();

  // Decodes a payload of `count` bytes compressed by `fourCc` into the
  // hunk's bytes at `out`; false, with `problem` saying what is wrong, where
  // it does not decode to exactly a hunk.
  bool Decode(std::uint32_t fourCc, const std::uint8_t* payload, std::size_t count, std::uint8_t* out,
              std::string& problem);

 private:
  class TInflate;
  class TLzma;
  class TFlac;
  class TZstd;
  // cdlz, cdzl and cdzs: the ECC bitmap, the sector data by `base`, the subcode by `subcode`.
  bool DecodeCd(std::uint32_t base, std::uint32_t subcode, const std::uint8_t* payload, std::size_t count,
                std::uint8_t* out, std::string& problem);
  bool DecodeCdFlac(const std::uint8_t* payload, std::size_t count, std::uint8_t* out, std::string& problem);
  bool Plain(std::uint32_t codec, const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t size);
  // Sectors and subcode into the hunk's frames; flagged frames get their sync and ECC again.
  void Interleave(const std::uint8_t* ecc, std::uint8_t* out) const;

  const std::uint32_t Frames;
  const std::uint32_t HunkBytes;
  std::unique_ptr<TInflate> Inflate;
  std::unique_ptr<TLzma> Lzma;
  std::unique_ptr<TFlac> Flac;
  std::unique_ptr<TZstd> Zstd;
  std::vector<std::uint8_t> Sectors;
  std::vector<std::uint8_t> Subcode;
};
