#pragma once
// What travels between executor handles and the routing loop: outgoing ProtocolMessages, incoming
// ProtocolReceivedMessages, and the commands that handles queue for the loop.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "session/channel.h"
#include "session/uc_tag.h"

namespace keldo {

// A party's number, from 1. As a destination, 0 means every other party of the sub-session.
using PartyId = std::uint16_t;
inline constexpr PartyId TO_ALL = 0;

// The largest party set that an executor accepts.
inline constexpr std::size_t MAX_PARTIES = 8192;

// The session's party ids, ascending, the own id included; shared read-only by every handle.
using PartyList = std::shared_ptr<const std::vector<PartyId>>;

struct ProtocolMessage {
  Bytes body;  // the compact encoding of the value, with room for the 32 tag bytes behind it
  UcTag uc_tag;
  PartyId destination = TO_ALL;
};

struct ProtocolReceivedMessage {
  Bytes body;  // the plaintext without its trailing tag
  PartyId from = 0;
};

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
