#include "RewriteTimFile.h"

#include <cstdint>

namespace {

constexpr std::size_t kChunkSize = 1024;

#ifdef _WIN32
constexpr const char* kPathSeparators = "\\/:";
#else
constexpr const char* kPathSeparators = "/";
#endif

// Index of the '.' that starts the file name's extension, or npos.
std::size_t ExtensionDot(const std::string& path) {
  const std::size_t separator = path.find_last_of(kPathSeparators);
  const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || dot < nameStart ? std::string::npos : dot;
}

std::string WithExtension(const std::string& path, const char* extension) {
  return path.substr(0, ExtensionDot(path)) + extension;
}

bool IsAsciiCaseInsensitiveEqual(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// A file whose backup name would be its own name (NAME.BAK in any case):
// deleting "the older backup" would delete the file itself.
bool IsOwnBackup(const std::string& path) {
  const std::size_t dot = ExtensionDot(path);
  return dot != std::string::npos && IsAsciiCaseInsensitiveEqual(path.substr(dot), ".bak");
}

// An open file of one call. Every operation is checked as it returns; a
// refusal becomes EInOutError naming the file. Closed at the latest when the
// call unwinds.
class OpenFile : public ByteReader {
 public:
  OpenFile(FileOps& ops, std::string path) : Ops(ops), PathName(std::move(path)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() override { CloseQuietly(); }

  void OpenForReading() {
    Check(Ops.OpenRead(PathName, Handle));
    IsOpen = true;
  }
  void CreateBeside(const OpenFile& source) {
    Check(Ops.Create(PathName, source.Handle, Handle));
    IsOpen = true;
  }
  std::size_t Read(void* buffer, std::size_t count) override {
    std::size_t done = 0;
    Check(Ops.Read(Handle, buffer, count, done));
    return done;
  }
  void Write(const void* buffer, std::size_t count) { Check(Ops.Write(Handle, buffer, count)); }
  void Flush() { Check(Ops.Flush(Handle)); }
  void Close() {
    IsOpen = false;  // a failed close is not retried
    Check(Ops.Close(Handle));
  }

 protected:
  // On the way out of a failed call: the first error is the one reported.
  void CloseQuietly() {
    if (IsOpen) {
      IsOpen = false;
      Ops.Close(Handle);
    }
  }

  FileOps& Ops;
  const std::string PathName;

 private:
  void Check(std::error_code error) const {
    if (error) throw EInOutError(error, PathName);
  }

  FileHandle Handle = -1;
  bool IsOpen = false;
};

// The new copy under its temporary name. If the call fails before the copy is
// complete and closed, the partial file is removed: it holds nothing of value.
class TempFile : public OpenFile {
 public:
  using OpenFile::OpenFile;
  ~TempFile() override {
    if (Created && !Complete) {
      CloseQuietly();
      Ops.Delete(PathName);
    }
  }
  void CreateBeside(const OpenFile& source) {
    OpenFile::CreateBeside(source);
    Created = true;
  }
  void CloseComplete() {
    Close();
    Complete = true;
  }

 private:
  bool Created = false;
  bool Complete = false;
};

}  // namespace

std::string TempPathOf(const std::string& path) {
  return WithExtension(path, ".TMP");
}

std::string BackupPathOf(const std::string& path) {
  return WithExtension(path, ".BAK");
}

void RewriteTimFile(const std::string& path, const TRewriteOptions& options, const NoticeSink& notices, FileOps& ops) {
  std::uint8_t palette[kMaxClutLength];
  ClutLength clutLength = 0;

  // First pass: judge the header and rewrite the palette in memory.
  {
    OpenFile source(ops, path);
    source.OpenForReading();
    const TTimHeader header = ExamineTimHeader(source);
    std::string_view refusal;
    switch (header.Verdict) {
      case TTimHeaderVerdict::NotTim:
        refusal = notice::NotTim;
        break;
      case TTimHeaderVerdict::NoClut:
        refusal = notice::NoClut;
        break;
      case TTimHeaderVerdict::ClutTooLong:
        refusal = notice::ClutTooLong;
        break;
      case TTimHeaderVerdict::ClutOk:
        clutLength = header.Length;
        // A file that ends inside its palette claims more palette than it has.
        if (source.Read(palette, clutLength) != clutLength) refusal = notice::ClutTooLong;
        break;
    }
    source.Close();
    if (!refusal.empty()) {
      notices(path, refusal);
      return;
    }
    RewriteClut(palette, clutLength, options);
  }

  const std::string tempPath = TempPathOf(path);
  const std::string backupPath = BackupPathOf(path);
  if (IsOwnBackup(path)) {
    notices(path, notice::CannotMakeBak);
    return;
  }

  // Second pass: a complete new copy under the temporary name. Nothing is
  // renamed or deleted until it is whole, so a failure here leaves the source
  // as it was.
  {
    OpenFile source(ops, path);
    source.OpenForReading();
    TempFile temp(ops, tempPath);
    temp.CreateBeside(source);
    std::uint8_t chunk[kChunkSize];
    temp.Write(chunk, source.Read(chunk, kTimHeaderSize));
    temp.Write(palette, clutLength);
    source.Read(chunk, clutLength);  // step over the old palette
    std::size_t got;
    do {
      got = source.Read(chunk, kChunkSize);
      if (got > 0) temp.Write(chunk, got);
    } while (got == kChunkSize);
    // Flushed before the renames: after a crash the source name must hold the
    // old file or the whole new one, never an empty one.
    temp.Flush();
    source.Close();
    temp.CloseComplete();
  }

  // Replacement: old file aside, new copy into its name.
  if (ops.RegularFileExists(backupPath)) ops.Delete(backupPath);
  const bool backedUp = !ops.Rename(path, backupPath);
  if (!backedUp) notices(path, notice::CannotMakeBak);
  const bool replaced = !ops.Rename(tempPath, path);
  if (!replaced) notices(path, notice::CannotMakeTim);
  // When the old file went aside but the new one could not take its name, the
  // backup is the only copy of the former content: it stays.
  const bool backupIsOnlyCopy = backedUp && !replaced;
  if (!options.MakeBackup && !backupIsOnlyCopy) ops.Delete(backupPath);
}

TBatchResult RewriteTimFiles(const std::vector<std::string>& paths, const TRewriteOptions& options,
                             const NoticeSink& notices, FileOps& ops, const StopRequest& stopRequested) {
  TBatchResult result;
  for (const std::string& path : paths) {
    if (stopRequested && stopRequested()) {
      result.Stopped = true;
      break;
    }
    try {
      RewriteTimFile(path, options, notices, ops);
    } catch (const EInOutError& error) {
      result.Error = error;
      break;
    }
    ++result.FilesDone;
  }
  return result;
}
