/*
 * Builds relay errors and renders them from a table indexed by kind. Client and server failures
 * keep their text in text_, while a decoding failure keeps a boxed error instead, so each reader
 * checks which of the two is in use before touching it.
 */
#include "core/errors/relay_error.h"

#include <array>

namespace keldo {
namespace {

constexpr std::array<VariantText, 3> RELAY_TEXTS = {{
    {"WebSocketError", "{}"},
    {"DeserializationError", "Failed deserializing `WebSocketMessage`: {}"},
    {"ServerError", "Received an error message from the server: {}"},
}};

// Kind values double as row numbers, so both orders must match.
const VariantText& row(RelayError::Kind kind) { return RELAY_TEXTS.at(static_cast<std::size_t>(kind)); }

}  // namespace

RelayError RelayError::web_socket_error(std::string client_text) {
  return RelayError(Kind::WebSocketError, std::move(client_text));
}

RelayError RelayError::deserialization_error(DeserializeError error) {
  // Wraps the compact decoder's error, then continues in the overload below.
  return deserialization_error(MessageDeserializeError::from_zerid(error));
}

RelayError RelayError::deserialization_error(MessageDeserializeError error) {
  // text_ is left empty; the details live in decode_error_.
  RelayError e(Kind::DeserializationError, {});
  e.decode_error_.emplace(std::move(error));
  return e;
}

RelayError RelayError::server_error(std::string text) { return RelayError(Kind::ServerError, std::move(text)); }

const MessageDeserializeError* RelayError::deserialize_error() const {
  return decode_error_ ? &decode_error_->get() : nullptr;
}

std::string RelayError::display() const {
  if (kind_ == Kind::DeserializationError) return fill_text(row(kind_).text, {decode_error_->get().display()});
  return fill_text(row(kind_).text, {text_});
}

std::string RelayError::debug() const {
  if (kind_ == Kind::DeserializationError) {
    return debug_tuple(row(kind_).name, {decode_error_->get().debug()});
  }
  // The raw text passes through string_debug() here, while display() inserts it untouched.
  return debug_tuple(row(kind_).name, {string_debug(text_)});
}

const ErrorObject* RelayError::source() const {
  // object() gives the type-erased view needed for the chain, get() the typed one.
  return decode_error_ ? &decode_error_->object() : nullptr;
}

}  // namespace keldo
