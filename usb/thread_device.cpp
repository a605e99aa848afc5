#include "usb/thread_device.h"

#include <utility>

namespace qv::usb {
namespace {

thread_local ThreadDevice* t_current = nullptr;

}  // namespace

ThreadDevice::ThreadDevice(std::string selector)
    : selector_(std::move(selector)), outer_(t_current) {
  t_current = this;
}

// The channel closes its pipe and settles its transfers as it goes, after
// the thread has stopped using it.
ThreadDevice::~ThreadDevice() { t_current = outer_; }

ThreadDevice* ThreadDevice::current() { return t_current; }

}  // namespace qv::usb
