#include "platform/file_reading.h"

#include <cerrno>
#include <cstring>

namespace qv::os {

std::FILE* open_file_for_reading(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");  // e: not into a child
  if (file == nullptr && error != nullptr) *error = std::strerror(errno);
  return file;
}

}  // namespace qv::os
