// The batch: a request hands its files here, with the job to do to each (see
// jobs/), which tells of each file as it is finished. It knows no format.
//
// A batch is a loop of group commits. It takes the files in input order a
// group at a time; judges every file of the group, then claims and writes the
// new copy of each one to be changed, all in parallel; flushes the new copies
// together; then, on the calling thread and strictly in input order, backs up,
// renames, and tells of each file; flushes each folder once; and lets the
// old files go. Notices come in input order; the first refused file operation
// ends the batch with every earlier file done and durable, and every later
// one untouched with nothing of it left behind; a stop request ends it
// between two files.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Limits.h"
#include "batch/BatchJob.h"
#include "system/InOutError.h"
#include "system/FileOps.h"

// Asked before each file is finished; true ends the batch there (a window
// being closed, output that can no longer be written). An interrupt (see
// Interrupt.h) does the same.
using StopRequest = std::function<bool()>;

// How a batch ended: how many files were handled to their end, and the file
// operation that ended it early, if one did.
struct TBatchResult {
  std::size_t FilesDone = 0;  // files handled to their end, notices included
  std::optional<EInOutError> Error;
  // New copies that could not be removed again after that (a file system
  // that refuses even that), each a failure of its own.
  std::vector<EInOutError> AlsoLeft;
  bool Stopped = false;  // a stop request (or an interrupt) ended the batch between two files
};

// Runs `job` over its files 0 to `count` - 1, in groups as `limits` bound
// them. The first EInOutError ends the batch and is returned; running out of
// memory is one.
TBatchResult RunBatch(std::size_t count, TBatchJob& job, FileOps& ops, const StopRequest& stopRequested,
                      const TLimits& limits);

// The most files a group may hold when the process may have `openFileLimit`
// files open: each file of a group holds two at most (itself and its new
// copy) while the group before it may still be letting its old files go,
// and the batch keeps a few for itself, all within half the limit.
std::size_t GroupFilesWithin(std::size_t openFileLimit);
