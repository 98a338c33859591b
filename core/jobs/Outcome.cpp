#include "jobs/Outcome.h"

#include <cstdio>

std::string HexOffset(std::uint64_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(offset));
  return text;
}

std::string TFileReport::NoticeText() const {
  if (!Image) return Notice.Text();
  return (Image->File.empty() ? std::string() : Image->File + " ") + "@ " + HexOffset(Image->Offset) + ": " +
         Notice.Text();
}
