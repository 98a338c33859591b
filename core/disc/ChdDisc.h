// A CHD's disc as scan mode reads it: the raw image and the cue sheet
// `chdman extractcd` would write of it, read straight from the CHD, never
// from a file of them. The image is read in parts, each a run of tracks
// whose frames it holds in one size and one way (a MODE1/2048 track and the
// audio after it make two: one FILE of a sheet holds one size), and each
// part is a container of its own, with its sheet's word and its place on
// the disc. Only the hunks that hold a frame of a data track are decoded;
// the part's other frames read as zeros, which the reading never looks at.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Background.h"
#include "disc/Chd.h"
#include "disc/CueSheet.h"
#include "disc/DiscImage.h"

struct TChdPart {
  std::uint64_t ImageOffset = 0;  // where its first byte lies in the raw image
  std::uint64_t ImageFrame = 0;   // and its first frame, counted in the image
  std::uint64_t Bytes = 0;
  // Its tracks as a sheet's FILE of them alone has them: raw records
  // (2,352 or 2,336 bytes) read by their data tracks, or 2,048-byte sectors.
  TCueFile Sheet;
  // Where its records lie on the disc, as the image's sheet places them.
  TDiscPlace Place;
  // The bytes of its data tracks' frames, in order: all that is decoded.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Data;
};

// The parts of the CHD's image that hold data, in the disc's order; audio,
// and Form 2 alone (2,324 bytes a frame), hold none that is ever written.
// False, with `problem`, where its tracks cannot be placed on a disc.
bool ChdParts(const TChd& chd, std::vector<TChdPart>& parts, std::string& problem);

// Reads the parts of one CHD for their readers, decoding each reading's
// hunks half on the calling thread and half on a thread of its own.
class TChdDisc : public std::enable_shared_from_this<TChdDisc> {
 public:
  // `chd`: opened, its source allowing reads from two threads at once.
  // Without `twoThreads`, all is decoded on the calling thread.
  TChdDisc(TChd chd, std::vector<TChdPart> parts, bool twoThreads);

  const TChd& Chd() const { return Image; }
  const std::vector<TChdPart>& Parts() const { return PartList; }

  // Part `part`'s bytes, from any thread, one reading at a time: a frame of
  // a data track as the raw image holds it, any other as zeros. Throws
  // EChdRefused where a hunk it needs cannot be given out.
  TContainerSource Source(std::size_t part);

  // The hunks decoded so far.
  std::uint64_t HunksDecoded();

 private:
  struct TPiece {
    std::uint64_t ImageOffset;
    std::uint8_t* Out;
    std::size_t Count;
  };
  std::size_t Read(std::size_t part, std::uint64_t offset, std::uint8_t* out, std::size_t count);
  // Where the hunk that holds byte `offset` of the image begins, within its track.
  std::uint64_t HunkStart(std::uint64_t offset) const;
  void Decode(TChdDecoder& decoder, const std::vector<TPiece>& pieces);

  const TChd Image;
  const std::vector<TChdPart> PartList;
  std::mutex Mutex;  // one reading at a time
  std::unique_ptr<TChdDecoder> Decoders[2];
  // The decoder whose last hunk is where the reading before ended: the next
  // reading, which begins there, begins with it.
  int Tail = 0;
  std::unique_ptr<TBackground> Helper;  // the last: its thread ends before the decoders go
};
