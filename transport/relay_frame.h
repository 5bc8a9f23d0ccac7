#pragma once
// Relay frames: everything that passes over a room's WebSocket is one WebSocketMessage in the compact encoding,
// carried as exactly one binary WebSocket message. The relay numbers the clients of a room with ClientIds,
// forwards Message frames between them, speaks for itself as SERVER_CLIENT_ID (its first frame in a room is the
// room list) and reports failures with Error frames. Payloads are opaque here.
//
// Layouts (integers little-endian, "len" the compact length prefix):
//   Error   : 00 | len | UTF-8 text                 (relay to client only)
//   Message : 01 | from u16 | to u16 | len | data   (from/to never 0)
//   room list (data of the relay's first Message)   : len N | N × (ClientId u16 | 32-byte X25519 key)

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/errors/relay_error.h"
#include "core/errors/ws_setup_error.h"
#include "core/result.h"

namespace keldo {

// The relay's number for one client of a room; never 0.
class ClientId {
 public:
  // Panics on 0: ids from the wire come through decode, which refuses it.
  constexpr explicit ClientId(std::uint16_t value) : value_(value) {
    if (value == 0) throw_zero();
  }
  static constexpr std::optional<ClientId> try_from(std::uint16_t value) {
    if (value == 0) return std::nullopt;
    return ClientId(value);
  }

  constexpr std::uint16_t value() const { return value_; }
  // "ClientId(5)".
  std::string debug() const;
  friend constexpr auto operator<=>(const ClientId&, const ClientId&) = default;

 private:
  [[noreturn]] static void throw_zero();
  std::uint16_t value_;
};

// The sender of the frames the relay sends on its own behalf.
inline constexpr ClientId SERVER_CLIENT_ID{0xFFFF};

template <>
struct Codec<ClientId> {
  static void encode(Writer& w, ClientId id) { Codec<std::uint16_t>::encode(w, id.value()); }
  static ClientId decode(Reader& r) { return ClientId(Codec<NonZeroU16>::decode(r).value); }
};

// Variant 0: the relay reports a failure. The client never sends one.
struct RelayErrorFrame {
  std::string text;
  KELDO_FIELDS(text)
  friend bool operator==(const RelayErrorFrame&, const RelayErrorFrame&) = default;
};

// Variant 1: a payload from one client to another. Client to relay: from = own id, to = the receiver. Relay to
// client: from = the sending client, or SERVER_CLIENT_ID for the relay's own frames.
struct RelayMessage {
  ClientId from{1};
  ClientId to{1};
  Bytes data;
  KELDO_FIELDS(from, to, data)
  friend bool operator==(const RelayMessage&, const RelayMessage&) = default;
};

using WebSocketMessage = std::variant<RelayErrorFrame, RelayMessage>;

// The room list: every client connected to the room (the receiver included) with its X25519 transport key,
// written in ascending ClientId order.
using RoomReady = std::map<ClientId, ByteArray<32>>;

// Exact size of the Message frame for a payload of payload_len bytes: 6 + L, or 6 + k + L past 251 bytes.
std::size_t message_frame_size(std::size_t payload_len);

// The bytes of a Message frame before its payload (variant, from, to, length prefix): at most 10.
struct MessageFrameHeader {
  std::array<std::uint8_t, 10> bytes{};
  std::uint8_t size = 0;
  ByteSpan span() const { return ByteSpan(bytes.data(), size); }
};
// The header of the Message frame for a payload of payload_len bytes; the frame is the header followed by the
// payload, so that a payload can be written out from its own buffer. Panics as encode_message_frame does.
MessageFrameHeader message_frame_header(ClientId from, ClientId to, std::size_t payload_len);

// One Message frame, written into a buffer of exactly its size. A payload above 4,294,967,295 bytes cannot be
// written (payloads are Noise messages of at most 1,048,575 bytes) and stops the task.
Bytes encode_message_frame(ClientId from, ClientId to, ByteSpan payload);

// Decodes one binary WebSocket message from the relay. A Message frame is returned as the frame; the relay's
// Error frame is returned as RelayError ServerError, never as a frame; anything that does not decode is
// RelayError DeserializationError. Bytes after the frame are ignored. Length prefixes are checked against the
// bytes that remain before anything of that length is kept.
Result<RelayMessage, RelayError> decode_relay_frame(ByteSpan binary);
// The same, keeping a Message frame's payload in the message's own buffer (the header is moved out of the
// way) instead of copying it.
Result<RelayMessage, RelayError> decode_relay_frame(Bytes&& binary);

// The room list out of the relay's first frame in a room: (own ClientId, room list). The frame must come from
// SERVER_CLIENT_ID (else ReceivedMessageFromSelf); its data must decode as the room list (else Deserialization).
// The own id is the frame's `to`, taken as it is.
struct RoomList {
  ClientId own_id;
  RoomReady clients;
};
Result<RoomList, WsSetupError> room_list_from_frame(const RelayMessage& first_frame);

// What a WebSocket message from the relay means to the reader, by its kind.
enum class WsMessageKind : std::uint8_t { Binary, Text, Ping, Pong, Close };
struct RelayEndOfStream {
  friend bool operator==(const RelayEndOfStream&, const RelayEndOfStream&) = default;
};
using RelayRead = std::variant<RelayMessage, RelayError, RelayEndOfStream>;
// A binary message gives its frame or its RelayError; a close message ends the stream; text, ping and pong carry
// nothing for the system and give nothing (the reader takes the next message).
std::optional<RelayRead> read_relay_message(WsMessageKind kind, ByteSpan payload);

}  // namespace keldo
