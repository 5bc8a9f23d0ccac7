#pragma once
// How the runner's end-to-end tests print a party's outcome, and the text every party shows when the
// parties' parameters differ.

#include <string>

#include "core/errors/executor_error.h"
#include "core/result.h"

namespace keldo::test {

using RunOutcome = Result<std::string, ExecutorError>;

inline const std::string E2E_TEXT =
    "End-to-end decryption failed\nHint: This is caused due to mismatched parameters among parties, such as:\n"
    "signature scheme, number of parties, threshold, message to sign, derivation path, BIP340 tweak, keygen IDs, "
    "secret shares from different protocols (incorrect shared public key), or keygen ID for export";

inline std::string text_of(const RunOutcome& outcome) {
  return outcome ? "ok: " + *outcome : executor_error_message(outcome.error());
}

}  // namespace keldo::test
