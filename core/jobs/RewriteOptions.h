// What the user chose for a run: the palette rule's choices (tim/), and the
// batch's own, read from the window's third check box or the command line.
#pragma once

#include "tim/TimPalette.h"

struct TRewriteOptions : TPaletteOptions {
  bool MakeBackup = false;  // keep the former content as NAME.BAK
  bool DryRun = false;      // judge and check every file, write nothing
};
