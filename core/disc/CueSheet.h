// Cue sheets: the files of a dump and the tracks in each. Pure logic over
// the sheet's text; what a sheet may contain is what real sheets contain:
// lines ending in CR, LF or CR LF, a UTF-8 byte-order mark, the commands of
// the format, one- or two-digit numbers where real tools write them. Anything
// else refuses the whole sheet, naming its line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Notices.h"
#include "disc/DiscImage.h"

// Sectors of an image file, by their number in the file.
struct TSectorRange {
  std::uint64_t First = 0;
  std::uint64_t Count = 0;  // 0: to the end of the file
};

// One FILE of a sheet, and what its tracks make of it.
struct TCueFile {
  std::string Name;  // as the sheet names it
  std::size_t Line = 0;
  enum class TFormat {
    Audio,   // audio tracks only: no container, never read
    Raw,     // raw sectors (MODE1/2352, MODE2/2352, MODE2/2336): Layout, DataTracks
    Cooked,  // MODE1/2048: plain 2,048-byte sectors
  } Format = TFormat::Audio;
  TSectorLayout Layout;
  // The sectors that hold data: each data track from its INDEX 01 to the
  // next track's first index. The rest (pregaps, audio) is never read for
  // images, nor written.
  std::vector<TSectorRange> DataTracks;
  // Where its records lie on the disc, in the disc's order, as emulators
  // that apply a PPF build the disc from the sheet: each piece the sectors
  // no file holds before it (a track's PREGAP, or the two seconds they give
  // a first track without one), then a run of the file's records (a track
  // from its first index to the next track's first index in the file, or to
  // the file's end). Records before the file's first index lie on no disc
  // sector.
  struct TPiece {
    std::uint64_t Gap = 0;
    std::uint64_t FirstRecord = 0;
    std::uint64_t Records = 0;  // with ToFileEnd: as many as the file holds
    bool ToFileEnd = false;
  };
  std::vector<TPiece> OnDisc;
  // Where disc sector 0 lies in the file, where it does: the first track's
  // INDEX 01, where that track is data (else the disc's first sector).
  std::optional<std::uint64_t> FirstTrackStart;
};

// Reads a sheet's text into its files; where it is no sheet this reads
// whole, what is wrong with it, and at which line.
TSheetProblem ParseCueSheet(const std::string& text, std::vector<TCueFile>& files);

// Where each file of a sheet lies on the disc, given each file's size in
// bytes (`sizes`, in the order of `files`): its records' disc sectors, from
// track 1's INDEX 01, past the records of the files before it and the
// sectors no file holds. A file's whole records alone are on the disc.
std::vector<TDiscPlace> PlaceOnDisc(const std::vector<TCueFile>& files, const std::vector<std::uint64_t>& sizes);

// Whether sector `sector` lies in one of the ranges.
bool InDataTrack(const std::vector<TSectorRange>& tracks, std::uint64_t sector);
