/*
 * Turns the arguments of a JavaScript call into checked C++ values, or throws a JavaScript
 * exception that says what was wrong. Arguments::take hands out the call's values from left to
 * right through a shared index, and the readers that accept an Arguments convert one value per
 * call, so they must run in the order of the JavaScript parameters. Because C++ leaves the
 * evaluation order of function arguments unspecified, two readers inside one call expression could
 * swap values. A missing argument or wrong JavaScript type gives a TypeError, while a value of the
 * right type with bad content gives a plain Error. Hex takes two routes: one stops and names the
 * bad character, the other scans the whole text and says only that it failed.
 */
#include "executor/src/bindings/nodejs/arguments.h"

#include <charconv>
#include <cmath>

#include "core/secret_marking.h"

namespace keldo::bindings::nodejs {
namespace {

// The value of a hex digit, or -1, computed without branching on the character.
int hex_value_constant_time(std::uint8_t c) {
  // The masks rely on >> keeping the sign: a negative difference becomes -1 (all ones), while one
  // from 0 to 255 becomes 0. For 'a' (0x61), digit is 81 with mask 0 and letter is 10 with mask
  // -1, giving 10. For 'g', letter is 16, both masks are 0 and the last term alone yields -1.
  const int digit = c ^ 0x30;                                    // '0'..'9' -> 0..9
  const int digit_mask = (digit - 10) >> 8;                      // all ones when digit < 10
  const int letter = (c & ~0x20) - 55;                           // 'A'..'F', 'a'..'f' -> 10..15
  const int letter_mask = ((letter - 10) >> 8) ^ ((letter - 16) >> 8);  // all ones when 10 <= letter < 16
  return (digit & digit_mask) | (letter & letter_mask) | ~(digit_mask | letter_mask);
}

RoomId room_id_or_throw(Napi::Env env, std::string_view text) {
  auto id = parse_room_id(text);
  // No else is needed here or in the readers below: throw_error is [[noreturn]], so the
  // dereference is reached only when a value is present.
  if (!id) throw_error(env, id.error().display());
  return *id;
}

}  // namespace

[[noreturn]] void throw_error(Napi::Env env, const std::string& text) { throw Napi::Error::New(env, text); }
[[noreturn]] void throw_type_error(Napi::Env env, const std::string& text) { throw Napi::TypeError::New(env, text); }

// The index moves on before the type test, so an argument of the wrong type is already consumed
// when the exception leaves. The test is strict and converts nothing: the string "3" is not
// accepted as a number.
Napi::Value Arguments::take(const char* type_name, bool (Napi::Value::*is_type)() const) {
  if (index_ >= info_.Length()) throw_type_error(env(), "not enough arguments");
  Napi::Value value = info_[index_++];
  if (!(value.*is_type)()) throw_type_error(env(), std::string("failed to downcast any to ") + type_name);
  return value;
}

// Utf8Value replaces a lone surrogate with U+FFFD, whose three bytes are not hex digits, so the
// hex readers refuse such text. Text in which that replacement would matter goes through
// utf8_of_well_formed instead.
std::string Arguments::string() { return take("string", &Napi::Value::IsString).As<Napi::String>().Utf8Value(); }

SecretText Arguments::secret_string() { return SecretText(string()); }

SecretText Arguments::secret_record_string() { return SecretText(string(), SecretText::Record{}); }

double Arguments::number() { return take("number", &Napi::Value::IsNumber).As<Napi::Number>().DoubleValue(); }

bool Arguments::boolean() { return take("boolean", &Napi::Value::IsBoolean).As<Napi::Boolean>().Value(); }

Napi::Array Arguments::array() { return take("Array", &Napi::Value::IsArray).As<Napi::Array>(); }

std::string format_js_number(double value) {
  // These must be dealt with first: to_chars writes them without an exponent, so the search for
  // 'e' below would find nothing and stoi would throw.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back, in scientific form ("-1.5e+03"), then written out without exponent.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // stoi accepts the sign that to_chars puts there, so "+03" reads as 3 and "-02" as -2.
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string out;
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The scientific form has one digit before its point, hence the 1. For 1500 the digits are "15"
  // and point is 4, so two zeros follow; for 0.05 they are "5" and point is -1, giving "0." then
  // one zero then "5"; for 1.5 point is 1 and splits "15".
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

RoomId parse_hex_id(Napi::Env env, std::string_view text) { return room_id_or_throw(env, text); }

RoomId read_room_id(Arguments& args) { return parse_hex_id(args.env(), args.string()); }

transport::HostAddress read_host_address(Arguments& args) {
  auto host = transport::HostAddress::parse(args.string());
  if (!host) throw_error(args.env(), "Invalid host address: " + host.error().uri.display());
  return *host;
}

NumberOfParties read_party_count(Napi::Env env, double value) {
  // Integral values 1..8192 only; NaN fails the range test.
  if (value >= 1 && value <= MAX_PARTIES && std::trunc(value) == value) {
    // Converting a double outside the target's range is undefined, so the cast has to stay behind
    // the range test. If try_from still refuses, control falls through to the same error; 2.5
    // fails the trunc test and is reported as 2.5.
    if (auto n = NumberOfParties::try_from(static_cast<std::uint64_t>(value))) return *n;
  }
  throw_error(env, "Invalid number of parties: " + format_js_number(value));
}

NumberOfParties read_party_count(Arguments& args) { return read_party_count(args.env(), args.number()); }

PartyPubkeys read_party_pubkeys(Napi::Env env, const Napi::Array& array) {
  PartyPubkeys keys;
  const std::uint32_t length = array.Length();
  // A hole in the array reads as undefined and so fails the string test. The first bad element
  // ends the whole read, and no partial result is returned.
  for (std::uint32_t i = 0; i < length; ++i) {
    const Napi::Value element = array.Get(i);
    if (!element.IsString()) throw_type_error(env, "failed to downcast any to string");
    auto key = parse_pubkey_base58(element.As<Napi::String>().Utf8Value());
    if (!key) throw_error(env, key.error().display());
    keys.insert(*key);
  }
  return keys;
}

PartyPubkeys read_party_pubkeys(Arguments& args) { return read_party_pubkeys(args.env(), args.array()); }

Bytes read_hex_bytes(Napi::Env env, std::string_view text) {
  if (text.size() % 2 != 0) throw_error(env, "Odd number of digits");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value_constant_time(static_cast<std::uint8_t>(text[i]));
    const int low = hex_value_constant_time(static_cast<std::uint8_t>(text[i + 1]));
    // Valid digits are 0 to 15 and an invalid one is -1, so the OR is negative exactly when at
    // least one of the two is invalid. The high digit is looked at first, so the position reported
    // is the leftmost bad one; it counts UTF-8 bytes, not characters. In "0g" it is 1.
    if ((high | low) < 0) {
      const std::size_t at = high < 0 ? i : i + 1;
      throw_error(env, "Invalid character " + debug_char(static_cast<std::uint8_t>(text[at])) + " at position " +
                           std::to_string(at));
    }
    out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

Bytes read_hex_bytes(Arguments& args) { return read_hex_bytes(args.env(), args.string()); }

// Returns false at once on a wrong length, leaving out untouched. Otherwise it handles every pair
// even after a bad digit, so neither the running time nor the branches tell where the text went
// wrong. After a bad digit out has still been written with meaningless bytes, and the caller must
// not use them.
bool decode_hex_constant_time(std::string_view text, std::uint8_t* out, std::size_t out_size) {
  if (text.size() != 2 * out_size) return false;
  int bad = 0;
  for (std::size_t i = 0; i < out_size; ++i) {
    const int high = hex_value_constant_time(static_cast<std::uint8_t>(text[2 * i]));
    const int low = hex_value_constant_time(static_cast<std::uint8_t>(text[2 * i + 1]));
    // Once a -1 is ORed in, the sign bit stays set whatever follows, so one test after the loop
    // covers all the digits.
    bad |= high | low;
    out[i] = static_cast<std::uint8_t>(((high << 4) | low) & 0xff);
  }
  return bad >= 0;
}

namespace {
// Exactly 64 hex digits into the 32 bytes at out, or the reader's errors.
void decode_fixed_hex(Arguments& args, std::string_view text, std::uint8_t* out) {
  if (text.size() != 64) {
    throw_error(args.env(), "Invalid Hex length, expected 64 hex chars, found: " + std::to_string(text.size()));
  }
  // Unlike read_hex_bytes, the message gives no character or position, which would put part of a
  // key's text into an exception.
  if (!decode_hex_constant_time(text, out, 32)) throw_error(args.env(), "Invalid hex encoding");
}
}  // namespace

SecretArray<32> parse_fixed_hex(Arguments& args) {
  const SecretText text = args.secret_string();
  SecretArray<32> out;
  decode_fixed_hex(args, text.view(), out.data());
  // The marking comes after decoding, so the branch on whether the digits were valid has already
  // been taken. The SecretText must live until then, since the decoder reads through a view of it.
  ct::secret(out, "a key read from an argument");
  return out;
}

// Applies the same length and digit checks as parse_fixed_hex, but keeps the text and the result
// in ordinary storage and does not mark them, so it must not be used for keys that are secret.
ByteArray<32> parse_public_fixed_hex(Arguments& args) {
  const std::string text = args.string();
  ByteArray<32> out{};
  decode_fixed_hex(args, text, out.data());
  return out;
}

// An empty string stands for "no key". The argument itself is still required: undefined or null
// fails the string test with a TypeError.
std::optional<SecretArray<32>> parse_optional_fixed_hex(Arguments& args) {
  const SecretText text = args.secret_string();
  if (text.view().empty()) return std::nullopt;
  if (text.view().size() != 64) {
    throw_error(args.env(), "Invalid Hex length, expected 64 hex chars, found: " + std::to_string(text.view().size()));
  }
  SecretArray<32> out;
  if (!decode_hex_constant_time(text.view(), out.data(), out.size())) throw_error(args.env(), "Invalid hex encoding");
  ct::secret(out, "a key read from an argument");
  return out;
}

std::vector<std::uint32_t> read_u32_array(Napi::Env env, const Napi::Array& array) {
  // Nothing is sized from the length before the elements are read: an array of 2^32 − 1 holes is legal.
  std::vector<std::uint32_t> path;
  const std::uint32_t length = array.Length();
  for (std::uint32_t i = 0; i < length; ++i) {
    const Napi::Value element = array.Get(i);
    if (!element.IsNumber()) throw_type_error(env, "failed to downcast any to number");
    const double x = element.As<Napi::Number>().DoubleValue();
    // The test is written as a negated conjunction because each comparison with NaN is false, so
    // NaN is refused too. It also keeps the cast below within the range of uint32.
    if (!(x >= 0 && x <= 4294967295.0 && std::trunc(x) == x)) throw_error(env, format_js_number(x) + " is not a valid uint32");
    path.push_back(static_cast<std::uint32_t>(x));
  }
  return path;
}

std::vector<std::uint32_t> read_u32_array(Arguments& args) { return read_u32_array(args.env(), args.array()); }

// Converts UTF-16 to UTF-8 and returns nothing if a surrogate has no partner, rather than
// substituting a character. The reserve is only a first guess, since a unit outside ASCII can need
// up to three bytes.
std::optional<std::string> utf8_of_well_formed(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;  // a low surrogate with no high one before it
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // Each half carries ten bits, and ++i consumes the low half so that the loop does not meet
      // it again and refuse it. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which is
      // written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::vector<std::string> read_string_array(Napi::Env env, const Napi::Array& array) {
  std::vector<std::string> strings;
  const std::uint32_t length = array.Length();
  for (std::uint32_t i = 0; i < length; ++i) {
    const Napi::Value element = array.Get(i);
    if (!element.IsString()) throw_type_error(env, "failed to downcast any to string");
    // Read as UTF-16: the host's own UTF-8 would turn a lone surrogate into U+FFFD without a word, so that
    // the junctions U+D800, U+DFFF and U+FFFD would select one key.
    auto text = utf8_of_well_formed(element.As<Napi::String>().Utf16Value());
    if (!text) throw_error(env, JUNCTION_NOT_WELL_FORMED_TEXT);
    strings.push_back(std::move(*text));
  }
  return strings;
}

std::vector<std::string> read_string_array(Arguments& args) { return read_string_array(args.env(), args.array()); }

TransportKeypair read_keypair(Arguments& args) {
  const SecretText text = args.secret_record_string();
  auto keypair = parse_keypair_hex(text.view());
  if (!keypair) throw_error(args.env(), keypair.error().display());
  // The explicit move is needed because *keypair is an lvalue inside the result, which a plain
  // return would copy.
  return std::move(*keypair);
}

X25519PublicKey read_pubkey(Arguments& args) {
  auto key = parse_pubkey_base58(args.string());
  if (!key) throw_error(args.env(), key.error().display());
  return *key;
}

void check_keygen_id_count(Napi::Env env, const PartyPubkeys& keys, NumberOfParties n) {
  // The expected count is one less than n: for n = 3 it is 2, and for n = 1 no keys at all. It is
  // compared with what the collection holds after insertion, not with the length of the JavaScript
  // array. An n from read_party_count is at least 1, so the subtraction cannot wrap.
  const std::size_t expected = static_cast<std::size_t>(n.value()) - 1;
  if (keys.size() != expected) {
    throw_error(env, "Received " + std::to_string(keys.size()) + " valid keygen ids, must be " + std::to_string(expected));
  }
}

}  // namespace keldo::bindings::nodejs
