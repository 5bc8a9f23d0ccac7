/*
 * A refresh is a reshare onto the same group: this adapter derives a child executor and lets
 * reshare_with_share do all the work.
 */
#include "ecdsa/refresh.h"

#include <utility>

#include "ecdsa/reshare.h"
#include "session/sub_session.h"

namespace keldo {

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> refresh_share(ExecutorHandle handle,
                                                                        KeyShareCore old_share) {
  ExecutorHandle reshare = derive_sub_executor(handle, UcLabel::text(REFRESH_RESHARE_LABEL));
  std::vector<PartyId> participants = handle.parties();
  // Read before old_share is moved away in the call below, where arguments have no fixed
  // evaluation order.
  const NumberOfParties threshold = old_share.threshold;
  co_return co_await reshare_with_share(std::move(reshare), std::move(old_share), std::move(participants), threshold);
}

}  // namespace keldo
