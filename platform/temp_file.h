// A private temporary file: how the command line hands the bytes it read
// once to the sends of several devices.
#pragma once

#include <string>

namespace qv::os {

// Writes `data` to a new temporary file only this user may read; its path,
// or empty with `error` set.
std::string write_private_temp_file(const std::string& data, std::string* error);
void remove_temp_file(const std::string& path);

}  // namespace qv::os
