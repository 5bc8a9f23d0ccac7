#pragma once
// Sub-sessions: child handles under tags derived from their parent's, and the agreement of a fresh random
// session tag that protocol handlers run first.

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/errors/error_object.h"
#include "core/result.h"
#include "session/executor_handle.h"
#include "session/uc_tag.h"

namespace keldo {

inline constexpr std::string_view UC_TAG_AGREEMENT_CONTEXT = "KELDO Generating UCTag V0";

// A handle for the child of `parent`'s tag under `label`: same party list, own id, executor key and channel
// capacity. Its Register is queued before the call returns; `parent` stays usable.
ExecutorHandle derive_sub_executor(const ExecutorHandle& parent, const UcLabel& label);

// The agreement digest over every party's contribution, each written as the id (2 bytes little-endian) and
// its 32 bytes, in ascending id order whatever the order of `contributions`.
ByteArray<32> uc_tag_agreement_digest(std::vector<std::pair<PartyId, ByteArray<32>>> contributions);

// Every party contributes 32 random bytes from the handle's generator; the new tag is the child of the
// handle's tag with the digest of all contributions as label. Takes the handle over and releases it on every
// path; on success returns a handle under the agreed tag.
boost::asio::awaitable<Result<ExecutorHandle, ErrorObject>> generate_uc_tag(ExecutorHandle handle);

}  // namespace keldo
