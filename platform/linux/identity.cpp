/*
 * Asks the system for the machine's and the user's names, giving an empty string when one cannot
 * be had.
 */
#include "platform/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace qv::os {

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = "";
  if (::gethostname(name, sizeof name) != 0) return std::string();
  // A name cut to fit may come back unterminated.
  name[sizeof name - 1] = '\0';
  return name;
}

std::string login_name() {
  // A service has no login session; its account names it then.
  char name[LOGIN_NAME_MAX + 1] = "";
  if (::getlogin_r(name, sizeof name) == 0 && name[0] != '\0') return name;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A uid without an entry also returns 0, with `found` null.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::string();
}

}  // namespace qv::os
