/*
 * Turns one compressed hunk into its frames. Decode picks a path by FourCC: the plain codecs write
 * the whole hunk straight into the caller's buffer, while the CD codecs unpack sectors and subcode
 * into two scratch buffers, which Interleave then weaves into 2,448-byte frames. The wrappers
 * around zlib, LZMA, libFLAC and Zstandard are built on first use and start afresh for each call,
 * so one object must not decode on two threads at once. Failure comes back as false with a text of
 * the problem; no hunk CRC is compared here.
 */
#include "disc/ChdCodecs.h"

#include <FLAC/stream_decoder.h>
#include <LzmaDec.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Limits.h"
#include "disc/CdSector.h"
#include "disc/ChdFormat.h"

namespace {

constexpr std::uint32_t kSectorBytes = std::uint32_t(kRawSectorSize);

}  // namespace

// Raw Deflate (no zlib header), as the CD codecs and the zlib codec store it.
class TChdDecoder::TCodecs::TInflate {
 public:
  // Negative window bits tell zlib to expect neither header nor checksum; 15 allows the full 32 KB
  // window.
  TInflate() { Ready = inflateInit2(&Stream, -15) == Z_OK; }
  ~TInflate() {
    if (Ready) inflateEnd(&Stream);
  }
  bool Decode(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t size) {
    if (!Ready || inflateReset(&Stream) != Z_OK) return false;
    Stream.next_in = const_cast<Bytef*>(in);
    Stream.avail_in = static_cast<uInt>(count);
    Stream.next_out = out;
    Stream.avail_out = static_cast<uInt>(size);
    const int result = inflate(&Stream, Z_FINISH);
    // A full output buffer is what counts. Z_OK and Z_BUF_ERROR can come back when the last byte
    // fits but the end of the stream was not reached, so they pass; a stream that ends early
    // leaves avail_out above zero and fails.
    return Stream.avail_out == 0 && (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR);
  }

 private:
  z_stream Stream{};
  bool Ready = false;
};

// Raw LZMA1 (lc 3, lp 0, pb 2; no header, no end mark), decoded straight
// into the caller's buffer: the stream never reaches further back than its
// own output, so that buffer is the whole dictionary.
class TChdDecoder::TCodecs::TLzma {
 public:
  explicit TLzma(std::uint32_t hunkBytes) {
    // Any dictionary as large as the hunk will do.
    std::uint32_t dictionary = 1u << 12;
    while (dictionary < hunkBytes) dictionary *= 2;
    // The first byte packs the three parameters as (pb * 5 + lp) * 9 + lc: (2 * 5 + 0) * 9 + 3 =
    // 93, or 0x5D. The dictionary size follows, little-endian; a hunk of 8 frames (19,584 bytes)
    // gives 32,768.
    const Byte properties[LZMA_PROPS_SIZE] = {0x5D, Byte(dictionary), Byte(dictionary >> 8), Byte(dictionary >> 16),
                                              Byte(dictionary >> 24)};
    LzmaDec_Construct(&State);
    // Allocates the probability tables only. The dictionary is lent by each Decode call, so the
    // destructor frees just the tables.
    Ready = LzmaDec_AllocateProbs(&State, properties, LZMA_PROPS_SIZE, &Alloc) == SZ_OK;
  }
  ~TLzma() {
    if (Ready) LzmaDec_FreeProbs(&State, &Alloc);
  }
  bool Decode(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t size) {
    if (!Ready) return false;
    State.dic = out;
    State.dicBufSize = size;
    LzmaDec_Init(&State);
    SizeT consumed = count;
    ELzmaStatus status{};
    const SRes result = LzmaDec_DecodeToDic(&State, size, in, &consumed, LZMA_FINISH_END, &status);
    // SZ_OK alone is not enough: the decoder also returns it when the input runs out early, and
    // then dicPos stops short of `size`.
    const bool whole = result == SZ_OK && State.dicPos == size;
    // The buffer belongs to the caller, so no pointer to it is kept between calls.
    State.dic = nullptr;
    return whole;
  }

 private:
  static void* Allocate(void*, std::size_t size) { return std::malloc(size); }
  static void Free(void*, void* address) { std::free(address); }
  ISzAlloc Alloc{Allocate, Free};
  CLzmaDec State{};
  bool Ready = false;
};

// libFLAC's stream decoder, fed a stream header of our own before each
// hunk's frames (the hunk holds none): 44,100 Hz, two channels of 16 bits.
class TChdDecoder::TCodecs::TFlac {
 public:
  explicit TFlac(std::uint32_t frames) {
    // The block size chdman's encoder is given: a hunk's samples, halved to
    // at most 2,352 (four frames).
    std::uint32_t block = frames * kSectorBytes / 4;
    while (block > 2352) block /= 2;
    std::uint8_t* h = Header;
    std::memcpy(h, "fLaC", 4);
    h[4] = 0x80;  // the last metadata block, STREAMINFO
    // STREAMINFO is 34 bytes long, which with the 4-byte marker and the 4-byte block header fills
    // the 42 of Header. The frame sizes at 12 to 17 and the MD5 from 26 on stay zero, which FLAC
    // reads as not known.
    chd::WriteBig(h + 5, 34, 3);
    chd::WriteBig(h + 8, block, 2);
    chd::WriteBig(h + 10, block, 2);
    // From the top bit down: 20 bits of sample rate, 3 of channels less one, 5 of bits per sample
    // less one, and 36 of total samples, left zero for unknown.
    const std::uint64_t format = std::uint64_t(44100) << 44 | std::uint64_t(1) << 41 | std::uint64_t(15) << 36;
    chd::WriteBig(h + 18, format, 8);
    Decoder = FLAC__stream_decoder_new();
    // Tell has to be given, though there is no seeking: libFLAC cannot work out the decode
    // position without it, and Decode needs that position to find where the frames end.
    Ready = Decoder && FLAC__stream_decoder_init_stream(Decoder, Read, nullptr, Tell, nullptr, Eof, Write, nullptr,
                                                        Error, this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
  }
  ~TFlac() {
    if (Decoder) FLAC__stream_decoder_delete(Decoder);
  }

  // Decodes `samples` stereo samples from `in` into `out` (big-endian, left
  // then right); `used`: the bytes of `in` their frames took.
  bool Decode(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t samples, std::size_t& used) {
    // The reset sends libFLAC back to looking for metadata, which is why At returns to 0 and the
    // header is fed again for every hunk.
    if (!Ready || !FLAC__stream_decoder_reset(Decoder)) return false;
    In = in;
    InBytes = count;
    At = 0;
    Out = out;
    Wanted = samples;
    Done = 0;
    Failed = false;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(Decoder)) return false;
    // Each pass decodes at most one frame, and Write advances Done. Stopping once Done reaches
    // Wanted keeps the decoder from parsing the bytes after the audio as further frames.
    while (Done < Wanted && !Failed) {
      if (!FLAC__stream_decoder_process_single(Decoder)) return false;
      const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(Decoder);
      if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED) break;
    }
    FLAC__uint64 position = 0;
    // libFLAC reads ahead, so At may already lie well past the last frame. The decode position
    // leaves out what is buffered but unused: a position of 9,042 means 9,000 bytes of `in` were
    // taken.
    if (Failed || Done != Wanted || !FLAC__stream_decoder_get_decode_position(Decoder, &position)) return false;
    if (position < sizeof Header || position - sizeof Header > count) return false;
    used = static_cast<std::size_t>(position - sizeof Header);
    return true;
  }

 private:
  static TFlac& Of(void* client) { return *static_cast<TFlac*>(client); }

  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* client) {
    TFlac& self = Of(client);
    const std::size_t total = sizeof self.Header + self.InBytes;
    if (self.At >= total) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    std::size_t given = 0;
    // One request may straddle the two parts: with At at 40, the first pass copies the last 2
    // header bytes and the next goes on from the start of `In`.
    while (given < *bytes && self.At < total) {
      const bool header = self.At < sizeof self.Header;
      const std::uint8_t* from = header ? self.Header + self.At : self.In + (self.At - sizeof self.Header);
      const std::size_t left = header ? sizeof self.Header - self.At : total - self.At;
      const std::size_t n = std::min(left, *bytes - given);
      std::memcpy(buffer + given, from, n);
      given += n;
      self.At += n;
    }
    *bytes = given;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    *offset = Of(client).At;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__bool Eof(const FLAC__StreamDecoder*, void* client) {
    return Of(client).At >= sizeof Of(client).Header + Of(client).InBytes;
  }
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* client) {
    TFlac& self = Of(client);
    const FLAC__FrameHeader& header = frame->header;
    // The block size is checked before anything is written, so Done never passes Wanted and the
    // subtraction cannot wrap.
    if (header.channels != 2 || header.bits_per_sample != 16 || header.blocksize > self.Wanted - self.Done) {
      self.Failed = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    std::uint8_t* out = self.Out + 4 * self.Done;
    for (unsigned i = 0; i < header.blocksize; ++i, out += 4) {
      chd::WriteBig(out, static_cast<std::uint16_t>(buffer[0][i]), 2);
      chd::WriteBig(out + 2, static_cast<std::uint16_t>(buffer[1][i]), 2);
    }
    self.Done += header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // A frame whose CRC does not match, or lost sync: libFLAC would go on
  // with silence in its place.
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    Of(client).Failed = true;
  }

  FLAC__StreamDecoder* Decoder = nullptr;
  bool Ready = false;
  std::uint8_t Header[42] = {};
  const std::uint8_t* In = nullptr;
  std::size_t InBytes = 0;
  std::size_t At = 0;  // of the header and `In`, as one stream
  std::uint8_t* Out = nullptr;
  std::size_t Wanted = 0;
  std::size_t Done = 0;
  bool Failed = false;
};

// One Zstandard frame; its window bounded by the hunk it makes, so that no
// frame can ask for more.
class TChdDecoder::TCodecs::TZstd {
 public:
  explicit TZstd(std::uint32_t hunkBytes) : Context(ZSTD_createDCtx()) {
    int windowLog = 10;  // zstd's least
    while (windowLog < 30 && (std::uint64_t(1) << windowLog) < hunkBytes) ++windowLog;
    if (Context) ZSTD_DCtx_setParameter(Context, ZSTD_d_windowLogMax, windowLog);
  }
  ~TZstd() { ZSTD_freeDCtx(Context); }
  bool Decode(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t size) {
    if (!Context) return false;
    const std::size_t result = ZSTD_decompressDCtx(Context, out, size, in, count);
    // A frame that decodes without error but makes fewer bytes than asked for is refused too.
    return !ZSTD_isError(result) && result == size;
  }

 private:
  ZSTD_DCtx* Context;
};

TChdDecoder::TCodecs::TCodecs(const TChd& chd)
    : Frames(chd.FramesPerHunk),
      HunkBytes(chd.HunkBytes),
      Sectors(std::size_t(chd.FramesPerHunk) * kSectorBytes),
      Subcode(std::size_t(chd.FramesPerHunk) * kChdSubcodeBytes) {}

// Defined here, where the nested codec classes are complete, as destroying them requires.
TChdDecoder::TCodecs::~TCodecs() = default;

// This list must match the cases of TCodecs::Decode: a codec accepted here but missing there would
// fail at its first hunk.
bool ReadsChdCodec(std::uint32_t fourCc) {
  switch (fourCc) {
    case chd::kZlib:
    case chd::kLzma:
    case chd::kZstd:
    case chd::kCdZlib:
    case chd::kCdLzma:
    case chd::kCdFlac:
    case chd::kCdZstd:
      return true;
    default:
      return false;
  }
}

// `size` may be less than a hunk, as when DecodeCd asks for sectors or subcode alone; LZMA and
// Zstandard are still set up for HunkBytes, which covers both.
bool TChdDecoder::TCodecs::Plain(std::uint32_t codec, const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                                 std::size_t size) {
  switch (codec) {
    case chd::kZlib:
      if (!Inflate) Inflate = std::make_unique<TInflate>();
      return Inflate->Decode(in, count, out, size);
    case chd::kLzma:
      if (!Lzma) Lzma = std::make_unique<TLzma>(HunkBytes);
      return Lzma->Decode(in, count, out, size);
    case chd::kZstd:
      if (!Zstd) Zstd = std::make_unique<TZstd>(HunkBytes);
      return Zstd->Decode(in, count, out, size);
    default:
      return false;
  }
}

bool TChdDecoder::TCodecs::Decode(std::uint32_t fourCc, const std::uint8_t* payload, std::size_t count,
                                  std::uint8_t* out, std::string& problem) {
  switch (fourCc) {
    case chd::kCdLzma:
      return DecodeCd(chd::kLzma, chd::kZlib, payload, count, out, problem);
    case chd::kCdZlib:
      return DecodeCd(chd::kZlib, chd::kZlib, payload, count, out, problem);
    case chd::kCdZstd:
      return DecodeCd(chd::kZstd, chd::kZstd, payload, count, out, problem);
    case chd::kCdFlac:
      return DecodeCdFlac(payload, count, out, problem);
    case chd::kZlib:
    case chd::kLzma:
    case chd::kZstd:
      if (Plain(fourCc, payload, count, out, HunkBytes)) return true;
      problem = "its " + chd::FourCcText(fourCc) + " data does not decode";
      return false;
    default:
      problem = "codec " + chd::FourCcText(fourCc) + " is not read";
      return false;
  }
}

// The payload holds a bitmap of one bit a frame, the length of the sector data, that data, then
// the subcode up to the end. With 8 frames the head is 1 + 2 bytes; if `count` is 9,000 and the
// length says 8,000, the subcode is the last 997.
bool TChdDecoder::TCodecs::DecodeCd(std::uint32_t base, std::uint32_t subcode, const std::uint8_t* payload,
                                    std::size_t count, std::uint8_t* out, std::string& problem) {
  const std::size_t eccBytes = (Frames + 7) / 8;
  // The length field widens with the hunk: 26 frames (63,648 bytes) still use 2 bytes, 27 (66,096)
  // use 3.
  const int lengthBytes = HunkBytes < 65536 ? 2 : 3;
  const std::size_t head = eccBytes + std::size_t(lengthBytes);
  // The length is read only when the payload is long enough to hold it. The test below checks
  // `count < head` first, so that `count - head` cannot wrap.
  const std::size_t baseBytes = count < head ? 0 : chd::ReadBig(payload + eccBytes, lengthBytes);
  if (count < head || baseBytes > count - head) {
    problem = "its sector data runs past its end";
    return false;
  }
  if (!Plain(base, payload + head, baseBytes, Sectors.data(), Sectors.size())) {
    problem = "its sector data does not decode";
    return false;
  }
  if (!Plain(subcode, payload + head + baseBytes, count - head - baseBytes, Subcode.data(), Subcode.size())) {
    problem = "its subcode does not decode";
    return false;
  }
  Interleave(payload, out);
  return true;
}

bool TChdDecoder::TCodecs::DecodeCdFlac(const std::uint8_t* payload, std::size_t count, std::uint8_t* out,
                                        std::string& problem) {
  if (!Flac) Flac = std::make_unique<TFlac>(Frames);
  std::size_t used = 0;
  // Unlike DecodeCd's payload, this one has no bitmap and no length: the FLAC frames start at its
  // first byte, and only decoding them tells, through `used`, where the subcode begins.
  if (!Flac->Decode(payload, count, Sectors.data(), Sectors.size() / 4, used)) {
    problem = "its FLAC frames do not decode";
    return false;
  }
  if (!Plain(chd::kZlib, payload + used, count - used, Subcode.data(), Subcode.size())) {
    problem = "its subcode does not decode";
    return false;
  }
  // No bitmap to pass: the sectors stay as FLAC gave them, with no sync or ECC put back.
  Interleave(nullptr, out);
  return true;
}

void TChdDecoder::TCodecs::Interleave(const std::uint8_t* ecc, std::uint8_t* out) const {
  for (std::uint32_t i = 0; i < Frames; ++i) {
    std::uint8_t* frame = out + std::size_t(i) * kChdFrameBytes;
    std::memcpy(frame, Sectors.data() + std::size_t(i) * kSectorBytes, kSectorBytes);
    std::memcpy(frame + kSectorBytes, Subcode.data() + std::size_t(i) * kChdSubcodeBytes, kChdSubcodeBytes);
    // Bits count from the lowest: frame 10 is bit 2 of byte 1. This must follow the copy of the
    // sector, which would otherwise overwrite what was restored.
    if (ecc && (ecc[i / 8] >> (i % 8)) & 1) RestoreSyncAndEcc(frame);
  }
}
