#pragma once
// The errors of room creation over HTTPS:
// - RoomRequestError: one HTTPS GET with its retries (a failure of the HTTP client, or a URI that is not
//   https);
// - RoomClientError: the request failed, or its body is no room id.

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/room_id.h"

namespace keldo {

class RoomRequestError {
 public:
  enum class Kind : std::uint8_t { Connection, InvalidURIScheme };

  // The HTTP client's failure (exchange, status, body, or a request it could not prepare), with its text.
  static RoomRequestError connection(PlatformError client_error);
  // The whole URI that was refused because its scheme is not exactly "https".
  static RoomRequestError invalid_uri_scheme(std::string uri);

  Kind kind() const { return kind_; }
  const std::string& uri() const { return uri_; }
  // The scheme of the refused URI (the letters before "://"), if it has one.
  std::optional<std::string> uri_scheme() const;

  std::string display() const;
  std::string debug() const;
  // Connection names the HTTP client's error; InvalidURIScheme names none.
  const ErrorObject* source() const { return client_error_ ? &client_error_->object() : nullptr; }

 private:
  explicit RoomRequestError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<Boxed<PlatformError>> client_error_;
  std::string uri_;
};

class RoomClientError {
 public:
  enum class Kind : std::uint8_t { RequestFailed, InvalidRoomId };

  // The request's failure, kept as an ErrorObject that holds the RoomRequestError.
  static RoomClientError request_failed(ErrorObject request_error);
  // The response body is not exactly 32 hexadecimal digits.
  static RoomClientError invalid_room_id(RoomIdParseError error);

  Kind kind() const { return kind_; }
  const ErrorObject& inner() const { return inner_; }
  const RoomRequestError* request_error() const { return inner_.get_if<RoomRequestError>(); }
  const RoomIdParseError* parse_error() const { return inner_.get_if<RoomIdParseError>(); }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return &inner_; }

 private:
  RoomClientError(Kind kind, ErrorObject inner) : kind_(kind), inner_(std::move(inner)) {}

  Kind kind_;
  ErrorObject inner_;
};

}  // namespace keldo
