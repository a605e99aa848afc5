// The few facts about the process's console the command line needs.
#pragma once

namespace qv::os {

// Standard output is an interactive terminal (progress lines make sense).
bool stdout_is_terminal();

// Standard output is a terminal that takes cursor moves (ANSI escape
// sequences), so lines can be redrawn in place. On Windows this turns them
// on for the console where it can.
bool stdout_takes_cursor_moves();
// The terminal's width in columns; 0 when it cannot tell.
int terminal_columns();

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
