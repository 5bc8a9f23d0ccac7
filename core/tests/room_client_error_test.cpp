// Texts and sources of the room-creation errors.

#include "core/errors/room_client_error.h"

#include <gtest/gtest.h>

namespace keldo {
namespace {

TEST(RoomRequestError, Texts) {
  // The platform's message is passed on word for word: quoted in the debug text, between
  // backquotes in the display text, and bare when read from the source.
  const RoomRequestError connection = RoomRequestError::connection(PlatformError{"error sending request"});
  EXPECT_EQ(connection.display(), "Failed connecting to server: `error sending request`");
  EXPECT_EQ(connection.debug(), "Connection(\"error sending request\")");
  ASSERT_NE(connection.source(), nullptr);
  EXPECT_EQ(connection.source()->display(), "error sending request");

  // The display text names just the scheme, in the form of an optional value, while the debug text
  // gives the whole URI without quotes.
  const RoomRequestError http = RoomRequestError::invalid_uri_scheme("http://relay.test/create_room/3");
  EXPECT_EQ(http.display(), "Invalid URI scheme: `Some(\"http\")`");
  EXPECT_EQ(http.debug(), "InvalidURIScheme(http://relay.test/create_room/3)");
  EXPECT_EQ(http.source(), nullptr);

  EXPECT_EQ(RoomRequestError::invalid_uri_scheme("/create_room/3").display(), "Invalid URI scheme: `None`");
  // A colon alone does not make a scheme: "relay.test:443" is a host and port, so the answer is
  // None and not "relay.test".
  EXPECT_EQ(RoomRequestError::invalid_uri_scheme("relay.test:443").display(), "Invalid URI scheme: `None`");
  EXPECT_EQ(RoomRequestError::invalid_uri_scheme("wss://relay.test/").display(), "Invalid URI scheme: `Some(\"wss\")`");
}

TEST(RoomClientError, Texts) {
  const RoomClientError failed =
      RoomClientError::request_failed(RoomRequestError::connection(PlatformError{"connection refused"}));
  // The same words appear twice because the outer error wraps the complete text of the inner one,
  // backquotes included.
  EXPECT_EQ(failed.display(), "Failed connecting to server: `Failed connecting to server: `connection refused``");
  EXPECT_EQ(failed.debug(), "RequestFailed(Connection(\"connection refused\"))");
  ASSERT_NE(failed.request_error(), nullptr);
  // The source is the request error itself. The platform error lies one step further down.
  EXPECT_TRUE(failed.source()->is<RoomRequestError>());

  const RoomClientError body = RoomClientError::invalid_room_id(RoomIdParseError::wrong_length(34));
  EXPECT_EQ(body.display(), "Failed parsing UUID response: `Invalid string length, expected 32 characters, found: 34`");
  ASSERT_NE(body.parse_error(), nullptr);
  EXPECT_EQ(*body.parse_error(), RoomIdParseError::wrong_length(34));
}

}  // namespace
}  // namespace keldo
