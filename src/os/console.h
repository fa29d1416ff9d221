// A console program's side of the system: its arguments, its console, its
// standard descriptors. Linux's calls are in console_posix.cpp, Windows'
// in console_win.cpp.
#pragma once

#include <string>

namespace vmtr {

// Makes main's arguments UTF-8, whatever the system passed: Windows hands
// main its ANSI code page, so there they are taken again from the wide
// command line (the new array lives until the program ends).
void Utf8Arguments(int& argc, char**& argv);

// Makes the console show the program's UTF-8 output as text (on Windows its
// output code page, given back when the program ends). Called once, first.
void PrepareConsole();

// stderr is a terminal that redraws a line on "\r" and "\033[K".
bool StderrIsTerminal();

// A standard descriptor that the caller closed is held open on the null
// device, read-only: no file the program opens takes its number (the
// results would go into it), and a write to it fails, as it would have.
void HoldClosedStandardDescriptors();

}  // namespace vmtr
