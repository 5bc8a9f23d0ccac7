#pragma once
// RelayError: the error of reading a frame from the relay (a failure of the WebSocket client, a frame that
// does not decode, or an error frame that the relay sent).

#include <cstdint>
#include <optional>
#include <string>

#include "core/compact_encoding.h"
#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/party.h"

namespace keldo {

class RelayError {
 public:
  enum class Kind : std::uint8_t { WebSocketError, DeserializationError, ServerError };

  // The WebSocket client's failure, with its text as the client gave it.
  static RelayError web_socket_error(std::string client_text);
  // A relay frame that does not decode. Frames are read with the compact decoder, so the reader passes its
  // DeserializeError, which is carried as the Zerid kind.
  static RelayError deserialization_error(DeserializeError error);
  static RelayError deserialization_error(MessageDeserializeError error);
  // The text of the relay's own error frame.
  static RelayError server_error(std::string text);

  Kind kind() const { return kind_; }
  // The client's text (WebSocketError) or the relay's text (ServerError); empty otherwise.
  const std::string& text() const { return text_; }
  // The decoding failure of a DeserializationError, else nullptr.
  const MessageDeserializeError* deserialize_error() const;

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const;

 private:
  RelayError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::optional<Boxed<MessageDeserializeError>> decode_error_;
};

}  // namespace keldo
