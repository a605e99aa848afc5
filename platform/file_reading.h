// A file opened for reading by its UTF-8 name: Windows' wide calls take
// names in any language.
#pragma once

#include <cstdio>
#include <string>

namespace qv::os {

// Null, with the system's reason in *error, when it cannot be opened.
std::FILE* open_file_for_reading(const std::string& path, std::string* error);

}  // namespace qv::os
