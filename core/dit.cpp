#include "core/dit.h"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#ifndef HWCAP_DIT
#define HWCAP_DIT (1UL << 24)
#endif
#ifndef HWCAP_CPUID
#define HWCAP_CPUID (1UL << 11)
#endif
#endif

namespace keldo::dit {
namespace {

#if defined(__aarch64__) && (defined(__linux__) || defined(__APPLE__))
// The register by its encoding (S3_3_C4_C2_5), which every assembler takes, not only those that know DIT
// by name; the bit is 24 of what it reads.
constexpr unsigned long BIT = 1UL << 24;

unsigned long read() {
  unsigned long value;
  __asm__ volatile("mrs %0, s3_3_c4_c2_5" : "=r"(value));
  return value;
}

// The immediate forms (msr DIT, #1 and #0), which every disassembler names: the module checks find them.
void set() { __asm__ volatile(".inst 0xd503415f" ::: "memory"); }
void clear() { __asm__ volatile(".inst 0xd503405f" ::: "memory"); }

bool probe() {
#if defined(__APPLE__)
  return true;
#else
  const unsigned long hwcap = getauxval(AT_HWCAP);
  if ((hwcap & HWCAP_DIT) != 0) return true;
  // The feature register itself (ID_AA64PFR0_EL1.DIT, bits 48-51), where the kernel lets user code read it:
  // the field from which a kernel sets HWCAP_DIT, and all that an emulator may report (qemu 7.2 emulates DIT
  // without the hwcap bit).
  if ((hwcap & HWCAP_CPUID) == 0) return false;
  unsigned long features;
  __asm__ volatile("mrs %0, s3_0_c0_c4_0" : "=r"(features));
  return ((features >> 48) & 0xF) != 0;
#endif
}
#else
constexpr bool probe() { return false; }
#endif

}  // namespace

bool available() {
  static const bool has = probe();
  return has;
}

#if defined(__aarch64__) && (defined(__linux__) || defined(__APPLE__))
bool enabled() { return available() && (read() & BIT) != 0; }

void enable_for_thread() {
  if (available()) set();
}

Scope::Scope() : restore_(available() && (read() & BIT) == 0) {
  if (restore_) set();
}

Scope::~Scope() {
  if (restore_) clear();
}
#else
bool enabled() { return false; }
void enable_for_thread() {}
Scope::Scope() : restore_(false) {}
Scope::~Scope() {}
#endif

}  // namespace keldo::dit
