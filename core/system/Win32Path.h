// How a path reaches the Windows file functions: made absolute first, then
// given the \\?\ prefix where it is too long for the plain form.
#pragma once
#ifdef _WIN32

#include <string>

struct TSystemPath {
  std::wstring Path;
  bool Device = false;  // a DOS device name (COM1, AUX, NUL...), not a file on a disk
};

// `given` is the path as the user gave it, `full` what GetFullPathNameW made
// of it. \\?\ and \\.\ paths are left as given; UNC paths become \\?\UNC\.
TSystemPath SystemPathFrom(const std::wstring& given, const std::wstring& full);

// The same with the system's GetFullPathNameW.
TSystemPath SystemPath(const std::string& utf8);

#endif
