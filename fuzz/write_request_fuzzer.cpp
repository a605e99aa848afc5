// Form text to integer and the write frame built from three form texts,
// against strtoll clamped to 32 bits and printf's own formatting.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ops/interval_codec.h"

namespace {

[[noreturn]] void finding(const char* what, const std::string& text = "") {
  std::fprintf(stderr, "write_request_fuzzer: %s [%s]\n", what, text.c_str());
  std::abort();
}

// strtoll stops at the first zero byte, as the form's C string does, so the
// reference holds for texts with embedded zeros too.
std::int32_t reference_int(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string texts[3];
  std::int32_t values[3];
  for (int i = 0; i < 3; ++i) {
    texts[i] = input.ConsumeRandomLengthString(64);
    values[i] = qv::ops::form_text_to_int(texts[i]);
    if (values[i] != reference_int(texts[i]))
      finding("form_text_to_int differs from strtoll", texts[i]);
  }

  const qv::ops::WriteRequest frame = qv::ops::BuildWriteRequest(texts[0], texts[1], texts[2]);
  if (frame[0] != 0x1B || frame[1] != 'D' || frame[2] != 'P' || frame[3] != 'W') {
    finding("frame does not start with ESC D P W");
  }
  for (std::size_t i = 4; i < frame.size(); ++i) {
    const std::uint8_t c = frame[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      finding("payload is not upper-case hexadecimal");
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", 0u, static_cast<unsigned>(values[0]),
                static_cast<unsigned>(values[1]), static_cast<unsigned>(values[2]));
  if (std::string(frame.begin() + 4, frame.end()) != std::string(text, 8)) {
    finding("payload is not the first 8 characters of the formatted text", text);
  }
  const qv::ops::ReadRequest read = qv::ops::BuildReadRequest();
  if (read[0] != 0x1B || read[1] != 'D' || read[2] != 'P' || read[3] != 'R') {
    finding("read request changed");
  }
  return 0;
}
