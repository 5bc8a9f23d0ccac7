#pragma once
// The relay's deadlines: 900 s for the room list, 30 s for each later frame, and 30 s for setting up a
// connection (one attempt to open the relay's WebSocket, or one room-creation request). A test build may
// shorten them through KELDO_TEST_ROOM_WAIT_TIMEOUT_MS, KELDO_TEST_FRAME_TIMEOUT_MS and
// KELDO_TEST_CONNECT_TIMEOUT_MS; a release build always uses these values.

#include <chrono>

namespace keldo::transport {

std::chrono::nanoseconds room_wait_timeout();
std::chrono::nanoseconds frame_timeout();
std::chrono::nanoseconds connect_timeout();

}  // namespace keldo::transport
