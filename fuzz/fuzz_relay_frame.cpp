// Relay frames as the relay sends them: one binary WebSocket message of any kind, the frame decoder, and the
// room list out of a first frame. A Message frame that decodes must be the frame we would write for it; a
// room list must read back from what we would write for it.
#include "fuzz/fuzz.h"
#include "transport/relay_frame.h"

using namespace keldo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t selector = in.byte();
  const ByteSpan payload = in.rest();
  if (selector & 0x80) {
    // The bytes as the data of the relay's first frame, to a chosen own id.
    const std::uint16_t to = static_cast<std::uint16_t>(selector & 0x7f) + 1;
    const RelayMessage first{SERVER_CLIENT_ID, ClientId(to), Bytes(payload.begin(), payload.end())};
    if (auto list = room_list_from_frame(first)) {
      FUZZ_CHECK(list->own_id == ClientId(to));
      FUZZ_CHECK(list->clients.size() <= 65535);
      // Ids never descend; a repeated id replaces the earlier entry, so the list written back may be shorter
      // than the one read, and must read back as itself.
      Bytes again;
      Writer w(again);
      w.write_length(list->clients.size());
      for (const auto& [id, key] : list->clients) {
        w.put(id);
        w.write(key);
      }
      FUZZ_CHECK(again.size() <= payload.size());
      auto reread = room_list_from_frame(RelayMessage{SERVER_CLIENT_ID, ClientId(to), again});
      FUZZ_CHECK(reread.has_value());
      FUZZ_CHECK(reread->clients == list->clients);
    } else {
      (void)list.error().display();
    }
    return 0;
  }
  const auto kind = static_cast<WsMessageKind>(selector % 5);
  auto read = read_relay_message(kind, payload);
  if (kind != WsMessageKind::Binary) return 0;
  FUZZ_CHECK(read.has_value());
  if (auto* m = std::get_if<RelayMessage>(&*read)) {
    const Bytes frame = encode_message_frame(m->from, m->to, m->data);
    FUZZ_CHECK(frame.size() == message_frame_size(m->data.size()));
    FUZZ_CHECK(frame.size() <= payload.size());
    FUZZ_CHECK(std::equal(frame.begin(), frame.end(), payload.begin()));
  } else if (auto* e = std::get_if<RelayError>(&*read)) {
    (void)e->display();
  }
  return 0;
}
