#pragma once
// Refresh: the same parties and threshold, new shares of the same key. Every party of the sub-session holds a
// share and contributes its weight over all of them.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/errors/ecdsa_errors.h"
#include "core/key_share.h"
#include "core/result.h"
#include "session/executor_handle.h"

namespace keldo {

inline constexpr std::string_view REFRESH_RESHARE_LABEL = "reshare";

// Runs in the child "reshare" of the handle, with every party id of the handle as the participant list and
// the old threshold.
boost::asio::awaitable<Result<KeyShareCore, RefreshError>> refresh_share(ExecutorHandle handle,
                                                                        KeyShareCore old_share);

}  // namespace keldo
