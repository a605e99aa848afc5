// The ledger's reader on any bytes: history --verify and history's record
// parse never crash, hang or read past a line, and the chain check agrees
// with a plain JSON parse about a one-line ledger: it holds exactly when the
// line is a JSON object whose one "prev" is the first line's 64 zeros.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "station/ledger_reader.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "ledger_reader_fuzzer: %s\n", what);
  std::abort();
}

qv::station::ChainCheck check_of(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) finding("no temporary file");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  qv::station::LedgerLines lines(file);
  qv::station::ChainCheck check = qv::station::verify_chain(lines);
  std::rewind(file);
  qv::station::LedgerLines again(file);
  qv::station::LedgerLine line;
  while (again.next(&line)) (void)qv::station::parse_record(line.text);
  std::fclose(file);
  return check;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const qv::station::ChainCheck whole = check_of(bytes);
  if (whole.ok && whole.problem.size() != 0) finding("a chain that holds names a problem");
  if (!whole.ok && whole.problem.empty()) finding("a broken chain names no line");

  // One line, ended: the reference is a plain parse.
  const std::size_t end = bytes.find('\n');
  const std::string line = bytes.substr(0, end);
  if (line.empty()) return 0;
  const qv::station::ChainCheck one = check_of(line + "\n");
  const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
  const bool record = object.is_object() && object.contains("prev") &&
                      object["prev"] == std::string(64, '0') && count_of(line, "prev") == 1;
  if (record && !(one.ok && one.records == 1)) finding("a record whose prev is right was refused");
  if (one.ok && one.records == 1 && !(object.is_object() && object.contains("prev"))) {
    finding("a line that is no record with a prev was counted");
  }
  return 0;
}
