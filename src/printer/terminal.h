// Terminal control for the pager and the in-place updater: sizes, raw mode and single keys.
//
// Raw mode is entered only through enterRawMode(), which first records the state it replaces
// in one process-wide slot. restoreTerminal() puts that state back, once; it takes no lock and
// only calls tcsetattr, so the shut-down routine may call it from any thread, and a signal
// handler may call it too. Every way out of the program should call it.
#pragma once

#include <string>

#include "core/error.h"

namespace vn::printer {

bool isTerminal(int fd);

struct TermSize {
  int width = 0;   // columns
  int height = 0;  // rows
};
// Size of the terminal behind fd; the ioctl's error otherwise.
Result<TermSize> getTerminalSize(int fd);

// Puts the terminal of fd in raw mode (no echo, no line editing, no signal keys, 8-bit bytes,
// no output processing, reads return after one byte) after recording its current state.
Error enterRawMode(int fd);
// Puts back the state recorded by the last enterRawMode() that is still in effect; does nothing
// otherwise. Safe from any thread and from a signal handler.
void restoreTerminal();

// One key from standard input, read in raw mode; the terminal is restored before returning.
// Page Up (ESC [5~) reads as "previous_page", Page Down (ESC [6~) as "next_page"; any other
// escape sequence is consumed up to its first byte that is neither, and reads as ESC alone.
// Another byte reads as that one character (a byte from 0x80 up as the character of that code).
Result<std::string> getInput();

}  // namespace vn::printer
