#include "platform/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/shared_libraries.h"

namespace qv::os {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// JOURNAL_STREAM is "DEVICE:INODE", both decimal. strtoull alone would also
// take a sign or leading spaces.
bool parse_journal_stream(const char* text, dev_t* device, ino_t* inode) {
  if (text == nullptr || !is_digit(*text)) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long dev = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != ':' || !is_digit(end[1])) return false;
  const char* ino_text = end + 1;
  const unsigned long long ino = std::strtoull(ino_text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *device = static_cast<dev_t>(dev);
  *inode = static_cast<ino_t>(ino);
  return true;
}

bool is_stream(int fd, dev_t device, ino_t inode) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

JournalStreams journal_streams() {
  JournalStreams streams;
  dev_t device = 0;
  ino_t inode = 0;
  if (!parse_journal_stream(std::getenv("JOURNAL_STREAM"), &device, &inode)) return streams;
  streams.output = is_stream(STDOUT_FILENO, device, inode);
  streams.error = is_stream(STDERR_FILENO, device, inode);
  return streams;
}

// libsystemd (and the compression and cryptography libraries it brings) is
// loaded by the first entry: most runs write to a terminal or a pipe and
// never need it. Without it the entry is not sent, as a journal that
// refused it would not take it either.
bool send_journal_entry(const std::string& message, int priority,
                        const std::vector<JournalField>& fields) {
  const linux_impl::LibsystemdCalls* calls = linux_impl::libsystemd_calls();
  if (calls == nullptr) return false;
  std::vector<std::string> texts;
  texts.reserve(fields.size() + 3);
  texts.push_back("MESSAGE=" + message);
  texts.push_back("PRIORITY=" + std::to_string(priority));
  texts.push_back(std::string("SYSLOG_IDENTIFIER=") + program_invocation_short_name);
  for (const JournalField& field : fields) texts.push_back(field.first + "=" + field.second);
  std::vector<iovec> parts(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    parts[i].iov_base = texts[i].data();
    parts[i].iov_len = texts[i].size();
  }
  return calls->journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

}  // namespace qv::os
