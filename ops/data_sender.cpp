#include "ops/data_sender.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ops/interval_codec.h"
#include "platform/file_reading.h"
#include "platform/os.h"
#include "platform/unique_handle.h"
#include "trace/debug_trace.h"
#include "usb/usb_channel.h"

namespace qv::ops {
namespace {

std::uint8_t g_sendBuffer[kSendBufferSize];
thread_local ThreadSendBuffer* t_sendBuffer = nullptr;

// The loads under way, for cancel_file_loads: a cancel sticks to its handle,
// so one that comes before the load's first read still ends it.
struct Loads {
  std::mutex mutex;
  std::vector<os::Handle> reading;
  bool cancelled = false;
};
Loads& loads() {
  static Loads* const all = new Loads;  // never freed: a load may end as the program does
  return *all;
}

// A load registered for cancel_file_loads while it reads.
class RegisteredLoad {
 public:
  explicit RegisteredLoad(os::Handle h) : handle_(h) {
    const std::lock_guard<std::mutex> lock(loads().mutex);
    cancelled_ = loads().cancelled;
    if (!cancelled_) loads().reading.push_back(h);
  }
  ~RegisteredLoad() {
    if (cancelled_) return;  // never listed
    const std::lock_guard<std::mutex> lock(loads().mutex);
    std::vector<os::Handle>& reading = loads().reading;
    const auto listed = std::find(reading.begin(), reading.end(), handle_);
    if (listed != reading.end()) reading.erase(listed);
  }
  RegisteredLoad(const RegisteredLoad&) = delete;
  RegisteredLoad& operator=(const RegisteredLoad&) = delete;

  // Cancelled before it began: it reads nothing.
  bool cancelled() const { return cancelled_; }

 private:
  os::Handle handle_;
  bool cancelled_ = false;
};

// The characters of UTF-8 `text`: every byte but the continuation bytes
// (10xxxxxx) starts one.
std::size_t utf8_characters(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

std::uint8_t* send_buffer() {
  ThreadSendBuffer* own = t_sendBuffer;
  if (own == nullptr) return g_sendBuffer;
  // Left uninitialised: a send only ever writes what it loaded first, and a
  // mebibyte cleared for each device would cost more than a whole Read.
  if (own->bytes_ == nullptr) own->bytes_.reset(new std::uint8_t[kSendBufferSize]);
  return own->bytes_.get();
}

const SendFile* shared_send_file(const std::string& path) {
  const ThreadSendBuffer* own = t_sendBuffer;
  if (own == nullptr || own->shared_ == nullptr || own->shared_->path() != path) return nullptr;
  return own->shared_;
}

ThreadSendBuffer::ThreadSendBuffer()
    : bytes_(new std::uint8_t[kSendBufferSize]), outer_(t_sendBuffer) {
  t_sendBuffer = this;
}

// No buffer yet: the threads that share a load never need one.
ThreadSendBuffer::ThreadSendBuffer(const SendFile& shared)
    : shared_(&shared), outer_(t_sendBuffer) {
  t_sendBuffer = this;
}

ThreadSendBuffer::~ThreadSendBuffer() { t_sendBuffer = outer_; }

SendFile::SendFile(std::string path) : SendFile(std::move(path), nullptr) {}

SendFile::SendFile(std::string path, std::uint8_t* buffer) : path_(std::move(path)) {
  load(buffer);
}

void SendFile::load(std::uint8_t* buffer) {
  // A path too long for the form's buffer is refused, never opened cut off.
  // The limit is in characters: a UTF-8 path of 115 characters can well be
  // longer than 255 bytes.
  if (utf8_characters(path_) > kMaxDataPathLength) {
    error_ = os::kErrorFilenameTooLong;
    return;
  }
  if (os::is_standard_input_stand_in(path_)) {
    // `send -` where standard input has no name the system opens.
    handle_.reset(os::open_standard_input(&error_));
    if (!handle_.valid()) return;
  } else {
    handle_.reset(os::backend().create_file(path_.c_str(), os::kGenericRead, os::kShareRead,
                                            os::kOpenExisting, 0));
    if (!handle_.valid()) {
      error_ = os::backend().last_error();
      return;
    }
  }
  // Uninitialised, as the thread buffers; only made for a file that opened.
  if (buffer == nullptr) {
    own_.reset(new std::uint8_t[kSendBufferSize]);
    buffer = own_.get();
  }
  const RegisteredLoad registered(handle_.get());
  if (registered.cancelled()) {
    error_ = os::kErrorOperationAborted;
    return;
  }
  std::uint32_t total = 0;
  while (total < kSendBufferSize) {
    std::uint32_t done = 0;
    if (!os::backend().read_file(handle_.get(), buffer + total, kSendBufferSize - total, &done,
                                 nullptr)) {
      error_ = os::backend().last_error();
      // A pipe ends so once its writer has closed it: what came is the file.
      if (error_ == os::kErrorBrokenPipe) {
        error_ = os::kErrorSuccess;
        break;
      }
      return;
    }
    if (done == 0) break;  // the end of the file
    total += done;
  }
  loaded_ = true;
  bytes_ = buffer;
  size_ = total;
}

void cancel_file_loads() {
  const std::lock_guard<std::mutex> lock(loads().mutex);
  loads().cancelled = true;
  for (const os::Handle h : loads().reading) os::backend().cancel_io(h);
}

usb::Status write_repeat_usb(int repeat_count, const std::uint8_t* bytes, std::uint32_t byte_count,
                             QuorvelForm& form) {
  usb::CUSB& usb = usb::usb_channel();
  usb::Status result = usb.open_usb_blocking();
  if (result) {
    for (int i = 1; i <= repeat_count; ++i) {
      std::uint32_t written = 0;
      result = usb.write_usb_blocking(bytes, byte_count, written);
      if (!result) {
        debug_trace("write usb fail !!!");
        break;
      }
      debug_trace("repeat=%d (%d/%d) written", repeat_count, static_cast<int>(byte_count),
                  static_cast<int>(written));
      char progress[128];
      std::snprintf(progress, sizeof progress, "%d / %d", i, repeat_count);
      form.SetControlText(IDC_STATUS, progress);
    }
  }
  usb.close_usb();
  return result;
}

unsigned Send_Thread(QuorvelForm& form, SendOutcome* outcome) {
  SendOutcome unused;
  SendOutcome& ended = outcome != nullptr ? *outcome : unused;
  ended = SendOutcome{};
  debug_trace("Enter Send_Thread()...");
  form.UpdateData(true);

  int repeat = form_text_to_int(form.m_strRepeat);
  if (repeat < kMinRepeat || repeat > kMaxRepeat) {
    repeat = 1;
    form.m_strRepeat = std::to_string(repeat);
    form.UpdateData(false);
  }

  const std::string fname = form.m_strPath;
  debug_trace("fname=%s", fname.c_str());
  {
    // The thread's shared load of this path, or the file read here.
    const SendFile* const shared = shared_send_file(fname);
    std::optional<SendFile> own;
    if (shared == nullptr) own.emplace(fname, send_buffer());
    const SendFile& file = shared != nullptr ? *shared : *own;
    if (!file.opened()) {
      ended.ended = SendOutcome::Ended::kFileNotOpened;
      ended.file_error = file.error();
      form.ShowMessage(fname + " can not be opened.");
    } else if (!file.loaded()) {
      // Sending what came before the failure would pass a cut-off file for
      // the whole one.
      debug_trace("ReadFile() Error !!!, GetLastError()=%s", last_error_text(file.error()).c_str());
      ended.ended = SendOutcome::Ended::kFileNotRead;
      ended.file_error = file.error();
      form.ShowMessage(fname + " can not be opened.");
    } else {
      const std::uint32_t nRead = file.size();
      debug_trace("nRead=%d", static_cast<int>(nRead));
      ended.bytes = nRead;
      if (nRead > 0) {
        if (const usb::Status sent = write_repeat_usb(repeat, file.bytes(), nRead, form); !sent) {
          ended.ended = SendOutcome::Ended::kDeviceFailed;
          ended.device = sent.failure();
          form.ShowMessage("USB not connected.");
        }
      }
    }
  }  // a file read here closes, once the writes and any message are over
  debug_trace("Leave Send_Thread()...");
  return 0;
}

}  // namespace qv::ops
