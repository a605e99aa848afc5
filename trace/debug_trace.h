// The system's only log: one trace line per step of the device link and the
// workers, "@~@ : " followed by the message, on the debugger output channel.
#pragma once

#include <string>

#include "platform/os.h"

namespace qv {

#if defined(__GNUC__)
#define QV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QV_PRINTF_FORMAT(fmt, args)
#endif

// Formats the message (at most 511 characters; longer ones are cut) and hands
// "@~@ : " + message to the trace sink. Never fails for the caller.
void debug_trace(const char* format, ...) QV_PRINTF_FORMAT(1, 2);

// Readable text of a system error code, without a trailing line end.
std::string last_error_text(os::ErrorCode code);

// Where finished trace lines go. The default is the platform's debugger output
// channel; a command-line program may send them elsewhere or nowhere.
using TraceSink = void (*)(const char* line);
void set_trace_sink(TraceSink sink);
// The sink that drops every line.
void discard_trace(const char* line);

// While it lives, the trace lines written on the calling thread are added to
// `*lines` (each ended by a line break) instead of reaching the sink, so work
// done side by side can be shown one device after another. Null: no effect.
class ThreadTraceCapture {
 public:
  explicit ThreadTraceCapture(std::string* lines);
  ~ThreadTraceCapture();
  ThreadTraceCapture(const ThreadTraceCapture&) = delete;
  ThreadTraceCapture& operator=(const ThreadTraceCapture&) = delete;

 private:
  std::string* outer_;
};

inline constexpr char kTracePrefix[] = "@~@ : ";
inline constexpr int kTraceMessageCapacity = 512;  // message characters + 1
inline constexpr int kTraceLineCapacity = 528;     // prefix + message + 1

}  // namespace qv
