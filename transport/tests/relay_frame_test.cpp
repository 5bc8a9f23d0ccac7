// Relay frames. Expected bytes are written out from the frame layout by hand, not produced by our writer.
#include "transport/relay_frame.h"

#include <gtest/gtest.h>
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::h;

// The cast wraps modulo 256, and because 7 is odd the bytes run through 256 different values
// before repeating: 03, 0a, 11 and so on. A payload that is shifted or cut therefore does not
// compare equal by accident.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// The first argument is taken by value, so the bytes are appended to a copy and the caller's
// header stays as it was.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RelayFrame, MessageFrameLayout) {
  struct Case {
    std::size_t payload_len;
    // Ids are little-endian, so 2 is 0200. Lengths up to 251 fit in the prefix byte itself. Above
    // that a marker comes first: fc plus one byte (252 is fcfc), fd plus two (300 is 0x012c, so
    // fd2c01), fe plus three (65536 is fe000001). The rows sit on both sides of the 251/252 step.
    std::string_view header;  // variant, from 2, to 5, length prefix
  };
  constexpr Case cases[] = {
      {0, "0102000500" "00"},
      {48, "0102000500" "30"},  // a Noise handshake message: a 54-byte frame
      {251, "0102000500" "fb"},
      {252, "0102000500" "fcfc"},
      {300, "0102000500" "fd2c01"},
      {65536, "0102000500" "fe000001"},
      {1048575, "0102000500" "feffff0f"},  // the largest Noise message
  };
  for (const auto& c : cases) {
    const Bytes payload = pattern(c.payload_len);
    const Bytes expected = concat(h(c.header), payload);
    const Bytes frame = encode_message_frame(ClientId(2), ClientId(5), payload);
    EXPECT_EQ(frame, expected) << c.payload_len;
    EXPECT_EQ(message_frame_size(c.payload_len), expected.size()) << c.payload_len;
    EXPECT_EQ(frame.capacity(), expected.size()) << "the frame buffer never grows";

    // The decoder is given the handwritten bytes, not the encoder's output, so a mistake shared by
    // writer and reader cannot cancel out.
    auto decoded = decode_relay_frame(ByteSpan(expected));
    ASSERT_TRUE(decoded.has_value()) << c.payload_len;
    EXPECT_EQ(decoded->from, ClientId(2));
    EXPECT_EQ(decoded->to, ClientId(5));
    EXPECT_EQ(decoded->data, payload);

    // Decoded in its own buffer: the payload stays where the message was read, the header moved away.
    const MessageFrameHeader header = message_frame_header(ClientId(2), ClientId(5), c.payload_len);
    EXPECT_EQ(Bytes(header.span().begin(), header.span().end()), h(c.header)) << c.payload_len;
    Bytes received = expected;
    // The pointer has to be read before the move. Its equality with the decoded data below holds
    // only if the payload ends up at the start of this same allocation, with no second buffer.
    const std::uint8_t* storage = received.data();
    auto in_place = decode_relay_frame(std::move(received));
    ASSERT_TRUE(in_place.has_value()) << c.payload_len;
    EXPECT_EQ(*in_place, *decoded) << c.payload_len;
    EXPECT_EQ(in_place->data.data(), storage) << c.payload_len;
  }
  // The same layout through the generic encoding of the tagged union.
  const WebSocketMessage m = RelayMessage{ClientId(0x0102), ClientId(0xFFFF), h("aabbcc")};
  // The id 0x0102 has two different bytes, so swapped byte order would show: it must appear as
  // 0201.
  EXPECT_EQ(to_hex(*encode(m)), "010201ffff03aabbcc");
}

// A well-formed variant 0 frame still lands on the error side of the result. Its kind,
// ServerError, is what separates it from a frame that could not be parsed.
TEST(RelayFrame, ErrorFrameIsTheServersError) {
  // 00, length 12, "room is full".
  auto r = decode_relay_frame(h("000c726f6f6d2069732066756c6c"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), RelayError::Kind::ServerError);
  EXPECT_EQ(r.error().text(), "room is full");
  EXPECT_EQ(r.error().display(), "Received an error message from the server: room is full");

  // A zero-length text is valid, not malformed; the display then ends right after the colon and
  // space.
  auto empty_text = decode_relay_frame(h("00"  "00"));
  ASSERT_FALSE(empty_text.has_value());
  EXPECT_EQ(empty_text.error().display(), "Received an error message from the server: ");
}

TEST(RelayFrame, ExtraBytesAfterTheFrameAreIgnored) {
  // The length prefix 02 covers only aabb. The in-place overload must therefore trim the three
  // trailing ff bytes as well as remove the header.
  const Bytes frame = h("0103000100" "02aabb" "ffffff");
  for (auto r : {decode_relay_frame(ByteSpan(frame)), decode_relay_frame(Bytes(frame))}) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->from, ClientId(3));
    EXPECT_EQ(r->to, ClientId(1));
    EXPECT_EQ(r->data, h("aabb"));
  }
}

TEST(RelayFrame, MalformedFramesAreRefusedWithTheirTexts) {
  constexpr std::string_view prefix = "Failed deserializing `WebSocketMessage`: Zerid deserialization failed: ";
  struct Case {
    const char* what;
    std::string_view hex;
    std::string_view inner;
  };
  // Where a value is the fault, the rest of the row is well formed, so only that fault can cause
  // the refusal. For example, fc05 is followed by all five payload bytes, leaving the long form of
  // 5 as the sole error, and in c328 the byte 28 cannot continue the UTF-8 sequence that c3 opens.
  constexpr Case cases[] = {
      {"empty message", "", "Out of bounds"},
      {"unknown variant 2", "02", "Invalid discriminant"},
      {"unknown variant 255", "fcff", "Invalid discriminant"},
      {"variant index not minimal", "fc01", "Invalid varint encoding"},
      {"from is zero", "01" "0000" "0500" "00", "Zero value in a NonZero type"},
      {"to is zero", "01" "0200" "0000" "00", "Zero value in a NonZero type"},
      {"from cut short", "01" "02", "Out of bounds"},
      {"to cut short", "01" "0200" "05", "Out of bounds"},
      {"no length", "01" "0200" "0500", "Out of bounds"},
      {"length beyond the frame", "01" "0200" "0500" "03" "aabb", "Out of bounds"},
      {"length prefix cut short", "01" "0200" "0500" "fd01", "Out of bounds"},
      {"length prefix not minimal", "01" "0200" "0500" "fc05" "0000000000", "Invalid varint encoding"},
      {"huge length, few bytes", "01" "0200" "0500" "ffffffffff" "00", "Out of bounds"},
      {"error text not UTF-8", "00" "02" "c328", "Invalid utf8 string"},
      {"error text cut short", "00" "05" "6162", "Out of bounds"},
  };
  for (const auto& c : cases) {
    // Copying out of a span and decoding in the message's own buffer refuse alike.
    const Bytes bytes = h(c.hex);
    for (auto r : {decode_relay_frame(ByteSpan(bytes)), decode_relay_frame(Bytes(bytes))}) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().kind(), RelayError::Kind::DeserializationError) << c.what;
      EXPECT_EQ(r.error().display(), std::string(prefix) + std::string(c.inner)) << c.what;
    }
  }
}

// An empty result means there is nothing to act on. Server errors and the end of the stream are
// values of the variant, so the caller has to check which alternative it holds.
TEST(RelayFrame, WebSocketMessageKinds) {
  const Bytes binary = h("01" "0200" "0500" "01" "ee");
  auto frame = read_relay_message(WsMessageKind::Binary, binary);
  ASSERT_TRUE(frame.has_value());
  ASSERT_TRUE(std::holds_alternative<RelayMessage>(*frame));
  EXPECT_EQ(std::get<RelayMessage>(*frame).data, h("ee"));

  auto error = read_relay_message(WsMessageKind::Binary, h("0003616263"));
  ASSERT_TRUE(error.has_value());
  ASSERT_TRUE(std::holds_alternative<RelayError>(*error));
  EXPECT_EQ(std::get<RelayError>(*error).display(), "Received an error message from the server: abc");

  // The payload 03e8 is 1000 in network byte order, the WebSocket code for a normal closure.
  auto closed = read_relay_message(WsMessageKind::Close, h("03e8"));
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(std::holds_alternative<RelayEndOfStream>(*closed));

  // Text, ping and pong carry nothing for the system, even when their bytes would decode as a frame.
  for (auto kind : {WsMessageKind::Text, WsMessageKind::Ping, WsMessageKind::Pong}) {
    EXPECT_FALSE(read_relay_message(kind, binary).has_value());
  }
}

TEST(RelayFrame, RoomListLayout) {
  // The relay's first frame to client 3: from ffff, to 0300, 103 bytes of room list (count 3, three entries).
  Bytes list = h("03");
  // The map iterates in ascending id order, the order in which the loop appends entries, so
  // re-encoding can be compared with the list byte for byte.
  std::map<ClientId, ByteArray<32>> expected;
  for (std::uint16_t id = 1; id <= 3; ++id) {
    ByteArray<32> key{};
    key.fill(static_cast<std::uint8_t>(0x10 * id));
    // An id is written as its low byte and then a zero high byte, which is right only while ids
    // stay below 256.
    list.push_back(static_cast<std::uint8_t>(id));
    list.push_back(0);
    list.insert(list.end(), key.begin(), key.end());
    expected.emplace(ClientId(id), key);
  }
  // One count byte plus three entries of 2 + 32 bytes gives 103, which is 0x67, the length
  // hard-coded in the header below. Changing the number of entries means changing both.
  ASSERT_EQ(list.size(), 103u);
  const Bytes wire = concat(h("01ffff0300" "67"), list);

  auto frame = decode_relay_frame(wire);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->from, SERVER_CLIENT_ID);
  EXPECT_EQ(frame->to, ClientId(3));
  // The room list is a second encoding inside the frame's payload, so it is decoded in a separate
  // step.
  auto room = decode<RoomReady>(frame->data);
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(*room, expected);
  EXPECT_EQ(*encode(*room), list);
}

TEST(RelayFrame, RoomListRefusals) {
  // 64 hex digits make one 32-byte key; the 62 digits used below leave it one byte short.
  const std::string key(64, 'a');
  struct Case {
    const char* what;
    std::string hex;
    std::string_view text;
  };
  const Case cases[] = {
      {"descending ids", "02" "0200" + key + "0100" + key, "Collection is not sorted"},
      {"zero id", "01" "0000" + key, "Zero value in a NonZero type"},
      {"count beyond the entries", "03" "0100" + key + "0200" + key, "Out of bounds"},
      {"key cut short", "01" "0100" + key.substr(0, 62), "Out of bounds"},
      {"empty", "", "Out of bounds"},
  };
  for (const auto& c : cases) {
    auto r = decode<RoomReady>(h(c.hex));
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().display(), c.text) << c.what;
  }
  // A repeated id replaces the earlier key.
  const std::string other(64, 'b');
  // Equal neighbouring ids pass the ordering check that refuses descending ones. The count of 3
  // covers the entries on the wire, while the decoded map holds 2.
  auto repeated = decode<RoomReady>(h("03" "0100" + key + "0100" + other + "0200" + key));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->size(), 2u);
  EXPECT_EQ(to_hex(repeated->at(ClientId(1))), other);
}

TEST(RelayFrame, FirstFrameMustComeFromTheRelay) {
  const std::string key(64, 'c');
  // The list is 1 + 2 + 32 = 35 bytes, hence the length prefix 23 in the frames below.
  const Bytes list = h("01" "0400" + key);
  // From the relay to client 4: accepted, the own id is the frame's `to`.
  auto ok = room_list_from_frame(*decode_relay_frame(concat(h("01ffff0400" "23"), list)));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->own_id, ClientId(4));
  EXPECT_EQ(ok->clients.size(), 1u);

  // The same frame from client 4 instead of the relay.
  auto from_client = room_list_from_frame(*decode_relay_frame(concat(h("0104000400" "23"), list)));
  ASSERT_FALSE(from_client.has_value());
  EXPECT_EQ(from_client.error().kind(), WsSetupError::Kind::ReceivedMessageFromSelf);
  EXPECT_EQ(from_client.error().display(), "Received message from self");

  // From the relay, but the list is cut short.
  auto cut = room_list_from_frame(*decode_relay_frame(h("01ffff0400" "03" "020100")));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), WsSetupError::Kind::Deserialization);
  EXPECT_EQ(cut.error().display(), "Failed to deserialize message: `Out of bounds`");
}

TEST(RelayFrame, ClientIdForms) {
  EXPECT_EQ(ClientId(7).debug(), "ClientId(7)");
  EXPECT_EQ(SERVER_CLIENT_ID.value(), 65535);
  EXPECT_FALSE(ClientId::try_from(0).has_value());
  // This comparison also fails if the result is empty, so it checks both acceptance and value.
  EXPECT_EQ(ClientId::try_from(9), ClientId(9));
}

}  // namespace
}  // namespace keldo
