// One file a request asks a job to do, as the request found it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/CueSheet.h"
#include "disc/DiscImage.h"

// The data files of one cue sheet that names several, scanned in place: how
// many there are, how many have been told, and the images they held.
struct TSheetImages {
  std::size_t Files = 0;
  std::size_t Told = 0;
  std::uint64_t Images = 0;
};

struct TJobFile {
  std::string Path;  // as named, or as a folder walk found it
  // Scan mode: the cue sheet's word on it, where one names it (it is then
  // read by the sheet's layout and data tracks).
  const TCueFile* Sheet = nullptr;
  // Scan mode: a cue sheet that cannot be taken stands in its files' place:
  // why (none where it is no such sheet); none of its files is taken. Held
  // apart, as few files of a batch have one and a batch holds every file.
  std::shared_ptr<const TSheetProblem> SheetProblem;
  // Found by a folder walk, not named: a container that holds no image is
  // only counted, no notice (most files of a game's folder hold none).
  bool Walked = false;
  // Scan mode in place, a file of a sheet that names several data files:
  // one of them that holds no image gets no notice of its own (a disc's
  // other tracks hold its images); the last of them gets "no TIM image
  // found" where none held any, as the disc's patch would.
  std::shared_ptr<TSheetImages> SheetImages;
  // Scan mode: where its records lie on the disc its sheet makes, as an
  // emulator counts the disc (a PPF's offsets).
  std::optional<TDiscPlace> Place;
  // A disc named by its cue sheet and taken whole (its PPF is one patch for
  // the disc, named after the sheet): its data files in the disc's order.
  // Path is then the sheet's.
  std::vector<TJobFile> DiscFiles;
};

// Tells `job`'s sheet that the file is told, with `images` images: true
// where it is the last of the sheet's files and none of them held any, so
// that it gets the sheet's "no TIM image found". False for a file of no such
// sheet.
inline bool LastOfSheetWithoutImages(const TJobFile& job, std::uint64_t images) {
  if (!job.SheetImages) return false;
  TSheetImages& sheet = *job.SheetImages;
  ++sheet.Told;
  sheet.Images += images;
  return sheet.Told == sheet.Files && sheet.Images == 0;
}
