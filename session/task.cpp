/*
 * Turns the exception that ended a task into a TaskJoinError and renders that as text, for display
 * or for debugging.
 */
#include "session/task.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "core/errors/error_support.h"
#include "core/errors/executor_error.h"
#include "core/panic.h"

namespace keldo {

TaskJoinError TaskJoinError::from_exception(std::exception_ptr failure) {
  try {
    // Rethrowing is how the type behind the pointer is learnt, so it must not be null. The
    // handlers run from specific to general, as system_error is itself a std::exception.
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    return TaskJoinError(Kind::Panicked, p.what());
  } catch (const boost::system::system_error& e) {
    // Asio ends a cancelled wait with operation_aborted, so this one code counts as cancellation,
    // not failure.
    if (e.code() == boost::asio::error::operation_aborted) return TaskJoinError(Kind::Cancelled, {});
    return TaskJoinError(Kind::Failed, e.what());
  } catch (const std::exception& e) {
    return TaskJoinError(Kind::Failed, e.what());
  } catch (...) {
    return TaskJoinError(Kind::Failed, "unknown exception");
  }
}

std::string TaskJoinError::display() const {
  switch (kind_) {
    case Kind::Panicked:
      return task_panicked_text(message_);
    case Kind::Failed:
      return "task failed with exception " + string_debug(message_);
    case Kind::Cancelled:
      return task_cancelled_text();
  }
  return {};
}

std::string TaskJoinError::debug() const {
  switch (kind_) {
    case Kind::Panicked:
      return debug_tuple("Panic", {string_debug(message_)});
    case Kind::Failed:
      return debug_tuple("Failed", {string_debug(message_)});
    case Kind::Cancelled:
      return "Cancelled";
  }
  return {};
}

}  // namespace keldo
