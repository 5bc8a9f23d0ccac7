#include "core/errors/relay_error.h"

#include <array>

namespace keldo {
namespace {

constexpr std::array<VariantText, 3> TEXTS = {{
    {"WebSocketError", "{}"},
    {"DeserializationError", "Failed deserializing `WebSocketMessage`: {}"},
    {"ServerError", "Received an error message from the server: {}"},
}};

// A relay frame is always read with the compact decoder, so a decoding failure is always this kind.
constexpr VariantText COMPACT_DECODE_FAILED = {"Zerid", "Zerid deserialization failed: {}"};

const VariantText& row(RelayError::Kind kind) { return TEXTS.at(static_cast<std::size_t>(kind)); }

}  // namespace

RelayError RelayError::web_socket_error(std::string client_text) {
  return RelayError(Kind::WebSocketError, std::move(client_text));
}

RelayError RelayError::deserialization_error(DeserializeError error) {
  RelayError e(Kind::DeserializationError, {});
  e.decode_error_.emplace(error);
  return e;
}

RelayError RelayError::server_error(std::string text) { return RelayError(Kind::ServerError, std::move(text)); }

const DeserializeError* RelayError::deserialize_error() const {
  return decode_error_ ? &decode_error_->get() : nullptr;
}

std::string RelayError::display() const {
  switch (kind_) {
    case Kind::DeserializationError:
      return fill_text(row(kind_).text, {fill_text(COMPACT_DECODE_FAILED.text, {decode_error_->get().display()})});
    case Kind::WebSocketError:
    case Kind::ServerError:
      break;
  }
  return fill_text(row(kind_).text, {text_});
}

std::string RelayError::debug() const {
  if (kind_ == Kind::DeserializationError) {
    return debug_tuple(row(kind_).name, {debug_tuple(COMPACT_DECODE_FAILED.name, {decode_error_->get().debug()})});
  }
  return debug_tuple(row(kind_).name, {string_debug(text_)});
}

const ErrorObject* RelayError::source() const {
  return decode_error_ ? &decode_error_->object() : nullptr;
}

}  // namespace keldo
