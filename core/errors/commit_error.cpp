/*
 * Builds and renders commitment errors: the kind picks a row of a text table, and a receive
 * failure also carries the lower error, whose own rendering is put into that row.
 */
#include "core/errors/commit_error.h"

#include <array>

#include "core/errors/error_support.h"

namespace keldo {
namespace {

// Rows follow the order of Kind, whose value is the index.
constexpr std::array<VariantText, 2> COMMIT_TEXTS = {{
    {"InvalidCommitment", "Received an invalid commitment"},
    {"ReceiveFailed", "Failed to receive a message: {}"},
}};

}  // namespace

CommitError CommitError::receive_failed(ErrorObject error) {
  CommitError e(Kind::ReceiveFailed);
  e.inner_.emplace(std::move(error));
  return e;
}

std::string CommitError::display() const {
  const VariantText& r = COMMIT_TEXTS.at(static_cast<std::size_t>(kind_));
  return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
}

std::string CommitError::debug() const {
  const VariantText& r = COMMIT_TEXTS.at(static_cast<std::size_t>(kind_));
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

}  // namespace keldo
