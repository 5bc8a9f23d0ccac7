#pragma once
// The session's executor over the relay. build_ws_executor checks the relay's room list against the numbered
// parties, runs every pairwise Noise KK handshake, and builds the executor; the routing loop then moves every
// protocol message through the EncryptedCommunicator: one Noise transport message per relay frame, with the
// sender's and the recipient's party ids (2 bytes little-endian each) as associated data.
//
// After set-up the communicator belongs to the routing loop alone, which may keep one receive waiting while
// it sends (both from one strand). Each direction of a pair has its own nonce counter, so frames must arrive
// in the order sent; the relay keeps that order, and frames left over from the handshake are returned first.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include "core/bytes.h"
#include "core/errors/communicator_error.h"
#include "core/errors/encrypted_channel_error.h"
#include "core/errors/error_object.h"
#include "core/errors/ws_setup_error.h"
#include "core/result.h"
#include "session/communicator.h"
#include "session/executor.h"
#include "session/executor_handle.h"
#include "transport/noise_sessions.h"
#include "transport/relay_socket.h"
#include "transport/room_wait.h"

namespace keldo::transport {

// The largest plaintext one Noise transport message carries: 1,048,575 bytes less the 16-byte tag.
inline constexpr std::size_t MAX_PLAINTEXT_LEN = NoiseKk::MAX_MESSAGE_LEN - NoiseKk::TAG_LEN;

class EncryptedCommunicator final : public Communicator {
 public:
  EncryptedCommunicator(std::unique_ptr<RelaySocket> socket, ClientPartyMap clients, ClientId own_client,
                        NoiseSessions sessions);

  // Runs every pairwise handshake over the relay; frames that come early stay queued for receive_decrypted.
  boost::asio::awaitable<Result<void, EncryptedChannelError>> handshake();

  // Encrypts in the destination's session and sends one frame, flushed. RelaySendFailed (also for a plaintext
  // above MAX_PLAINTEXT_LEN, refused before encryption) or UnknownParty.
  boost::asio::awaitable<Result<void, CommunicatorError>> send_encrypted(PartyId to, SecretBytes plaintext) override;

  // The next frame, from the handshake's queue first, then the socket, decrypted in place. RelayReceiveFailed,
  // DecryptionFailed (the session is left as it was) or UnknownParty. A frame is taken only when it is
  // returned; a cancelled receive throws.
  boost::asio::awaitable<Result<ReceivedPlaintext, CommunicatorError>> receive_decrypted() override;

  // A close message, under the socket's deadline.
  boost::asio::awaitable<Result<void, ErrorObject>> close_relay() override;

  PartyId own_party_id() const { return sessions_.own_id; }
  std::size_t early_frames() const { return early_.size(); }

 private:
  RelaySendingSide sending_side() { return RelaySendingSide{*socket_, clients_.party_to_client, own_client_}; }

  std::unique_ptr<RelaySocket> socket_;
  std::deque<PartyFrame> early_;
  ClientPartyMap clients_;
  ClientId own_client_;
  NoiseSessions sessions_;
};

// The root tag of every session: BLAKE3 derive-key "UC_TAG KELDO v0.1" over eight zero bytes.
UcTag session_root_tag();

struct WsExecutor {
  ExecutorBuilder builder;
  ExecutorHandle root;
};

// Sets the session up on a room whose session hash the runner has completed: PublicKeyMismatch when the room
// list and the party keys are not the same keys, Handshake when a pairwise handshake fails. Runs in the
// operation's task; the runner then starts launch(builder) as a task of its own.
boost::asio::awaitable<Result<WsExecutor, WsSetupError>> build_ws_executor(RoomConnection room);

}  // namespace keldo::transport
