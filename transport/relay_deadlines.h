#pragma once
// The relay's receive deadlines: 900 s for the room list, 30 s for each later frame. A test build may shorten
// them through KELDO_TEST_ROOM_WAIT_TIMEOUT_MS and KELDO_TEST_FRAME_TIMEOUT_MS; a release build always uses
// these values.

#include <chrono>

namespace keldo::transport {

std::chrono::nanoseconds room_wait_timeout();
std::chrono::nanoseconds frame_timeout();

}  // namespace keldo::transport
