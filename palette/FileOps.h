// The one seam between the core and the operating system's file functions.
// Paths are UTF-8; the Windows implementation converts them at this seam.
// Every operation reports the system's own error code and throws nothing, so
// a test can wrap the real implementation and make any single call fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

// A POSIX descriptor or a Windows HANDLE.
using FileHandle = std::intptr_t;

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Opens an existing regular file for reading. While it is open, others may
  // read it but not write, rename or delete it (where the system can say so).
  virtual std::error_code OpenRead(const std::string& path, FileHandle& file) = 0;
  // Creates or empties `path` for reading and writing; others may only read it
  // while it is open. Refuses, before emptying anything, a path that denotes
  // the open file `source`. Where the system has permission bits, the new
  // file takes those of `source`.
  virtual std::error_code Create(const std::string& path, FileHandle source, FileHandle& file) = 0;
  // Reads up to `count` bytes; `done` falls short of `count` only at the end.
  virtual std::error_code Read(FileHandle file, void* buffer, std::size_t count, std::size_t& done) = 0;
  // Writes all `count` bytes or fails.
  virtual std::error_code Write(FileHandle file, const void* buffer, std::size_t count) = 0;
  // Pushes written data through to the disk.
  virtual std::error_code Flush(FileHandle file) = 0;
  virtual std::error_code Close(FileHandle file) = 0;
  // A folder of that name counts as absent.
  virtual bool RegularFileExists(const std::string& path) = 0;
  virtual std::error_code Delete(const std::string& path) = 0;
  // Never replaces: fails when `to` exists.
  virtual std::error_code Rename(const std::string& from, const std::string& to) = 0;
};

// The operating system's implementation.
FileOps& SystemFileOps();

// The system's description of one of its error codes (the errno text on
// POSIX, FormatMessage on Windows), in UTF-8, without a trailing period.
std::string DescribeSystemError(int code);

// The error code of the call that just failed (errno or GetLastError()).
std::error_code LastSystemError();
