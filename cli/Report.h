// What --verbose and --json say about each file.
#pragma once

#include <string>

#include "request/Request.h"

// How the run's lines speak: of what a dry run would do, of patches.
struct TLineStyle {
  bool DryRun = false;
  bool Patch = false;
};

// One line of text, without its line end: the path, then the notice the file
// got or what the rule made of its palette, then the picture written of it
// (`preview`, when not empty).
std::string VerboseLine(const TFileReport& report, const TLineStyle& style, const std::string& preview = {});

// One JSON object on one line, without its line end. Keys: path, result,
// dry_run, the palette's counts when it was judged, error for a failed file
// operation, preview for the picture written of it; in scan mode an image's
// place and size, a container's images, and its patch. A path that is not
// valid UTF-8 comes out with each invalid byte as U+FFFD, and its exact bytes
// in "path_hex" (likewise "preview_hex", "patch_hex").
std::string JsonLine(const TFileReport& report, const TLineStyle& style, const std::string& preview = {});
