// The files a request's names come to, with its folders walked when asked.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disc/CueSheet.h"
#include "jobs/JobFile.h"
#include "system/FileOps.h"
#include "system/InOutError.h"

// One file found, in the request's order.
struct TFoundFile {
  TJobFile File;
  std::size_t Named = 0;  // the name it came from: its place among the request's names
  // A name a walk met that Windows keeps for a device (CON.TIM, aux.tim):
  // not taken, it gets its notice (DeviceName) in its place.
  bool DeviceName = false;

  // The file at `path`, from the name `named`, as a walk or a sheet finds it.
  static TFoundFile Of(std::string path, std::size_t named, bool walked, const TCueFile* sheet = nullptr) {
    TFoundFile found;
    found.File.Path = std::move(path);
    found.File.Sheet = sheet;
    found.File.Walked = walked;
    found.Named = named;
    return found;
  }
};

struct TFileList {
  std::vector<TFoundFile> Found;
  // A folder that could not be read: the list ends before it, and the
  // request reports it once the files before it are done.
  std::optional<EInOutError> Error;
  // The cue sheets the files are read by (see request/CueSheets.h).
  std::vector<std::unique_ptr<TCueFile>> Sheets;
};

// Files named are taken as they are, whatever their name. With `recursive`,
// a folder named (or a link to one) is walked depth-first, names in byte
// order, taking every regular file whose name ends in ".tim" in any letter
// case; links inside it, to folders or files, are not followed, so a walk
// stays inside the tree and never loops. Without it a folder is taken as a
// file (and refused as one).
// With `everyFile` (scan mode), a walk takes every regular file but backups
// (*.BAK), temporary files (*.TMP) and patches (*.ppf, *.xdelta), in any
// letter case; a cue sheet among them then stands for the files it names
// (see request/CueSheets.h).
TFileList CollectFiles(const std::vector<std::string>& named, bool recursive, FileOps& ops = SystemFileOps(),
                       bool everyFile = false);
