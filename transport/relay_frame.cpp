/*
 * Builds and reads the frames exchanged with the relay. For sending, message_frame_header writes
 * the bytes before the payload, and encode_message_frame joins the two. For receiving,
 * read_relay_message sorts WebSocket messages by kind and passes binary ones to
 * decode_relay_frame, which yields a message or a RelayError. The first message of a room then
 * goes to room_list_from_frame.
 */
#include "transport/relay_frame.h"

#include "core/panic.h"

namespace keldo {

std::string ClientId::debug() const { return "ClientId(" + std::to_string(value_) + ")"; }

void ClientId::throw_zero() { panic("ClientId must not be 0"); }

std::size_t message_frame_size(std::size_t payload_len) {
  std::size_t prefix = 1;
  if (payload_len > 251) {
    // Must agree with what Writer::write_length emits. A payload of 300 bytes needs a 3-byte
    // prefix, so the frame has 1 + 2 + 2 + 3 + 300 = 308 bytes.
    prefix = payload_len <= 0xFF ? 2 : payload_len <= 0xFFFF ? 3 : payload_len <= 0xFFFFFF ? 4 : 5;
  }
  return 1 + 2 + 2 + prefix + payload_len;
}

MessageFrameHeader message_frame_header(ClientId from, ClientId to, std::size_t payload_len) {
  if (payload_len > 0xFFFFFFFFULL) panic("Should never fail serializing a WebSocketMessage");
  Bytes prefix;
  // The longest header is 1 + 2 + 2 + 5 = 10 bytes, which is also the size of the array it is
  // copied into below.
  prefix.reserve(10);
  Writer w(prefix);
  w.write_length(1);  // variant Message
  w.put(from);
  w.put(to);
  w.write_length(payload_len);
  MessageFrameHeader header;
  std::copy(prefix.begin(), prefix.end(), header.bytes.begin());
  header.size = static_cast<std::uint8_t>(prefix.size());
  return header;
}

Bytes encode_message_frame(ClientId from, ClientId to, ByteSpan payload) {
  const MessageFrameHeader header = message_frame_header(from, to, payload.size());
  Bytes frame;
  frame.reserve(header.size + payload.size());
  frame.insert(frame.end(), header.bytes.begin(), header.bytes.begin() + header.size);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Result<RelayMessage, RelayError> decode_relay_frame(ByteSpan binary) {
  auto decoded = decode<WebSocketMessage>(binary);
  if (!decoded) return fail(RelayError::deserialization_error(decoded.error()));
  if (auto* error = std::get_if<RelayErrorFrame>(&*decoded)) return fail(RelayError::server_error(std::move(error->text)));
  // The variant has two alternatives and the error frame has returned above, so this get cannot
  // throw.
  return std::get<RelayMessage>(std::move(*decoded));
}

Result<RelayMessage, RelayError> decode_relay_frame(Bytes&& binary) {
  // The header alone is read here; whatever it does not account for (an Error frame, a header that does not
  // decode, a payload longer than what is left) goes through the full decoder for its result.
  std::optional<RelayMessage> message;
  std::size_t start = 0;
  std::size_t length = 0;
  try {
    Reader r(binary);
    if (r.read_length() == 1) {
      const ClientId from = r.get<ClientId>();
      const ClientId to = r.get<ClientId>();
      length = r.read_length();
      start = r.position();
      // This bound must hold before the resize below, which would otherwise lengthen a truncated
      // payload with zero bytes.
      if (length <= r.remaining()) message.emplace(RelayMessage{from, to, {}});
    }
  } catch (const DeserializeError&) {
  }
  // The buffer has only been read so far, so the full decoder sees the frame just as it arrived.
  if (!message) return decode_relay_frame(ByteSpan(binary));
  // Trailing bytes are dropped, as the full decoder ignores them.
  binary.erase(binary.begin(), binary.begin() + static_cast<std::ptrdiff_t>(start));
  // With a 3-byte payload start is 6; an 11-byte buffer is left with 5 bytes after the erase and 3
  // after this.
  binary.resize(length);
  message->data = std::move(binary);
  return std::move(*message);
}

Result<RoomList, WsSetupError> room_list_from_frame(const RelayMessage& first_frame) {
  // The sender is checked before the data is decoded, so another client's payload is never read as
  // a room list.
  if (first_frame.from != SERVER_CLIENT_ID) return fail(WsSetupError::received_message_from_self());
  auto clients = decode<RoomReady>(first_frame.data);
  if (!clients) return fail(WsSetupError::deserialization(clients.error()));
  return RoomList{first_frame.to, std::move(*clients)};
}

std::optional<RelayRead> read_relay_message(WsMessageKind kind, ByteSpan payload) {
  switch (kind) {
    case WsMessageKind::Binary: {
      auto frame = decode_relay_frame(payload);
      // A frame that fails to decode is still a value here; an empty result only means that the
      // message is to be skipped.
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
