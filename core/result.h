#pragma once
// Errors are values: every fallible operation returns Result<T, E>.

#include <expected>

namespace keldo {

template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
constexpr std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace keldo
