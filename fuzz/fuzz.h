#pragma once
// Shared by the harnesses: the libFuzzer entry point, a reader that splits one input into choices and data,
// and a check that stops the run (an abort is what both libFuzzer and the replay driver report as a fault).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace keldo::fuzz {

[[noreturn]] inline void fault(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::keldo::fuzz::fault(#cond, __FILE__, __LINE__); \
  } while (0)

// Takes choices from the front of the input; what is left is the data under test.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  // Up to n bytes.
  ByteSpan take(std::size_t n) {
    const std::size_t k = n < size_ ? n : size_;
    ByteSpan out(data_, k);
    data_ += k;
    size_ -= k;
    return out;
  }
  ByteSpan rest() { return take(size_); }
  std::string_view rest_text() {
    const ByteSpan r = rest();
    return {reinterpret_cast<const char*>(r.data()), r.size()};
  }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace keldo::fuzz
