#include "Progress.h"

#include <ostream>

namespace {

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t Characters(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += !IsContinuationByte(c);
  return count;
}

}  // namespace

std::string FitColumns(const std::string& text, std::size_t columns) {
  if (Characters(text) <= columns) return text;
  if (columns <= 3) return std::string(columns, '.');
  // Keep the last columns - 3 characters: the file's own name is at the end.
  std::size_t keep = columns - 3;
  std::size_t start = text.size();
  while (start > 0 && keep > 0) {
    --start;
    if (!IsContinuationByte(text[start])) --keep;
  }
  return "..." + text.substr(start);
}

TProgressLine::TProgressLine(std::ostream& err, const TConsole& console, std::size_t total)
    : Err(err), Console(console), Total(total), Start(Clock::now()) {}

void TProgressLine::Show(std::size_t done, const std::string& current) {
  if (!Console.ErrIsTerminal) return;
  const Clock::time_point now = Clock::now();
  if (now - Start < Console.ProgressDelay) return;
  if (Shown > 0 && now - LastDrawn < std::chrono::milliseconds(100)) return;
  LastDrawn = now;
  // One column short of the width: a full line would wrap on some terminals.
  const std::size_t width = Console.Width > 1 ? Console.Width - 1 : 1;
  const std::string count = std::to_string(done) + "/" + std::to_string(Total) + "  ";
  std::string line = FitColumns(count + current, width);
  if (Characters(count) < width) line = count + FitColumns(current, width - Characters(count));
  const std::size_t columns = Characters(line);
  // Over whatever the last line showed, then blanks over its longer tail.
  Err << '\r' << line;
  if (columns < Shown) Err << std::string(Shown - columns, ' ') << '\r' << line;
  Err << std::flush;
  Shown = columns;
}

void TProgressLine::Erase() {
  if (Shown == 0) return;
  Err << '\r' << std::string(Shown, ' ') << '\r' << std::flush;
  Shown = 0;
}
