// A file opened for reading by its UTF-8 name: Windows' wide calls take
// names in any language. And standard input, which `send -` reads as a file.
#pragma once

#include <cstdio>
#include <string>

#include "platform/os.h"

namespace qv::os {

// Null, with the system's reason in *error, when it cannot be opened.
std::FILE* open_file_for_reading(const std::string& path, std::string* error);

// The name `send -` reads standard input by, which its messages and the
// ledger show: the one the system opens it by where there is one
// (/dev/stdin), else a stand-in no file can be named ("<stdin>" on Windows,
// where an anonymous pipe has no name), so that it shadows no file.
const char* standard_input_name();

// True when `path` is that stand-in: only open_standard_input opens it,
// create_file would not.
bool is_standard_input_stand_in(const std::string& path);

// Standard input as a handle of its own, for the backend's read_file and
// close_handle: closing it leaves the process's standard input as it was.
// A redirected file is opened anew, from its start, as /dev/stdin opens it.
// kInvalidHandle, with the reason in *error, when there is none (a program
// started with it closed).
Handle open_standard_input(ErrorCode* error);

}  // namespace qv::os
