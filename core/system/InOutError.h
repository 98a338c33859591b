// A file operation that the operating system refused.
#pragma once

#include <string>
#include <system_error>

class EInOutError : public std::system_error {
 public:
  EInOutError(std::error_code code, std::string path);
  // Met on another name than the file's own (its NAME.TMP, its folder):
  // that name leads the description.
  EInOutError(std::error_code code, std::string path, const std::string& failedName);
  // A new file of the program's own, `leftName`, that could not be removed
  // again: its description says it is left.
  static EInOutError LeftBehind(std::error_code code, std::string path, const std::string& leftName);
  // Tells of a second failure after this one.
  void Also(const EInOutError& other) { Description += std::string("; ") + other.what(); }

  // The system's description of the error, e.g. "No such file or directory",
  // after the name that failed where that is not the file's own.
  const char* what() const noexcept override { return Description.c_str(); }
  // The file the error belongs to, as the user named it (or a folder walk
  // found it).
  const std::string& Path() const noexcept { return PathName; }

 private:
  std::string Description;
  std::string PathName;
};
