#include "trace/debug_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace qv {
namespace {

void native_sink(const char* line) { os::backend().debug_output(line); }

std::atomic<TraceSink> current_sink{&native_sink};
thread_local std::string* t_captured = nullptr;

void keep_captured(const char* line) {
  try {
    t_captured->append(line);
    if (t_captured->empty() || t_captured->back() != '\n') t_captured->push_back('\n');
  } catch (const std::bad_alloc&) {
    // A trace line that does not fit is lost, never the caller's work.
  }
}

}  // namespace

void set_trace_sink(TraceSink sink) {
  current_sink.store(sink != nullptr ? sink : &native_sink, std::memory_order_release);
}

void discard_trace(const char* /*line*/) {}

// Keeping the previous target lets captures nest; they must end in reverse order, on the thread
// that began them.
ThreadTraceCapture::ThreadTraceCapture(std::string* lines) : outer_(t_captured) {
  if (lines != nullptr) t_captured = lines;
}

ThreadTraceCapture::~ThreadTraceCapture() { t_captured = outer_; }

void debug_trace(const char* format, ...) {
  // Most runs discard their trace; formatting each line for nobody was a
  // good part of the code a Read runs, which an emulated machine translates
  // afresh every run.
  const TraceSink sink = current_sink.load(std::memory_order_acquire);
  if (t_captured == nullptr && sink == &discard_trace) return;
  char message[kTraceMessageCapacity];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts an over-long message at 511 characters and always ends it.
  const int n = vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (n < 0) message[0] = '\0';

  char line[kTraceLineCapacity];
  std::snprintf(line, sizeof line, "%s%s", kTracePrefix, message);
  if (t_captured != nullptr) {
    keep_captured(line);
    return;
  }
  sink(line);
}

std::string last_error_text(os::ErrorCode code) {
  std::string text;
  if (os::backend().system_message(code, text) && !text.empty()) {
    // System texts end in a line break; a trace line carries its own.
    if (text.size() > 1 && text.back() == '\n') {
      text.pop_back();
      if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return text;
  }
  char fallback[32];
  constexpr os::ErrorCode kDispatchBase = 0x80040200u;
  // 0x80040201 gives "IDispatch error #1"; 0x80040200 itself has offset 0 and takes the unknown
  // form.
  if (code >= kDispatchBase && code <= 0x8004FFFFu && code - kDispatchBase != 0) {
    std::snprintf(fallback, sizeof fallback, "IDispatch error #%d",
                  static_cast<int>(code - kDispatchBase));
  } else {
    std::snprintf(fallback, sizeof fallback, "Unknown error 0x%0lX",
                  static_cast<unsigned long>(code));
  }
  return fallback;
}

}  // namespace qv
