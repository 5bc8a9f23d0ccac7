/*
 * Builds one session per peer, links relay clients to parties, and takes the sessions through the
 * handshake. noise_handshake works in three phases: it sends the first message where this side is
 * initiator, answers the first messages of the other peers, then reads the replies to its own.
 * HandshakeFrameReceiver stands between the socket and these phases: await_from starts a round,
 * next delivers one frame per awaited party, and frames from other parties wait in early_ for a
 * later round. An error ends the handshake with the sessions part way through.
 */
#include "transport/noise_sessions.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/panic.h"

namespace keldo::transport {

namespace asio = boost::asio;

NoiseSessions init_noise_sessions(PartyKeys party_keys, const TransportKeypair& own) {
  const ByteArray<32> prologue = party_keys.session_hash().finalize();
  const std::vector<PartyId>& ids = *party_keys.ids();
  const std::vector<X25519PublicKey>& keys = *party_keys.keys();
  if (ids.size() != keys.size()) panic("assertion `left == right` failed");

  NoiseSessions out{party_keys.ids(), party_keys.keys(), {}, PartyId{0}};
  std::optional<PartyId> own_id;
  const X25519PublicKey& own_key = own.public_key();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == own_key) {
      if (own_id) panic("assertion failed: my_id.is_none()");
      own_id = ids[i];
      continue;
    }
    // The peer compares the same two keys the other way round, so each pair gets exactly one
    // initiator. With keys A < B < C, party B answers A and initiates to C.
    const bool initiator = own_key < keys[i];
    out.sessions.emplace(ids[i], NoiseKk(initiator, own, keys[i], prologue));
  }
  if (!own_id) panic("The own transport key is not among the parties");
  out.own_id = *own_id;
  return out;
}

ClientPartyMap map_clients_to_parties(const RoomReady& room_list, ClientId own_client,
                                      const std::vector<PartyId>& ids, const std::vector<X25519PublicKey>& keys) {
  if (ids.size() != keys.size()) panic("assertion `left == right` failed");
  ClientPartyMap map;
  for (const auto& [client, key] : room_list) {
    if (client == own_client) continue;
    // The keys are strictly ascending, so the first equal one is found by a binary search.
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    // lower_bound gives the first key not below the target, which may be a different one: among 2,
    // 5, 9 a search for 6 stops at 9. Hence the equality test as well as the end test.
    if (it == keys.end() || *it != key) panic("Can't fail, pubkeys and identifiers are the same");
    const PartyId party = ids[static_cast<std::size_t>(it - keys.begin())];
    map.client_to_party.insert_or_assign(client, party);
    map.party_to_client.insert_or_assign(party, client);
  }
  return map;
}

void HandshakeFrameReceiver::await_from(std::vector<PartyId> parties) {
  awaited_ = std::move(parties);
  // Frames kept from earlier rounds have to be checked against the new list.
  scan_ = 0;
}

bool HandshakeFrameReceiver::take_awaited(PartyId from) {
  const auto it = std::find(awaited_.begin(), awaited_.end(), from);
  if (it == awaited_.end()) return false;
  *it = awaited_.back();
  // The last entry has filled the gap, as order does not matter. With the party removed, a second
  // frame from it in this round goes to early_ if there is room, rather than to the caller.
  awaited_.pop_back();
  return true;
}

asio::awaitable<Result<std::optional<PartyFrame>, EncryptedChannelError>> HandshakeFrameReceiver::next() {
  using Out = Result<std::optional<PartyFrame>, EncryptedChannelError>;
  // Empty means every awaited party has delivered; the caller takes nullopt as the end of the
  // round.
  if (awaited_.empty()) co_return Out(std::nullopt);

  while (scan_ < early_.size()) {
    if (take_awaited(early_[scan_].from)) {
      PartyFrame frame = std::move(early_[scan_]);
      // The next frame moves into this index, so scan_ must stay where it is.
      early_.erase(early_.begin() + static_cast<std::ptrdiff_t>(scan_));
      early_bytes_ -= frame.data.capacity();
      co_return Out(std::move(frame));
    }
    ++scan_;
  }

  for (;;) {
    RelayReceive received = co_await socket_.receive();
    if (std::holds_alternative<RelayTimeout>(received)) {
      co_return fail(EncryptedChannelError::handshake_receive_failed(WsError::timeout(socket_.duration())));
    }
    if (std::holds_alternative<RelayEndOfStream>(received)) {
      co_return fail(EncryptedChannelError::handshake_receive_failed(WsError::socket_closed_too_early()));
    }
    if (auto* error = std::get_if<RelayError>(&received)) {
      co_return fail(EncryptedChannelError::handshake_receive_failed(WsError::transport(std::move(*error))));
    }
    RelayMessage& message = std::get<RelayMessage>(received);
    const auto client = clients_.find(message.from);
    if (client == clients_.end()) {
      co_return fail(EncryptedChannelError::handshake_receive_failed(WsError::unknown_client(message.from.value())));
    }
    PartyFrame frame{client->second, std::move(message.data)};
    // A frame awaited now is handed over without counting against the limits, which cover only
    // stored frames.
    if (take_awaited(frame.from)) co_return Out(std::move(frame));
    const std::size_t size = fit_to_size(frame.data);
    // Subtracting avoids an overflow in early_bytes_ + size and relies on early_bytes_ being at
    // most byte_limit_. With 1,000 allowed and 900 held, 100 more fits and 101 does not.
    if (early_.size() >= limit_ || size > byte_limit_ - early_bytes_) {
      co_return fail(EncryptedChannelError::handshake_receive_failed(WsError::too_many_unexpected_messages()));
    }
    early_bytes_ += size;
    early_.push_back(std::move(frame));
    // Checked against this round's awaited parties just now; the round only ever awaits fewer.
    scan_ = early_.size();
  }
}

namespace {

std::vector<PartyId> peers_with_role(const NoiseSessions& sessions, bool initiator) {
  std::vector<PartyId> out;
  for (const auto& [id, session] : sessions.sessions) {
    // The flag is this side's own role: false selects the peers that send the first message.
    if (session.is_initiator() == initiator) out.push_back(id);
  }
  return out;
}

}  // namespace

asio::awaitable<Result<void, EncryptedChannelError>> noise_handshake(HandshakeFrameReceiver& receiver,
                                                                     NoiseSessions& sessions, RelaySendingSide side) {
  using Out = Result<void, EncryptedChannelError>;

  // Initiator messages: only sends, so no phase waits on another in a cycle.
  for (auto& [id, session] : sessions.sessions) {
    if (session.is_transport()) panic("assertion failed: !ns.is_transport()");
    if (!session.is_initiator()) continue;
    Bytes message(NoiseKk::HANDSHAKE_MESSAGE_LEN, 0);
    if (auto written = session.write_message(message); !written) {
      co_return fail(EncryptedChannelError::noise_failed(written.error()));
    }
    if (auto sent = co_await send_frame(side, std::move(message), id); !sent) {
      co_return fail(EncryptedChannelError::handshake_send_failed(std::move(sent.error())));
    }
  }

  // Responder replies: each message 1 is answered with a message 2 of the same length.
  if (receiver.awaiting()) panic("Should never be left with a non-empty buffer");
  // A fast peer may answer this side's first message during this round. Its reply is not awaited
  // yet, so the receiver keeps it for the last round.
  receiver.await_from(peers_with_role(sessions, false));
  for (;;) {
    auto received = co_await receiver.next();
    if (!received) co_return fail(std::move(received.error()));
    if (!*received) break;
    PartyFrame& frame = **received;
    const auto it = sessions.sessions.find(frame.from);
    if (it == sessions.sessions.end()) co_return fail(EncryptedChannelError::unknown_sender(frame.from));
    NoiseKk& session = it->second;
    if (auto read = session.read_message(frame.data); !read) {
      co_return fail(EncryptedChannelError::noise_failed(read.error()));
    }
    Bytes reply(frame.data.size(), 0);
    // The read took the session from count 0 to 1, so this write is message 2 and ends in split.
    if (auto written = session.write_message(reply); !written) {
      co_return fail(EncryptedChannelError::noise_failed(written.error()));
    }
    if (auto sent = co_await send_frame(side, std::move(reply), frame.from); !sent) {
      co_return fail(EncryptedChannelError::handshake_send_failed(std::move(sent.error())));
    }
  }

  // Initiator completions.
  if (receiver.awaiting()) panic("Should never be left with a non-empty buffer");
  receiver.await_from(peers_with_role(sessions, true));
  for (;;) {
    auto received = co_await receiver.next();
    if (!received) co_return fail(std::move(received.error()));
    if (!*received) break;
    PartyFrame& frame = **received;
    const auto it = sessions.sessions.find(frame.from);
    if (it == sessions.sessions.end()) co_return fail(EncryptedChannelError::unknown_sender(frame.from));
    // This is message 2, so a successful read runs split. Once the round ends, sessions of both
    // roles that began at count 0 have reached transport.
    if (auto read = it->second.read_message(frame.data); !read) {
      co_return fail(EncryptedChannelError::noise_failed(read.error()));
    }
  }
  co_return Out{};
}

}  // namespace keldo::transport
