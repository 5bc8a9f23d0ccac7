#include "transport/host_address.h"

#include <gtest/gtest.h>

#include <optional>

namespace keldo::transport {
namespace {

using Kind = UriAuthorityError::Kind;

TEST(HostAddress, AcceptsAuthoritiesAndKeepsTheirTextUnchanged) {
  const char* accepted[] = {
      "relay.example.com",
      "Relay.Example.COM:443",
      "127.0.0.1:8080",
      "[::1]:443",
      "[fe80::1%25eth0]:443",                                 // a zone inside the brackets
      "[FEDC:BA98:7654:3210:FEDC:BA98:7654:3210]:80",         // eight colons, then one after "]"
      "user:pass@relay:443",
      "us%20er@relay",                                        // "%" in user information, ended by "@"
      "a!$&'()*+,;=-._~b",
      "relay:",                                               // the port is not examined here
      "relay:not-a-port",
      "@relay",
  };
  for (const char* text : accepted) {
    const auto host = HostAddress::parse(text);
    ASSERT_TRUE(host.has_value()) << text << ": " << host.error().debug();
    EXPECT_EQ(host->text(), text);
  }
}

TEST(HostAddress, Refusals) {
  struct Case {
    std::string text;
    Kind kind;
  };
  const Case cases[] = {
      {"", Kind::Empty},
      {"relay/path", Kind::InvalidUriChar},           // the authority ends before the text does
      {"relay?q", Kind::InvalidUriChar},
      {"relay#f", Kind::InvalidUriChar},
      {"/relay", Kind::InvalidUriChar},
      {"https://relay", Kind::InvalidUriChar},        // a scheme: "//" after a single colon
      {"re lay", Kind::InvalidUriChar},
      {"relay\"", Kind::InvalidUriChar},
      {"rel\xc3\xa4y", Kind::InvalidUriChar},
      {std::string("re\0lay", 6), Kind::InvalidUriChar},
      {"relay:1:2", Kind::InvalidAuthority},          // two ports
      {"::1", Kind::InvalidAuthority},                // an unbracketed IPv6 address
      {"a:b:c:d:e:f:g:h:i:j^", Kind::InvalidAuthority},  // the ninth colon fails before the bad character
      {"[::1", Kind::InvalidAuthority},
      {"::1]", Kind::InvalidAuthority},
      {"[::1]]", Kind::InvalidAuthority},
      {"[[::1]", Kind::InvalidAuthority},
      {"%[::1]", Kind::InvalidAuthority},             // "[" while a "%" is pending
      {"relay%", Kind::InvalidAuthority},             // "%" pending at the end
      {"user@", Kind::InvalidAuthority},              // "@" right before the end
      {"user@/x", Kind::InvalidAuthority},            // ... of the authority, checked before the path
      {"relay:1:2/x", Kind::InvalidAuthority},        // structure before the trailing path
  };
  for (const auto& c : cases) {
    const auto host = HostAddress::parse(c.text);
    ASSERT_FALSE(host.has_value()) << c.text;
    EXPECT_EQ(host.error().uri.kind, c.kind) << c.text << ": " << host.error().debug();
  }
}

TEST(HostAddress, ErrorTexts) {
  EXPECT_EQ(UriAuthorityError{Kind::Empty}.display(), "empty string");
  EXPECT_EQ(UriAuthorityError{Kind::InvalidUriChar}.display(), "invalid uri character");
  EXPECT_EQ(UriAuthorityError{Kind::InvalidAuthority}.display(), "invalid authority");
  EXPECT_EQ(HostAddress::parse("a/b").error().debug(), "InvalidHostAddressError(InvalidUriChar)");
  EXPECT_EQ(HostAddress::parse("").error().debug(), "InvalidHostAddressError(Empty)");
  EXPECT_EQ(HostAddress::parse("a:1:2").error().debug(), "InvalidHostAddressError(InvalidAuthority)");
}

TEST(HostAddress, CopiesShareTheText) {
  const auto host = HostAddress::parse("relay:443");
  ASSERT_TRUE(host.has_value());
  const HostAddress copy = *host;
  EXPECT_EQ(copy.text().data(), host->text().data());
  EXPECT_EQ(copy, *host);
}

}  // namespace
}  // namespace keldo::transport
