/*
 * Builds the texts of the small error types and reads party counts from the wire. The display
 * forms are messages for a reader, while the debug forms name the variant and its payload; free
 * text inside a debug form passes through debug_string, so that quotes and control characters
 * cannot blur where it ends.
 */
#include "core/party.h"

#include "core/secret_marking.h"

namespace keldo {

std::string InvalidNumberOfParties::display() const {
  return "invalid number of parties: " + std::to_string(count) + " (must be between 1..=" +
         std::to_string(MAX_PARTIES) + ")";
}

std::string InvalidNumberOfParties::debug() const { return "InvalidNumberOfParties(" + std::to_string(count) + ")"; }

NumberOfParties Codec<NumberOfParties>::decode(Reader& r) {
  std::uint16_t count = Codec<std::uint16_t>::decode(r);
  // Party counts are public, also in a record that was sent to one party alone.
  ct::declassify(count);
  // The range check lives in try_from: the bytes 00 20 give 8192 and pass, while 01 20 give 8193
  // and are refused, as is 0.
  const auto n = NumberOfParties::try_from(count);
  if (!n) throw DeserializeError::custom(INVALID_NUMBER_OF_PARTIES_TEXT);
  return *n;
}

std::string ExportableEd25519KeypairError::display() const {
  switch (kind) {
    case Kind::InvalidLength:
      return "Invalid ExportableEd25519 keypair length, expected 64 hex chars, found: " + std::to_string(found);
    case Kind::InvalidHex:
      return "Invalid hex encoding of ExportableEd25519 keypair";
    case Kind::KeyMismatch:
      return "Private - Public key mismatch";
  }
  // Reached only if kind holds a value that is none of the enumerators.
  return {};
}

std::string ExportableEd25519KeypairError::debug() const {
  switch (kind) {
    case Kind::InvalidLength:
      return "InvalidLength(" + std::to_string(found) + ")";
    case Kind::InvalidHex:
      return "InvalidHex";
    case Kind::KeyMismatch:
      return "KeyMismatch";
  }
  return {};
}

namespace {

// A text between double quotes with quotes, backslashes and control characters escaped.
std::string debug_string(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative, pass the test below for control
    // characters and index digits out of range. As an unsigned byte it reaches the last branch, so
    // UTF-8 sequences are copied unchanged.
    const auto c = static_cast<std::uint8_t>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += digits[c >> 4];
          out += digits[c & 0x0f];
          out += "}";
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string MessageDeserializeError::display() const {
  switch (kind) {
    case Kind::Legacy:
      return "Legacy deserialization failed: " + legacy;
    case Kind::Zerid:
      return "Zerid deserialization failed: " + zerid.display();
    case Kind::Unknown:
      return "No deserialization type found";
  }
  return {};
}

std::string MessageDeserializeError::debug() const {
  switch (kind) {
    case Kind::Legacy:
      return "Legacy(" + debug_string(legacy) + ")";
    case Kind::Zerid:
      return "Zerid(" + zerid.debug() + ")";
    case Kind::Unknown:
      return "Unknown";
  }
  return {};
}

std::string InvalidEd25519PrivateKey::debug() const { return "InvalidEd25519PrivateKey(" + debug_string(reason) + ")"; }

}  // namespace keldo
