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

struct ProtocolMessage {
  Bytes body;  // the compact encoding of the value, with room for the 32 tag bytes behind it
  UcTag uc_tag;
  PartyId destination = EVERY_OTHER_PARTY;
};

struct ProtocolReceivedMessage {
  Bytes body;  // the plaintext without its trailing tag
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
