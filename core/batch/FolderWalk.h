// The files a command line names, with its folders walked when asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system/FileOps.h"
#include "system/InOutError.h"

struct TFileList {
  std::vector<std::string> Paths;
  // Names a walk met that Windows keeps for devices (CON.TIM, aux.tim): not
  // taken, each to get its notice (DeviceName) in its place, before the file
  // of index Before.
  struct TSkipped {
    std::size_t Before;
    std::string Path;
  };
  std::vector<TSkipped> Skipped;
  // A folder that could not be read: the list ends before it, and a batch
  // over the list reports this once the files before it are done.
  std::optional<EInOutError> Error;
};

// Files named are taken as they are, whatever their name. With `recursive`,
// a folder named (or a link to one) is walked depth-first, names in byte
// order, taking every regular file whose name ends in ".tim" in any letter
// case; links inside it, to folders or files, are not followed, so a walk
// stays inside the tree and never loops. Without it a folder is taken as a
// file (and refused as one).
// With `everyFile` (scan mode), a walk takes every regular file but backups
// (*.BAK) and temporary files (*.TMP), in any letter case; a cue sheet among
// them then stands for the files it names (see jobs/CueSheets.h).
TFileList CollectFiles(const std::vector<std::string>& named, bool recursive, FileOps& ops = SystemFileOps(),
                       bool everyFile = false);
