/*
 * Runs one Keccak state as a continuous transcript. The public calls frame their operation in
 * begin_op, then hand their bytes to absorb, overwrite or squeeze, which share one position and
 * permute the state whenever the 166-byte block is full. The position carries over between calls,
 * so the result depends on their order and framing, but not on how one operation's data is split
 * with `more`.
 */
#include "core/strobe.h"

#include <algorithm>
#include <string_view>

#include "core/keccak.h"
#include "core/panic.h"

namespace keldo {
namespace {

// Rate in bytes for 128-bit security (168) less the two bytes STROBE reserves for its padding.
constexpr std::uint8_t kStrobeR = 166;

constexpr std::uint8_t kFlagI = 1;
constexpr std::uint8_t kFlagA = 1 << 1;
constexpr std::uint8_t kFlagC = 1 << 2;
constexpr std::uint8_t kFlagT = 1 << 3;
constexpr std::uint8_t kFlagM = 1 << 4;
constexpr std::uint8_t kFlagK = 1 << 5;

}  // namespace

Strobe128::Strobe128(ByteSpan protocol_label) {
  auto& st = state_.bytes();
  constexpr std::uint8_t kDomain[6] = {1, kStrobeR + 2, 1, 0, 1, 96};
  std::copy(std::begin(kDomain), std::end(kDomain), st.begin());
  constexpr std::string_view kVersion = "STROBEv1.0.2";
  // The 6 domain bytes and 12 version bytes are permuted before the label is absorbed.
  std::copy(kVersion.begin(), kVersion.end(), st.begin() + 6);
  keccak_f1600(st);
  meta_ad(protocol_label, false);
}

void Strobe128::meta_ad(ByteSpan data, bool more) {
  begin_op(kFlagM | kFlagA, more);
  absorb(data);
}

void Strobe128::ad(ByteSpan data, bool more) {
  begin_op(kFlagA, more);
  absorb(data);
}

void Strobe128::prf(std::span<std::uint8_t> out, bool more) {
  begin_op(kFlagI | kFlagA | kFlagC, more);
  squeeze(out);
}

void Strobe128::key(ByteSpan data, bool more) {
  begin_op(kFlagA | kFlagC, more);
  overwrite(data);
}

void Strobe128::begin_op(std::uint8_t flags, bool more) {
  if (more) {
    if (cur_flags_ != flags) panic("STROBE operation continued with different flags");
    return;
  }
  // Only one side of a conversation exists here, so the transport flag never appears.
  if ((flags & kFlagT) != 0) panic("STROBE transport operations are not supported");
  // Start positions count from 1, leaving 0 for a block in which no operation began. The first
  // operation absorbs 0 and stores 1; after an 11-byte label pos_ is 13, so the next absorbs 1 and
  // stores 14.
  const std::uint8_t old_begin = pos_begin_;
  pos_begin_ = static_cast<std::uint8_t>(pos_ + 1);
  cur_flags_ = flags;
  const std::uint8_t framing[2] = {old_begin, flags};
  absorb(framing);
  // Output and keying must start on a fresh block so that they see everything absorbed before them.
  if ((flags & (kFlagC | kFlagK)) != 0 && pos_ != 0) run_f();
}

void Strobe128::absorb(ByteSpan data) {
  auto& st = state_.bytes();
  for (const std::uint8_t byte : data) {
    st[pos_] ^= byte;
    if (++pos_ == kStrobeR) run_f();
  }
}

void Strobe128::overwrite(ByteSpan data) {
  auto& st = state_.bytes();
  for (const std::uint8_t byte : data) {
    st[pos_] = byte;
    if (++pos_ == kStrobeR) run_f();
  }
}

void Strobe128::squeeze(std::span<std::uint8_t> out) {
  auto& st = state_.bytes();
  for (std::uint8_t& byte : out) {
    byte = st[pos_];
    // Keccak-f can be inverted, so output left in the state could be recovered from it later.
    st[pos_] = 0;
    if (++pos_ == kStrobeR) run_f();
  }
}

void Strobe128::run_f() {
  auto& st = state_.bytes();
  // pos_ is at most 166, which keeps the padding inside 168 bytes. At 166 the 0x04 and 0x80 meet
  // in byte 167, so they must be XORed, not assigned.
  st[pos_] ^= pos_begin_;
  st[pos_ + 1] ^= 0x04;
  st[kStrobeR + 1] ^= 0x80;
  keccak_f1600(st);
  pos_ = 0;
  pos_begin_ = 0;
}

}  // namespace keldo
