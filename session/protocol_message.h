#pragma once
// What travels between executor handles and the routing loop: outgoing ProtocolMessages, incoming
// ProtocolReceivedMessages, and the commands that handles queue for the loop.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/party.h"
#include "session/channel.h"
#include "session/uc_tag.h"

namespace keldo {

// The session's party ids, ascending, the own id included; shared read-only by every handle.
using PartyList = std::shared_ptr<const std::vector<PartyId>>;

// Both message types keep their bodies in SecretBytes: a body can carry shares, OT and multiplication data or
// nonces, and is wiped wherever it is dropped (a failed send, a loop that ends with commands or messages
// still queued, a handle released with messages held).
struct ProtocolMessage {
  SecretBytes body;  // the compact encoding of the value, with room for the 32 tag bytes behind it
  UcTag uc_tag;
  PartyId destination = EVERY_OTHER_PARTY;
};

struct ProtocolReceivedMessage {
  SecretBytes body;  // the plaintext without its trailing tag
  PartyId from{};
};

// A handle's channel bounds the bytes that the bodies it holds take.
inline std::size_t channel_bytes(const ProtocolReceivedMessage& message) { return message.body.capacity(); }

using HandleSender = Sender<ProtocolReceivedMessage>;
using HandleReceiver = Receiver<ProtocolReceivedMessage>;

struct SendCommand {
  ProtocolMessage message;
};
struct RegisterCommand {
  HandleSender sender;
  PartyList parties;
  UcTag uc_tag;
};
struct DeregisterCommand {
  UcTag uc_tag;
};
using ExecutorCommand = std::variant<SendCommand, RegisterCommand, DeregisterCommand>;

// Handles to loop: unbounded, so that sending never blocks a protocol step.
using CommandSender = Sender<ExecutorCommand>;
using CommandReceiver = Receiver<ExecutorCommand>;

}  // namespace keldo
