/*
 * Both renderings use the number of the kind as a row index: display() takes the message, debug()
 * the variant name.
 */
#include "core/errors/manager_error.h"

#include <array>

#include "core/errors/error_support.h"

namespace keldo {
namespace {

// Rows must follow the order of Kind; at() throws if a row is absent.
constexpr std::array<VariantText, 2> MANAGER_TEXTS = {{
    {"ManagerChannelClosed", "The manager channel was closed"},
    {"TooManyUnexpectedMessages", "Too many messages have came from unexpected parties"},
}};

}  // namespace

std::string ManagerError::display() const { return std::string(MANAGER_TEXTS.at(static_cast<std::size_t>(kind)).text); }
std::string ManagerError::debug() const { return std::string(MANAGER_TEXTS.at(static_cast<std::size_t>(kind)).name); }

}  // namespace keldo
