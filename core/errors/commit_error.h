#pragma once
// CommitError: the error of both phases of commit-then-reveal (an opening that does not match its
// commitment, or a failed send or receive).

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/error_object.h"

namespace keldo {

class CommitError {
 public:
  enum class Kind : std::uint8_t { InvalidCommitment, ReceiveFailed };

  static CommitError invalid_commitment() { return CommitError(Kind::InvalidCommitment); }
  static CommitError receive_failed(ErrorObject error);

  Kind kind() const { return kind_; }
  const ErrorObject* receive_error() const { return inner_ ? &*inner_ : nullptr; }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return receive_error(); }

 private:
  explicit CommitError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;
};

}  // namespace keldo
