#include "transport/room_join.h"

namespace keldo::transport {

std::string format_join_query(const RoomJoinQuery& query) {
  return "op=" + query.op + "&s=" + query.s + "&t=" + std::to_string(query.t) + "&n=" + std::to_string(query.n) +
         "&v=" + query.v;
}

std::string join_room_url(const HostAddress& host, const RoomId& room, const ByteArray<32>& own_public_key,
                          const RoomJoinQuery& query) {
  // Nothing needs escaping: the host was checked when it was made, the rest is hex digits and constants.
  return "wss://" + std::string(host.text()) + "/join_room/" + format_uuid(room) + "/" + format_hex_id(own_public_key) +
         "?" + format_join_query(query);
}

}  // namespace keldo::transport
