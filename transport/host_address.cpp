#include "transport/host_address.h"

namespace keldo::transport {
namespace {

// Letters, digits and the sub-delimiters and unreserved marks that may stand in an authority, besides the
// characters with a structural role (":", "@", "[", "]", "%") that the scan handles itself.
bool plain_authority_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case ';': case '=': case '_': case '~':
      return true;
    default:
      return false;
  }
}

// Eight colons fit a bracketed IPv6 address with a port; a ninth cannot be part of any authority.
constexpr int MAX_COLONS = 8;

Result<std::size_t, UriAuthorityError> authority_end(std::string_view s) {
  using Kind = UriAuthorityError::Kind;
  int colons = 0;  // since the start or the last "@" or "]"
  bool open_bracket = false;
  bool close_bracket = false;
  bool percent_pending = false;  // a "%" since the start or the last "@" or "]"
  std::size_t end = s.size();
  std::size_t at_sign = std::string_view::npos;

  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '/' || c == '?' || c == '#') {
      end = i;
      break;
    }
    switch (c) {
      case ':':
        if (colons >= MAX_COLONS) return fail(UriAuthorityError{Kind::InvalidAuthority});
        ++colons;
        break;
      case '[':
        if (percent_pending || open_bracket) return fail(UriAuthorityError{Kind::InvalidAuthority});
        open_bracket = true;
        break;
      case ']':
        if (!open_bracket || close_bracket) return fail(UriAuthorityError{Kind::InvalidAuthority});
        close_bracket = true;
        colons = 0;
        percent_pending = false;
        break;
      case '@':
        at_sign = i;
        colons = 0;
        percent_pending = false;
        break;
      case '%':
        percent_pending = true;
        break;
      default:
        if (!plain_authority_char(c)) return fail(UriAuthorityError{Kind::InvalidUriChar});
    }
  }

  if (open_bracket != close_bracket) return fail(UriAuthorityError{Kind::InvalidAuthority});
  if (colons > 1) return fail(UriAuthorityError{Kind::InvalidAuthority});
  if (end > 0 && at_sign == end - 1) return fail(UriAuthorityError{Kind::InvalidAuthority});
  if (percent_pending) return fail(UriAuthorityError{Kind::InvalidAuthority});
  return end;
}

}  // namespace

std::string UriAuthorityError::display() const {
  switch (kind) {
    case Kind::Empty:
      return "empty string";
    case Kind::InvalidUriChar:
      return "invalid uri character";
    case Kind::InvalidAuthority:
      return "invalid authority";
  }
  return {};
}

std::string UriAuthorityError::debug() const {
  switch (kind) {
    case Kind::Empty:
      return "Empty";
    case Kind::InvalidUriChar:
      return "InvalidUriChar";
    case Kind::InvalidAuthority:
      return "InvalidAuthority";
  }
  return {};
}

Result<HostAddress, InvalidHostAddressError> HostAddress::parse(std::string_view text) {
  if (text.empty()) return fail(InvalidHostAddressError{{UriAuthorityError::Kind::Empty}});
  const auto end = authority_end(text);
  if (!end) return fail(InvalidHostAddressError{end.error()});
  // A path, query or fragment after the authority.
  if (*end != text.size()) return fail(InvalidHostAddressError{{UriAuthorityError::Kind::InvalidUriChar}});
  return HostAddress(std::make_shared<const std::string>(text));
}

}  // namespace keldo::transport
