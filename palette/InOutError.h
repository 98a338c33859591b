// A file operation that the operating system refused.
#pragma once

#include <string>
#include <system_error>

class EInOutError : public std::system_error {
 public:
  EInOutError(std::error_code code, std::string path);

  // The system's description of the error, e.g. "No such file or directory".
  const char* what() const noexcept override { return Description.c_str(); }
  const std::string& Path() const noexcept { return PathName; }

 private:
  std::string Description;
  std::string PathName;
};
