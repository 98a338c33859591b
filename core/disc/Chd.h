// CD images compressed as CHD ("MAME Compressed Hunks of Data", versions 3 to
// 5): the disc's tracks, and its frames read back exactly as the raw image
// they were made from, without a byte of it written anywhere. Pure logic over
// the CHD's bytes, read through a source as the rest of disc/ reads them.
//
// A CHD holds the disc as frames of 2,448 bytes (the 2,352-byte sector, then
// 96 of subcode), in hunks of a few frames compressed each on its own, so
// that any hunk can be decoded alone, on any thread. Each hunk is checked by
// its CRC before a frame of it is given out.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/ContainerReader.h"

constexpr std::uint32_t kChdFrameBytes = 2448;
constexpr std::uint32_t kChdSubcodeBytes = 96;

// Why a CHD is not read, or a hunk of it not given out. Each has its text in
// ChdProblemText.
enum class TChdProblem {
  None,
  NotChd,     // no CHD signature
  Version,    // a version not read (1, 2, or one not known)
  Parent,     // a CHD that holds only what differs from its parent
  Truncated,  // the file ends before what the CHD says it holds
  Header,     // a header whose fields do not add up
  TooLarge,   // larger than the bounds of TLimits
  Map,        // a hunk map that does not add up
  Metadata,   // track metadata that cannot be read, or does not fit the hunks
  NotCd,      // no CD track metadata
  Codec,      // hunks compressed by a codec this build does not read
  Damaged,    // a hunk that does not decode, or whose CRC does not match
};

const char* ChdProblemText(TChdProblem problem);

struct TChdRefusal {
  TChdProblem Problem = TChdProblem::None;
  std::string Detail;  // what it names: the version, the codec, the hunk and what is wrong with it

  explicit operator bool() const { return Problem != TChdProblem::None; }
  // The problem's text, and its detail after a colon.
  std::string Text() const;
};

// Thrown by what reads a CHD's image for others (a container's source)
// where a hunk it needs cannot be given out: the reading ends, and the CHD
// gets its notice.
class EChdRefused : public std::runtime_error {
 public:
  explicit EChdRefused(const TChdRefusal& refusal) : std::runtime_error(refusal.Text()), Refusal(refusal) {}
  TChdRefusal Refusal;
};

// A track's type, as chdman names them.
enum class TChdTrackType {
  Mode1,         // MODE1/2048: user data only
  Mode1Raw,      // MODE1/2352
  Mode2,         // MODE2/2336: no sync, no header
  Mode2Form1,    // MODE2/2048
  Mode2Form2,    // MODE2/2324
  Mode2FormMix,  // MODE2/2336 of mixed forms
  Mode2Raw,      // MODE2/2352
  Audio,         // 588 stereo samples of 16 bits a frame
};

struct TChdTrack {
  unsigned Number = 0;  // 1 to 99
  TChdTrackType Type = TChdTrackType::Mode1Raw;
  std::uint32_t SectorBytes = 0;  // of each frame the image holds: 2,048, 2,324, 2,336 or 2,352
  bool Subcode = false;           // the CHD holds its subcode
  std::uint32_t Frames = 0;       // the frames the CHD holds of it, a stored pregap among them
  std::uint32_t Pregap = 0;       // INDEX 00 to INDEX 01, in frames
  bool PregapStored = false;      // its frames are the track's first Frames; else silence no file holds
  std::uint32_t Postgap = 0;      // never stored
  std::uint32_t PadFrames = 0;    // zero frames after it in the CHD, to a whole 4 frames
  std::uint64_t ChdFrame = 0;     // its first frame in the CHD's numbering
  std::uint64_t ImageFrame = 0;   // its first frame counted in the raw image (as the cue sheet counts)
  std::uint64_t ImageOffset = 0;  // where its first byte lies in the raw image

  bool Data() const { return Type != TChdTrackType::Audio; }
  std::uint32_t StoredPregap() const { return PregapStored ? Pregap : 0; }
  // The frame of INDEX 01: in the CHD's numbering, and counted in the image.
  std::uint64_t ChdIndex1() const { return ChdFrame + StoredPregap(); }
  std::uint64_t ImageIndex1() const { return ImageFrame + StoredPregap(); }
  std::uint64_t ImageBytes() const { return std::uint64_t(Frames) * SectorBytes; }
};

// The mode a cue sheet names a track's type by ("MODE1/2048", "AUDIO", ...).
const char* CueModeOf(TChdTrackType type);

// Where a hunk's bytes come from. A hunk the same as one before it gets that
// one's entry.
struct TChdHunk {
  enum class TKind : std::uint8_t {
    Codec,   // `Length` bytes at `Offset`, compressed by codec `Codec`
    Stored,  // hunk bytes at `Offset`, as they are
    Zeros,   // not stored: all zero
    Mini,    // `Offset`'s eight bytes, big-endian, over and over (versions 3 and 4)
  } Kind = TKind::Zeros;
  std::uint8_t Codec = 0;  // a slot of TChd::Codecs
  bool HasCrc = false;
  bool Crc32 = false;  // versions 3 and 4 check a CRC-32, version 5 a CRC-16
  std::uint32_t Length = 0;
  std::uint64_t Offset = 0;
  std::uint32_t Crc = 0;
};

// What OpenChd reads of a CHD: its header, its map and its tracks. Not
// changed once open: decoders on several threads share one.
struct TChd {
  TContainerSource Source;  // called from every thread that decodes: it must allow that
  std::uint64_t FileBytes = 0;
  std::uint32_t Version = 0;
  std::uint32_t HunkBytes = 0;
  std::uint32_t FramesPerHunk = 0;
  std::uint64_t LogicalBytes = 0;
  // The codec of each slot a hunk names (its FourCC, 0 for none).
  std::uint32_t Codecs[4] = {};
  std::vector<TChdHunk> Hunks;
  std::vector<TChdTrack> Tracks;
  // Of the raw image: the bytes `chdman extractcd` writes to its .bin, every
  // track's frames one after the other, without the padding frames.
  std::uint64_t ImageBytes = 0;

  // The hunk that holds CHD frame `frame`.
  std::uint64_t HunkOf(std::uint64_t frame) const { return frame / FramesPerHunk; }
  // The track whose frames in the image hold byte `offset` of it; Tracks.size() past the end.
  std::size_t TrackAt(std::uint64_t offset) const;
  // The cue sheet `chdman extractcd` writes beside the raw image, for a .bin
  // named `binName`: one FILE, each track's mode, pregap, indexes and
  // postgap, the indexes counted in the image's frames. With `wholeFrames`,
  // every data track's mode is one of 2,352 bytes a frame: the same sheet
  // where it places frames on the disc, which their size does not change,
  // read as one FILE even where the tracks' sizes differ.
  std::string CueSheet(const std::string& binName, bool wholeFrames = false) const;
};

// Reads the CHD's header, map and track metadata (never a hunk): false, with
// `refusal` saying why, where it is not a CD CHD this reads whole. `size`:
// the file's. Bounds from `limits` keep what a hostile file can make it
// allocate; a CHD with a parent, or whose hunks need a codec not built in,
// is refused here.
bool OpenChd(TContainerSource source, std::uint64_t size, TChd& chd, TChdRefusal& refusal,
             const TLimits& limits = TLimits());

// Decodes hunks of one CHD: one decoder a thread (it keeps each codec's state
// and the hunk decoded last), any number of them over one TChd, which must
// outlive them.
class TChdDecoder {
 public:
  explicit TChdDecoder(const TChd& chd);
  ~TChdDecoder();
  TChdDecoder(const TChdDecoder&) = delete;
  TChdDecoder& operator=(const TChdDecoder&) = delete;

  // Hunk `hunk`'s chd.HunkBytes bytes into `out`: its frames as stored (a
  // sector and its subcode each, audio samples big-endian), checked by its
  // CRC. False, with Refusal set, where it cannot be given out whole and
  // right; `out` then holds nothing to use.
  bool DecodeHunk(std::uint64_t hunk, std::uint8_t* out);

  // CHD frame `frame` (2,448 bytes), from the hunk decoded last where it
  // holds it; nullptr, with Refusal set, where its hunk cannot be read.
  const std::uint8_t* Frame(std::uint64_t frame);

  // Bytes of the raw image (see TChd::ImageBytes): up to `count` at
  // `offset`, fewer only where the image ends; audio little-endian, as in a
  // .bin. Decodes only the hunks those bytes lie in. False, with Refusal
  // set, where one of them cannot be read.
  bool ReadImage(std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& read);

  TChdRefusal Refusal;
  // How many hunks were decoded (not counting those handed again from the last).
  std::uint64_t HunksDecoded = 0;

 private:
  class TCodecs;
  bool Fail(TChdProblem problem, std::string detail);
  bool DecodeInto(std::uint64_t hunk, std::uint8_t* out);

  const TChd& Chd;
  std::unique_ptr<TCodecs> Codecs;
  std::vector<std::uint8_t> Payload;
  std::vector<std::uint8_t> Last;  // the hunk decoded last, to hand frames from
  std::uint64_t LastHunk = ~std::uint64_t(0);
};
