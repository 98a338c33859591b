#include "Progress.h"

#include <ostream>

#include "TerminalText.h"

TProgressLine::TProgressLine(std::ostream& err, const TConsole& console, std::size_t total)
    : Err(err), Console(console), Total(total), Start(Clock::now()) {}

void TProgressLine::Reset(std::size_t total) {
  Total = total;
  Start = Clock::now();
}

void TProgressLine::Show(std::size_t done, const std::string& current) {
  if (!Console.ErrIsTerminal) return;
  const Clock::time_point now = Clock::now();
  if (now - Start < Console.ProgressDelay) return;
  if (Shown > 0 && now - LastDrawn < std::chrono::milliseconds(100)) return;
  LastDrawn = now;
  // One column short of the width: a full line would wrap on some terminals.
  const std::size_t width = Console.Width > 1 ? Console.Width - 1 : 1;
  const std::string count = std::to_string(done) + "/" + std::to_string(Total) + "  ";
  const std::string name = ShownOnTerminal(current);
  std::string line = FitColumns(count + name, width);
  if (count.size() < width) line = count + FitColumns(name, width - count.size());
  const std::size_t columns = DisplayColumns(line);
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
