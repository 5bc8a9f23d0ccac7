// A family row checked against KeyFamily at the row: the sr25519 row, with its offline_extract hidden behind
// a member that is no function unless KELDO_COMPLETE_ROW is defined. Complete, it must compile; incomplete,
// the build must stop at the static_assert below with the concept's name and the missing member (a CTest
// test builds it and reads the compiler's output).

#include "executor/src/key_family.h"
#include "executor/src/sr25519/family.h"

namespace keldo::runner {

struct RowUnderCheck : Sr25519Family {
#ifndef KELDO_COMPLETE_ROW
  static constexpr int offline_extract = 0;
#endif
};

static_assert(KeyFamily<RowUnderCheck>);

}  // namespace keldo::runner
