/*
 * Turns error codes, the system's or the program's own, into exceptions whose text is built once,
 * at construction. A TFileError becomes a std::error_code through the category here, and the
 * constructors and LeftBehind then put a name before the text where needed.
 */
#include "system/InOutError.h"

#include "system/FileOps.h"

namespace {

class FileErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "quorvel"; }
  std::string message(int value) const override {
    switch (static_cast<TFileError>(value)) {
      case TFileError::NotRegularFile:
        return "Not a regular file";
      case TFileError::ChangedDuringCopy:
        return "The file changed length while it was being copied";
      case TFileError::NameTaken:
        return "Another file took its name while it was being rewritten";
      case TFileError::NotFormerVersion:
        return "Not this file's former version";
      case TFileError::MadeThisRun:
        return "A backup this run has made already";
      case TFileError::IsTheFileItself:
        return "The file's own name";
      case TFileError::TooLarge:
        return "Larger than a file of its kind can be";
      case TFileError::FolderNotWalked:
        return "Is a directory (use -r to walk folders)";
    }
    return "Unknown error " + std::to_string(value);
  }
};

}  // namespace

std::error_code MakeErrorCode(TFileError error) {
  // Error codes keep a pointer to their category and compare it by address, so every call must
  // share this one static object.
  static const FileErrorCategory category;
  return {static_cast<int>(error), category};
}

EInOutError::EInOutError(std::error_code code, std::string path)
    : std::system_error(code),
      Description(code.category() == std::system_category() ? DescribeSystemError(code.value()) : code.message()),
      PathName(std::move(path)) {}

EInOutError::EInOutError(std::error_code code, std::string path, const std::string& failedName)
    : EInOutError(code, std::move(path)) {
  // Reads PathName because `path` has been moved from by now. With path A and failedName A.TMP,
  // the text becomes "A.TMP: " plus the description; equal names add nothing.
  if (failedName != PathName) Description = failedName + ": " + Description;
}

EInOutError EInOutError::LeftBehind(std::error_code code, std::string path, const std::string& leftName) {
  EInOutError error(code, std::move(path));
  error.Description = leftName + " could not be removed: " + error.Description;
  return error;
}
