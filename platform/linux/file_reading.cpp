#include "platform/file_reading.h"

#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace qv::os {

std::FILE* open_file_for_reading(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");  // e: not into a child
  if (file == nullptr && error != nullptr) *error = std::strerror(errno);
  return file;
}

// /dev/stdin opens a pipe, a redirected file or the terminal by name, so
// there is no stand-in.
const char* standard_input_name() { return standard_input_path(); }

bool is_standard_input_stand_in(const std::string& /*path*/) { return false; }

Handle open_standard_input(ErrorCode* error) {
  const Handle input =
      backend().create_file(standard_input_path(), kGenericRead, kShareRead, kOpenExisting, 0);
  if (!is_valid(input) && error != nullptr) *error = backend().last_error();
  return input;
}

}  // namespace qv::os
