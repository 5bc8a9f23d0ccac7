/*
 * Builds and renders the errors of room requests and of the room client. A RoomRequestError holds
 * either a client failure or the offending URI, and its kind decides which one is read. A
 * RoomClientError always wraps one inner error, so its rendering needs no branch on the kind.
 */
#include "core/errors/room_client_error.h"

#include <array>

namespace keldo {
namespace {

constexpr std::array<VariantText, 2> REQUEST_TEXTS = {{
    {"Connection", "Failed connecting to server: `{}`"},
    {"InvalidURIScheme", "Invalid URI scheme: `{}`"},
}};

constexpr std::array<VariantText, 2> CLIENT_TEXTS = {{
    {"RequestFailed", "Failed connecting to server: `{}`"},
    {"InvalidRoomId", "Failed parsing UUID response: `{}`"},
}};

// Accepts a letter followed by letters, digits, '+', '-' or '.': "git+ssh" passes, "9p" fails on
// its first character. The empty case must return before s[0] is read.
bool is_scheme(std::string_view s) {
  if (s.empty()) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

RoomRequestError RoomRequestError::connection(PlatformError client_error) {
  RoomRequestError e(Kind::Connection);
  e.client_error_.emplace(std::move(client_error));
  return e;
}

RoomRequestError RoomRequestError::invalid_uri_scheme(std::string uri) {
  RoomRequestError e(Kind::InvalidURIScheme);
  e.uri_ = std::move(uri);
  return e;
}

std::optional<std::string> RoomRequestError::uri_scheme() const {
  const std::size_t end = uri_.find("://");
  if (end == std::string::npos || !is_scheme(std::string_view(uri_).substr(0, end))) return std::nullopt;
  return uri_.substr(0, end);
}

std::string RoomRequestError::display() const {
  const VariantText& r = REQUEST_TEXTS.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::Connection) return fill_text(r.text, {client_error_->get().display()});
  // Only the scheme is shown, wrapped in Some(...), or None if the URI has none; debug() gives the
  // whole URI.
  const std::optional<std::string> scheme = uri_scheme();
  return fill_text(r.text, {scheme ? "Some(" + string_debug(*scheme) + ")" : std::string("None")});
}

std::string RoomRequestError::debug() const {
  const VariantText& r = REQUEST_TEXTS.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::Connection) return debug_tuple(r.name, {client_error_->get().debug()});
  return debug_tuple(r.name, {uri_});
}

RoomClientError RoomClientError::request_failed(ErrorObject request_error) {
  return RoomClientError(Kind::RequestFailed, std::move(request_error));
}

RoomClientError RoomClientError::invalid_room_id(RoomIdParseError error) {
  return RoomClientError(Kind::InvalidRoomId, error);
}

std::string RoomClientError::display() const {
  return fill_text(CLIENT_TEXTS.at(static_cast<std::size_t>(kind_)).text, {inner_.display()});
}

std::string RoomClientError::debug() const {
  return debug_tuple(CLIENT_TEXTS.at(static_cast<std::size_t>(kind_)).name, {inner_.debug()});
}

}  // namespace keldo
