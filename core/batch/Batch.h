// The batch: every front end hands its files here, through a job (see
// jobs/), with one set of options read once for the whole batch, and shows
// what comes back.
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
#include <string>
#include <vector>

#include "batch/BatchJob.h"
#include "batch/Reports.h"
#include "system/FileOps.h"

// Asked before each file is finished; true ends the batch there (a window
// being closed, output that can no longer be written). An interrupt (see
// Interrupt.h) does the same.
using StopRequest = std::function<bool()>;

// Runs `job` over the files, in groups as Limits() bounds them. The first
// EInOutError ends the batch and is returned; running out of memory is one.
TBatchResult RunBatch(const std::vector<std::string>& paths, TBatchJob& job, FileOps& ops,
                      const StopRequest& stopRequested, const ReportSink& report);

// The most files a group may hold when the process may have `openFileLimit`
// files open: each file of a group holds two at most (itself and its new
// copy) while the group before it may still be letting its old files go,
// and the batch keeps a few for itself, all within half the limit.
std::size_t GroupFilesWithin(std::size_t openFileLimit);
