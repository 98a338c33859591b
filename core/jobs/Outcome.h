// What a job tells of each file: how it ended, with its notice and its
// palette's counts or, in scan mode, each image's and the container's, as one
// event. Told in input order, on the batch's calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Notices.h"
#include "system/InOutError.h"
#include "tim/TimPalette.h"

// How one file ended.
enum class TFileOutcome {
  Rewritten,     // replaced (in a dry run: would be)
  Unchanged,     // replaced, but the rule changed no byte (in a dry run: would be)
  Notice,        // refused or not replaced: `Notice` says why
  Restored,      // its backup was put back
  NotRewritten,  // scan mode: an image that would change, in a container refused (`Notice` says why)
  Error,         // a file operation the system refused; the batch ends with it
};
// Scan mode: one TIM image inside a container.
struct TImageReport {
  std::string File;                     // the file of a disc image's file system that holds it, where known
  std::uint64_t Offset = 0;             // in File where known, else in the container file
  std::optional<std::uint64_t> Sector;  // raw disc images: the sector it begins in
  std::uint64_t ContainerOffset = 0;    // where its first byte lies in the container file
  int Bpp = 4;
  std::uint32_t Width = 0;  // in pixels
  std::uint32_t Height = 0;
  std::uint64_t PaletteEntries = 0;
  // Where its bytes lie in the container file, in order: offset and length.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Pieces;
  // Its bytes, where no piece of the file holds them as they are (a CHD's
  // image, at Pieces of its raw image): for its picture.
  std::vector<std::uint8_t> Bytes;
};

// Scan mode: what a container held.
struct TContainerReport {
  std::uint64_t Images = 0;     // found
  std::uint64_t Rewritten = 0;  // changed (in a dry run: would be)
  // Its patch, where one was written (in a dry run: would be), and its size.
  std::string Patch;
  std::uint64_t PatchBytes = 0;
  // A PPF that changes the bytes its block check would hold goes without
  // it: an applier that checks them before undoing could not undo it.
  bool BlockCheckLeftOut = false;
  // A PPF whose offsets are the disc's, counted in 2,352-byte sectors from
  // track 1's INDEX 01 as emulators apply it, where they are not the file's
  // (a pregap kept, 2,448-byte records, a second file of a sheet).
  bool DiscAddressed = false;
};

struct TFileReport {
  std::string Path;
  TFileOutcome Outcome = TFileOutcome::Unchanged;
  TNotice Notice;                        // for Notice, and for NotRewritten the container's
  std::optional<TPaletteCounts> Counts;  // whenever the palette was judged
  // For Error, the failure; for Notice, why, where the system says more
  // than the notice (a backup that could not be made, and what is in its way).
  std::optional<EInOutError> Error;
  std::optional<TImageReport> Image;          // scan mode: the report is of this image in the container at Path
  std::optional<TContainerReport> Container;  // scan mode: the report is of the container as a whole

  // What the request adds on the way to the front end: which of its names
  // the file came from (its place among them), and the picture written of it
  // (or why there is none, where one was to be).
  std::size_t Named = 0;
  std::string Picture;
  TNotice PictureNotice;

  // The notice as the user reads it after the file's name: for an image,
  // after where it lies ("DATA/ARCH.BIN @ 0x1F0: CLUT is too long!").
  std::string NoticeText() const;
};
using ReportSink = std::function<void(const TFileReport& report)>;

// An offset as the user reads it: 0x1F0.
std::string HexOffset(std::uint64_t offset);
