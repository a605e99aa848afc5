// The few facts about the process's console the command line needs.
#pragma once

#include <cstddef>

namespace qv::os {

// Standard output is an interactive terminal (progress lines make sense).
bool stdout_is_terminal();

// Standard output is a terminal that takes cursor moves (ANSI escape
// sequences), so lines can be redrawn in place. On Windows this turns them
// on for the console where it can, and gives the console its mode back when
// the program exits.
bool stdout_takes_cursor_moves();
// Gives the console back the mode stdout_takes_cursor_moves() changed, for
// a program that ends without running its exit handlers (it is also done
// at exit). Nothing to do on Linux.
void restore_console_mode();

// The terminal's width in columns; 0 when it cannot tell.
int terminal_columns();
// The terminal window's height in rows; 0 when it cannot tell.
int terminal_rows();
// Standard error is an interactive terminal.
bool stderr_is_terminal();

// Writes `size` bytes to standard output past the C library's stream (which
// stays free for other threads meanwhile), waiting as long as the terminal
// does; false when it fails.
bool write_stdout(const char* data, std::size_t size);
// The same for standard error.
bool write_stderr(const char* data, std::size_t size);

// A name that opens standard input as a file (so `send -` reads a pipe);
// null where there is none.
const char* standard_input_path();

// Output into a closed pipe fails (EPIPE) instead of ending the process, so
// the program can end as on a stop, cleaning up after itself.
void ignore_closed_pipes();

// Text the program writes reaches a console as Unicode: its output code
// page is UTF-8 (the program's own text) until the program ends, then put
// back. Output to a pipe or file is UTF-8 as it is. Nothing to do on Linux.
void show_text_on_console();
// Puts the console's own code page back, for a program ending at once.
void restore_console();
// Standard output carries its bytes as they are: a line ends in LF alone
// (JSON Lines), never in the CR LF that Windows' text mode makes of it.
void stdout_binary();

// The backend's debugger output channel is standard error itself (so a
// program that shows trace lines there must not hand them over twice).
bool debug_output_is_stderr();

}  // namespace qv::os
