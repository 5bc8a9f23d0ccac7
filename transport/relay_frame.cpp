#include "transport/relay_frame.h"

#include "core/panic.h"

namespace keldo {

std::string ClientId::debug() const { return "ClientId(" + std::to_string(value_) + ")"; }

void ClientId::throw_zero() { panic("ClientId must not be 0"); }

std::size_t message_frame_size(std::size_t payload_len) {
  std::size_t prefix = 1;
  if (payload_len > 251) {
    prefix = payload_len <= 0xFF ? 2 : payload_len <= 0xFFFF ? 3 : payload_len <= 0xFFFFFF ? 4 : 5;
  }
  return 1 + 2 + 2 + prefix + payload_len;
}

Bytes encode_message_frame(ClientId from, ClientId to, ByteSpan payload) {
  if (payload.size() > 0xFFFFFFFFULL) panic("Should never fail serializing a WebSocketMessage");
  Bytes frame;
  frame.reserve(message_frame_size(payload.size()));
  Writer w(frame);
  w.write_length(1);  // variant Message
  w.put(from);
  w.put(to);
  w.write_length(payload.size());
  w.write(payload);
  return frame;
}

Result<RelayMessage, RelayError> decode_relay_frame(ByteSpan binary) {
  auto decoded = decode<WebSocketMessage>(binary);
  if (!decoded) return fail(RelayError::deserialization_error(decoded.error()));
  if (auto* error = std::get_if<RelayErrorFrame>(&*decoded)) return fail(RelayError::server_error(std::move(error->text)));
  return std::get<RelayMessage>(std::move(*decoded));
}

Result<RoomList, WsSetupError> room_list_from_frame(const RelayMessage& first_frame) {
  if (first_frame.from != SERVER_CLIENT_ID) return fail(WsSetupError::received_message_from_self());
  auto clients = decode<RoomReady>(first_frame.data);
  if (!clients) return fail(WsSetupError::deserialization(clients.error()));
  return RoomList{first_frame.to, std::move(*clients)};
}

std::optional<RelayRead> read_relay_message(WsMessageKind kind, ByteSpan payload) {
  switch (kind) {
    case WsMessageKind::Binary: {
      auto frame = decode_relay_frame(payload);
      if (!frame) return RelayRead(std::in_place_type<RelayError>, std::move(frame.error()));
      return RelayRead(std::in_place_type<RelayMessage>, std::move(*frame));
    }
    case WsMessageKind::Close:
      return RelayRead(RelayEndOfStream{});
    case WsMessageKind::Text:
    case WsMessageKind::Ping:
    case WsMessageKind::Pong:
      break;
  }
  return std::nullopt;
}

}  // namespace keldo
