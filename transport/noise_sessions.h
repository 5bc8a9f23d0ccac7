#pragma once
// The pairwise Noise KK sessions of one run and their handshakes over the relay.
//
// Between two parties the one whose transport key is smaller in bytewise order initiates. All handshakes run
// at once over the single relay connection in three phases: every initiator message 1 is sent, then each
// message 1 received is answered, then each message 2 received completes a session. Frames that arrive from
// a party not awaited at that moment (a message 2 during the answering phase, or a transport frame from a
// peer that has already finished) are kept, in arrival order, in a queue of at most 1024 frames and
// handshake_buffer_bytes of them; the encrypted communicator reads that queue before the socket.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "core/errors/encrypted_channel_error.h"
#include "core/party.h"
#include "core/result.h"
#include "core/transport_key.h"
#include "session/executor.h"
#include "transport/noise_kk.h"
#include "transport/party_numbering.h"
#include "transport/relay_frame.h"
#include "transport/relay_socket.h"

namespace keldo::transport {

// The most early frames the handshake keeps.
inline constexpr std::size_t HANDSHAKE_BUFFER_LIMIT = 1024;
// The most bytes of early frames it keeps in a run of n parties. A peer that finished first can have sent two
// rounds of messages before it needs one of this party's; each holds at most the storage of the largest honest
// message (whose 48 bytes of tag and MAC fit in the room that it leaves).
constexpr std::size_t handshake_buffer_bytes(std::size_t party_count) {
  return 2 * party_count * largest_honest_message(party_count);
}

struct NoiseSessions {
  PartyIdList ids;
  PartyKeyList keys;
  // One session per party but the own one.
  std::map<PartyId, NoiseKk> sessions;
  PartyId own_id;
};

// Finalises the session hash into the prologue and makes one session per other party, with the role fixed by
// the order of the two static keys. The own key must be in the list exactly once (the numbering and the room
// wait make sure of it); otherwise the task stops.
NoiseSessions init_noise_sessions(PartyKeys party_keys, const TransportKeypair& own);

// The relay's client numbers against the party ids; neither map has the own client or party.
struct ClientPartyMap {
  std::map<ClientId, PartyId> client_to_party;
  std::map<PartyId, ClientId> party_to_client;
};

// Every client of the room list but the own one, mapped through its key. Every key of the list must be a party
// key (build_ws_executor checks the two sets before); otherwise the task stops.
ClientPartyMap map_clients_to_parties(const RoomReady& room_list, ClientId own_client,
                                      const std::vector<PartyId>& ids, const std::vector<X25519PublicKey>& keys);

// One frame received from a party.
struct PartyFrame {
  PartyId from;
  Bytes data;
};

// The buffered receive of the handshake over the relay: the next frame from an awaited party, taken from the
// early-frame queue first, then from the socket, keeping every other frame in the queue. The socket, the client
// map and the queue are borrowed from the encrypted communicator, which keeps the queue afterwards.
class HandshakeFrameReceiver {
 public:
  HandshakeFrameReceiver(RelaySocket& socket, const std::map<ClientId, PartyId>& client_to_party,
                         std::deque<PartyFrame>& early_frames, std::size_t limit = HANDSHAKE_BUFFER_LIMIT)
      : socket_(socket),
        clients_(client_to_party),
        early_(early_frames),
        limit_(limit),
        byte_limit_(handshake_buffer_bytes(client_to_party.size() + 1)) {}

  // Starts a round: the parties from which one frame each is expected next. The queue is searched afresh.
  void await_from(std::vector<PartyId> parties);
  bool awaiting() const { return !awaited_.empty(); }

  // The next frame from an awaited party, or nothing once every awaited party has sent one. Fails with
  // HandshakeReceiveFailed: Timeout, SocketClosedTooEarly, Transport, UnknownClient, or
  // TooManyUnexpectedMessages when a frame would be the 1025th kept or pass the bytes kept.
  boost::asio::awaitable<Result<std::optional<PartyFrame>, EncryptedChannelError>> next();

 private:
  bool take_awaited(PartyId from);

  RelaySocket& socket_;
  const std::map<ClientId, PartyId>& clients_;
  std::deque<PartyFrame>& early_;
  std::size_t limit_;
  std::size_t byte_limit_;
  std::size_t early_bytes_ = 0;  // of the frames this receiver kept
  std::vector<PartyId> awaited_;
  std::size_t scan_ = 0;
};

// Runs every pairwise handshake. On success every session is in transport mode; the first failure is returned
// at once and the sessions are to be abandoned. A run with one party has nothing to do.
boost::asio::awaitable<Result<void, EncryptedChannelError>> noise_handshake(HandshakeFrameReceiver& receiver,
                                                                            NoiseSessions& sessions,
                                                                            RelaySendingSide side);

}  // namespace keldo::transport
