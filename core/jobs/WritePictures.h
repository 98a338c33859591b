// Pictures of a request's files, as a job of their own: each file (in scan
// mode each image in a container) drawn as the run leaves it, the picture
// written into one folder under a name of its own that nothing had before:
// never over a file, a link or a folder already there, one of the request's
// own files included.
#pragma once

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "jobs/Outcome.h"
#include "system/FileOps.h"
#include "tim/TimPalette.h"

class TPictures {
 public:
  // The files are read through `reading` (in a dry run, as the run would
  // leave them), the pictures written through `writing`.
  TPictures(const std::string& folder, const TPaletteOptions& options, FileOps& reading, FileOps& writing,
            std::uint64_t maxPixels);

  // Makes the folder, with the folders above it, where it is missing. The
  // system's error, or NotRegularFile where it is there and no folder.
  static std::error_code Prepare(const std::string& folder, FileOps& ops);

  // The files of the run: no picture takes one of their names, not even one
  // that is missing until the run restores it. Compared in one letter case,
  // whatever the folder's file system does.
  void AvoidNamesOf(const std::vector<std::string>& paths);

  // The picture of the file `report` tells of, as the run leaves it: the
  // path written, or nothing (and `failure` says why, where there was to be
  // one).
  std::string Write(const TFileReport& report, std::string& failure);

 private:
  // The folder a path names, its links followed.
  TFileId IdOfFolder(const std::string& path) const;

  const std::string Folder;
  const TPaletteOptions Options;
  const std::uint64_t MaxPixels;  // the most a picture may hold
  FileOps& Reading;
  FileOps& Writing;
  const TFileId FolderId;
  std::unordered_set<std::string> Used;  // the names handed out, in one letter case
  std::set<std::pair<TFileId, std::string>> Inputs;
};

// NAME.png for the file at `path`, NAME being its file name cut at the last
// '.' (as for NAME.BAK; a name without '.' is kept whole). When a name the
// run already handed out matches in any letter case (the pictures' folder may
// ignore case, as Windows does), NAME-2.png, NAME-3.png and so on. A NAME
// that Windows takes for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, before
// any '.') gets a leading '_'. `suffix` follows NAME (an image's "@0x1F0" in
// scan mode). The name returned is added to `used`.
std::string PickPreviewName(const std::string& path, std::unordered_set<std::string>& used,
                            const std::string& suffix = {});

// Scan mode: what follows NAME for an image, said as its verbose line says
// where it lies: "@ARCH.BIN@0xBB9" in a disc's file, "@0x1F0" in the container.
std::string PreviewSuffix(const TImageReport& image);
