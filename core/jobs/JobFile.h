// One file a request asks a job to do, as the request found it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "disc/CueSheet.h"
#include "disc/DiscImage.h"

struct TJobFile {
  std::string Path;  // as named, or as a folder walk found it
  // Scan mode: the cue sheet's word on it, where one names it (it is then
  // read by the sheet's layout and data tracks).
  const TCueFile* Sheet = nullptr;
  // Scan mode: a cue sheet that cannot be taken stands in its files' place:
  // why; none of its files is taken.
  TSheetProblem SheetProblem;
  // Found by a folder walk, not named: a container that holds no image is
  // only counted, no notice (most files of a game's folder hold none).
  bool Walked = false;
  // Scan mode: where its records lie on the disc its sheet makes, as an
  // emulator counts the disc (a PPF's offsets).
  std::optional<TDiscPlace> Place;
  // A disc named by its cue sheet and taken whole (its PPF is one patch for
  // the disc, named after the sheet): its data files in the disc's order.
  // Path is then the sheet's.
  std::vector<TJobFile> DiscFiles;
};
