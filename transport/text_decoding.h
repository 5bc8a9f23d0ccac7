#pragma once
// Decoding of an HTTP response body to text by its Content-Type charset, as the WHATWG Encoding Standard's
// decode does: a byte-order mark decides, else the charset label, else UTF-8; malformed input becomes U+FFFD
// and never fails. UTF-8, UTF-16LE/BE and windows-1252 are decoded fully; the other known legacy encodings
// keep ASCII bytes and replace the rest (a room id is ASCII either way).

#include <string>
#include <string_view>

#include "core/bytes.h"

namespace keldo::transport {

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when absent.
std::string charset_of(std::string_view content_type);

// The decoded text in UTF-8.
std::string decode_body_text(ByteSpan body, std::string_view content_type);

}  // namespace keldo::transport
