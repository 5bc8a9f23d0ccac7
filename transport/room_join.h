#pragma once
// The address a party joins its room at: wss://{host}/join_room/{room id}/{own key}?op=..&s=..&t=..&n=..&v=..

#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/room_id.h"
#include "transport/host_address.h"

namespace keldo::transport {

// The query of the join address. Every caller passes constant texts; "v1.0.3" is the join request's own
// version text, not the protocol version the parties agree on later.
struct RoomJoinQuery {
  std::string op;
  std::string s = "ec";
  std::uint16_t t = 0;
  std::uint16_t n = 0;
  std::string v = "v1.0.3";
};

// "op={}&s={}&t={}&n={}&v={}".
std::string format_join_query(const RoomJoinQuery& query);

std::string join_room_url(const HostAddress& host, const RoomId& room, const ByteArray<32>& own_public_key,
                          const RoomJoinQuery& query);

}  // namespace keldo::transport
