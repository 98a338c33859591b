// What a program of ours does with its process before and after its work:
// the standard streams kept open, interrupts heard, the limits the system
// sets on open files and address space read. Called by the programs' mains;
// the batch reads the limits.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// And at the edge of a Windows program, its text: UTF-16 there, UTF-8 inside.
#include "system/WideText.h"
#endif

// Makes sure the standard input, output and error are open, on the null
// device where one is not: otherwise the first file the program opens would
// take its number, and text meant for the stream would go into that file.
// Called first thing in main. False where the null device cannot be opened.
bool KeepStandardStreamsOpen();

// Raises the number of files the process may have open at once as far as the
// system allows (on POSIX the soft limit to the hard one), and says how many
// that is. Windows has no such limit of its own, and the batch keeps to the
// same bound there.
std::size_t RaiseOpenFileLimit();

// The address space the process may take (RLIMIT_AS), or 0 where none is set
// (as on Windows). Each thread takes a stack of it, and on glibc a heap of
// its own besides: a batch under a tight limit works on one thread.
std::uint64_t AddressSpaceLimit();

// Interrupts (see system/Interrupt.h) stop a batch between two files rather
// than end the program at once. Installed once by a program's main.
void InstallInterruptStop();

// Ends the program as an interrupt would have, once the batch it stopped has
// cleaned up; returns at once when no interrupt came.
void EndIfInterrupted();
