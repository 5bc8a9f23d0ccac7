#pragma once
// Communicator: what the routing loop sends and receives through. The encrypted relay communicator
// implements it over the relay; InMemoryCommunicator implements it between parties of one process.
//
// Contract with `launch`:
// - every plaintext is a message body followed by the 32 bytes of the sender handle's UcTag;
// - at most one send_encrypted (or close_relay) and at most one receive_decrypted are in flight at a time,
//   and the two may overlap, like the two directions of one socket; all calls come from one strand;
// - receive_decrypted must end promptly with an exception when its awaiting coroutine is cancelled
//   (terminal cancellation through asio's cancellation slot): the loop cancels the receive that is still
//   outstanding when it ends, and then releases the communicator.

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/errors/communicator_error.h"
#include "core/errors/error_object.h"
#include "core/result.h"
#include "session/protocol_message.h"

namespace keldo {

struct ReceivedPlaintext {
  SecretBytes plaintext;  // wiped when dropped, as the received body it becomes
  PartyId from{};
};

class Communicator {
 public:
  virtual ~Communicator() = default;

  // RelaySendFailed or UnknownParty on failure.
  virtual boost::asio::awaitable<Result<void, CommunicatorError>> send_encrypted(PartyId to,
                                                                                 SecretBytes plaintext) = 0;
  // RelayReceiveFailed, DecryptionFailed or UnknownParty on failure.
  virtual boost::asio::awaitable<Result<ReceivedPlaintext, CommunicatorError>> receive_decrypted() = 0;
  // Closes the relay connection; the loop discards the error.
  virtual boost::asio::awaitable<Result<void, ErrorObject>> close_relay() = 0;
};

}  // namespace keldo
