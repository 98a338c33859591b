// What the batch asks of each file, whatever is done to it (a rewrite, a
// scan, a restore, a dry run): the steps a file goes through, and what they
// leave for the next step.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "system/InOutError.h"

class TGroupCommit;
class TPendingFile;

// One file of a batch on its way through the steps.
struct TBatchFile {
  explicit TBatchFile(std::string path) : Path(std::move(path)) {}
  virtual ~TBatchFile() = default;  // gives back whatever it still holds

  const std::string Path;  // as the user gave it
  // Judged to be changed: it is prepared next.
  bool ToChange = false;
  // What preparing it writes, counted against the group's bound.
  std::uint64_t Bytes = 0;
  // A file operation the system refused, given in the file's turn; Busy when
  // what it needs is held (perhaps by an earlier file of the same batch).
  std::optional<EInOutError> Error;
  bool Busy = false;
  std::exception_ptr Unexpected;  // anything else

  // Its new copy, once written: flushed with the group's, and removed by the
  // batch when it lets the file go (which says where it cannot be).
  virtual TPendingFile* NewCopy() { return nullptr; }
};

// The steps, each throwing EInOutError for a refused file operation.
class TBatchJob {
 public:
  virtual ~TBatchJob() = default;
  // The job's file `index`, to go through the steps (again, where it was held).
  virtual std::unique_ptr<TBatchFile> NewFile(std::size_t index) = 0;
  // On any thread: looked at and judged; nothing claimed, nothing written.
  virtual void Judge(TBatchFile& file) = 0;
  // On any thread, for a file judged to be changed: claimed, its new copy
  // written (and started on its way to the disk).
  virtual void Prepare(TBatchFile& file) = 0;
  // In its turn, on the calling thread, once the group's new copies are on
  // the disk: its notice, or its change put in place, with the rename left
  // to `commit` to make durable.
  virtual void Finish(TBatchFile& file, TGroupCommit& commit) = 0;
};
