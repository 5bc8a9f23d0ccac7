#pragma once
// Room creation: one HTTPS GET of /create_room/{n} with a bearer token, retried while the relay answers
// 500..599 (waits of 64 ms doubling, at most 9 requests), whose body is the new room id. Each request has the
// connect deadline (30 s) and a request that passes it is not retried, so a call lasts at most 30 s against a
// relay that stalls, and 9 x 30 s + 16.32 s in all.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "core/errors/executor_error.h"
#include "core/errors/room_client_error.h"
#include "core/party.h"
#include "core/room_id.h"
#include "transport/host_address.h"
#include "transport/https_client.h"

namespace keldo::transport {

// The body of one GET as text (decoded by its Content-Type charset), after the retries on server errors.
boost::asio::awaitable<Result<std::string, RoomRequestError>> http_fetch_text(std::string uri, BearerToken bearer_token,
                                                                              EnvLookup env = process_env());

// The token is a credential: it stays in wiping storage, one copy for every retry, down to the request's head.
boost::asio::awaitable<Result<RoomId, RoomClientError>> create_room_request(SecretString token, std::string uri,
                                                                            EnvLookup env = process_env());

boost::asio::awaitable<Result<RoomId, ExecutorError>> create_room(HostAddress host, NumberOfParties parties,
                                                                  SecretString token, EnvLookup env = process_env());

}  // namespace keldo::transport
