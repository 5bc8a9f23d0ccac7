#pragma once
// The relay server's address as the caller gives it: a URI authority (optional user information and "@",
// a registered name, IPv4 address or bracketed IPv6 address, optional ":" and port), never empty, with no
// scheme, path, query or fragment. The text is kept exactly as accepted and shared cheaply: every address
// built from it (the room-creation request, the join address) copies it unchanged.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace keldo::transport {

// Why a text is not a URI authority.
struct UriAuthorityError {
  enum class Kind : std::uint8_t { Empty, InvalidUriChar, InvalidAuthority };

  Kind kind = Kind::Empty;

  // "empty string", "invalid uri character", "invalid authority".
  std::string display() const;
  // "Empty", "InvalidUriChar", "InvalidAuthority".
  std::string debug() const;
  friend bool operator==(const UriAuthorityError&, const UriAuthorityError&) = default;
};

// Refusal of a host text. It has no display text of its own: callers show the parser's.
struct InvalidHostAddressError {
  UriAuthorityError uri;

  // "InvalidHostAddressError(InvalidUriChar)".
  std::string debug() const { return "InvalidHostAddressError(" + uri.debug() + ")"; }
  friend bool operator==(const InvalidHostAddressError&, const InvalidHostAddressError&) = default;
};

class HostAddress {
 public:
  // Scans the text once: the empty text is Empty; a byte outside the authority characters, or a "/", "?"
  // or "#" (which would end the authority before the end of the text), is InvalidUriChar; a misplaced
  // bracket, too many colons, a trailing "@" or a "%" outside user information and IPv6 zones is
  // InvalidAuthority. The port is not examined.
  static Result<HostAddress, InvalidHostAddressError> parse(std::string_view text);

  std::string_view text() const { return *text_; }
  friend bool operator==(const HostAddress& a, const HostAddress& b) { return a.text() == b.text(); }

 private:
  explicit HostAddress(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;
};

}  // namespace keldo::transport
