#pragma once
// A message body written as the bytes a test chose, so that a test peer can send what no encoder of ours
// makes: malformed, cut short or of another build. It is never decoded.

#include "core/bytes.h"
#include "core/compact_encoding.h"

namespace keldo {

namespace test {
struct RawBody {
  Bytes bytes;
};
}  // namespace test

template <>
struct Codec<test::RawBody> {
  static void encode(Writer& w, const test::RawBody& body) { w.write(body.bytes); }
  static test::RawBody decode(Reader&) { return {}; }
};

}  // namespace keldo
