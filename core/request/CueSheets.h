// Scan mode's cue sheets: a sheet stands in the batch for the files it names,
// wherever it is met (named, or found by a folder walk): its data files, each
// read by the sheet's layout and data tracks, in the sheet's place; its audio
// files are no containers and are never read. A file a sheet of the batch
// names is taken only through the sheet, whether the sheet or the file comes
// first. A sheet is judged whole before any of its files is touched: one
// that cannot be read, or names a file that is not a regular file beside it,
// stands in its place with its notice, and none of its files is taken.
#pragma once

#include <string>
#include <vector>

#include "request/FolderWalk.h"
#include "system/FileOps.h"

// Puts each cue sheet of `list` in place of its data files, each with the
// sheet's word on it (a file two sheets name comes in each sheet's place,
// read by that sheet's tracks; a file one sheet names in several FILE lines
// comes once), or with why the sheet cannot be taken.
// No sheet is read that is larger than `sheetBytes`. With `wholeDiscs`, a
// sheet stays one entry, its data files in it (TJobFile::DiscFiles), each
// with its place on the disc.
void ExpandCueSheets(TFileList& list, FileOps& ops, std::uint64_t sheetBytes, bool wholeDiscs = false);
