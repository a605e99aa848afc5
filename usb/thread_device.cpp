/*
 * Binds the constructing thread to this object's own channel and selector.
 */
#include "usb/thread_device.h"

#include <utility>

namespace qv::usb {

ThreadDevice::ThreadDevice(std::string selector)
    : selector_(std::move(selector)), binding_(ThreadBinding{&channel_, &selector_}) {}

}  // namespace qv::usb
