// Interrupts: Ctrl+C, SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C,
// Ctrl+Break and closing the console). While no batch runs, one ends the
// program at once, as it would without this. During a batch it only asks the
// batch to stop: the batch ends between two files by its usual way, removing
// every temporary file it made, and the program then ends by the signal. A
// second interrupt during that clean-up ends the program at once, leaving at
// most the temporary files of the files under way.
#pragma once

#include "system/Process.h"

// While one exists, a batch is under way and interrupts ask it to stop.
class TInterruptibleBatch {
 public:
  TInterruptibleBatch();
  ~TInterruptibleBatch();
  TInterruptibleBatch(const TInterruptibleBatch&) = delete;
  TInterruptibleBatch& operator=(const TInterruptibleBatch&) = delete;
};

// Whether an interrupt has asked the batch to stop.
bool InterruptRequested();
