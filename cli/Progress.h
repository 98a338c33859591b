// The progress line a long batch shows on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

// What the command line knows of where its standard output and error go.
struct TConsole {
  bool ErrIsTerminal = false;
  bool OutIsTerminal = false;
  // Both go to the one terminal: a line on each would show a notice twice.
  bool OneTerminal = false;
  std::size_t Width = 80;                         // columns of that terminal
  std::chrono::milliseconds ProgressDelay{1000};  // how long a batch runs before it shows progress
};

// One line on standard error, "done/total  current file", redrawn in place at
// most ten times a second once the batch has run for the console's delay,
// and erased before any other text is written and at the end. It is fitted
// to the terminal's width by the columns its characters take, so it never
// wraps, and the name in it is shown as ShownOnTerminal shows names. Nothing
// at all when standard error is not a terminal.
class TProgressLine {
 public:
  TProgressLine(std::ostream& err, const TConsole& console, std::size_t total);
  ~TProgressLine() { Erase(); }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // The batch's files are known: `total` of them, from now on.
  void Reset(std::size_t total);
  // `done` files finished; `current` is the one under way.
  void Show(std::size_t done, const std::string& current);
  // Clears the line, if it is showing, so other text starts on a clean line.
  void Erase();

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& Err;
  const TConsole Console;
  std::size_t Total;
  Clock::time_point Start;
  Clock::time_point LastDrawn;
  std::size_t Shown = 0;  // columns of the line showing now; 0: none
};
