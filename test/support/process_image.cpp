/*
 * Attaches to another process with ptrace, hands its registers and memory to a visitor, then lets
 * it go. read_process gets its list of stopped threads from stop_all, takes their registers
 * through register_set, and reads memory while they are still stopped, so the registers and the
 * mappings belong to one moment. The two waiting functions stand apart from this: they poll
 * /proc/self/task and so watch threads of the calling process. Outside Linux, the three public
 * functions return empty counts or false at once.
 */
#include "test/support/process_image.h"

#if defined(__linux__)
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>
#endif

namespace keldo::test {

#if defined(__linux__)
namespace {

std::set<pid_t> threads_of(pid_t pid) {
  std::set<pid_t> out;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened, as when the process is gone, gives an empty set, and stop_all
  // then ends its scan.
  if (dir == nullptr) return out;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') out.insert(static_cast<pid_t>(std::stol(entry->d_name)));
  }
  closedir(dir);
  return out;
}

std::string thread_name(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// One register set of a stopped thread, as PTRACE_GETREGSET gives it; empty when the kernel has none.
std::vector<std::uint8_t> register_set(pid_t tid, int kind) {
  // 65,536 bytes is an upper bound: the kernel puts the length it filled into iov_len, and the
  // vector is cut to that.
  std::vector<std::uint8_t> out(64 << 10);
  iovec io{out.data(), out.size()};
  if (ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(static_cast<std::uintptr_t>(kind)), &io) != 0) return {};
  out.resize(io.iov_len);
  return out;
}

// Stops every thread, including those started while the first were being stopped.
std::vector<pid_t> stop_all(pid_t pid) {
  std::vector<pid_t> stopped;
  std::set<pid_t> seen;
  // Scans again until a pass finds no new id. If the first pass sees 10 and 11, and 11 starts 12
  // before it is stopped, the second pass finds 12 and the third, finding nothing new, ends the
  // loop.
  for (bool more = true; more;) {
    more = false;
    for (const pid_t tid : threads_of(pid)) {
      if (!seen.insert(tid).second) continue;
      more = true;
      if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
        if (errno == ESRCH) continue;  // it ended meanwhile
        throw std::runtime_error("ptrace(PTRACE_SEIZE) of thread " + std::to_string(tid) + ": " + std::strerror(errno));
      }
      // Listed before the interrupt, so that a seized thread is detached later even when the
      // interrupt fails.
      stopped.push_back(tid);
      if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) continue;
      int status = 0;
      // The interrupt only asks for a stop; registers can be read once waitpid reports it. __WALL
      // makes the wait cover threads made by clone, and a signal to this process restarts it.
      while (waitpid(tid, &status, __WALL) < 0 && errno == EINTR) {
      }
    }
  }
  return stopped;
}

}  // namespace

ImageCounts read_process(pid_t pid, bool memory, std::size_t overlap, const ImageVisitor& visit) {
  ImageCounts counts;
  const std::vector<pid_t> stopped = stop_all(pid);
  const auto release = [&] {
    for (const pid_t tid : stopped) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  };
  try {
    for (const pid_t tid : stopped) {
      const std::string place = "registers of thread " + std::to_string(tid) + " (" + thread_name(pid, tid) + ")";
      std::vector<std::uint8_t> general = register_set(tid, NT_PRSTATUS);
#if defined(__x86_64__)
      std::vector<std::uint8_t> vector = register_set(tid, NT_X86_XSTATE);
      // Without the extended state, the plain floating-point set is taken instead.
      if (vector.empty()) vector = register_set(tid, NT_PRFPREG);
#else
      std::vector<std::uint8_t> vector = register_set(tid, NT_PRFPREG);
#endif
      if (general.empty() && vector.empty()) continue;  // it ended meanwhile
      ++counts.threads;
      general.insert(general.end(), vector.begin(), vector.end());
      visit(place, general.data(), general.size());
      std::fill(general.begin(), general.end(), 0);
    }
    if (memory) {
      std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
      const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
      if (mem < 0) throw std::runtime_error(std::string("open /proc/PID/mem: ") + std::strerror(errno));
      constexpr std::size_t PIECE = std::size_t{8} << 20;
      // Reads start PIECE apart but are longer by overlap, so a value of up to overlap + 1 bytes
      // that crosses a boundary is whole in one of them. With an overlap of 31, a 32-byte value
      // starting one byte before the boundary ends exactly where the first read does.
      std::vector<std::uint8_t> buffer(PIECE + overlap);
      std::string line;
      while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.empty() || perms[0] != 'r') continue;
        // The bounds are hexadecimal and the upper one is exclusive: "1000-3000" gives 4096 and
        // 12288.
        const std::size_t dash = range.find('-');
        const std::uint64_t low = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t high = std::stoull(range.substr(dash + 1), nullptr, 16);
        const std::string place = "mapping " + line;
        bool read_any = false;
        for (std::uint64_t at = low; at < high; at += PIECE) {
          const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE + overlap, high - at));
          const ssize_t got = pread(mem, buffer.data(), want, static_cast<off_t>(at));
          // A refused read ends this mapping only, and pieces already visited still count it as
          // read.
          if (got <= 0) break;
          read_any = true;
          // The overlap is left out of the count, since the next piece reads it again. For a
          // mapping of 8 MiB and 10 bytes with an overlap of 31, the two reads add 8 MiB and 10
          // bytes.
          counts.bytes += static_cast<std::size_t>(std::min<ssize_t>(got, static_cast<ssize_t>(PIECE)));
          visit(place, buffer.data(), static_cast<std::size_t>(got));
        }
        if (read_any) {
          ++counts.mappings;
        } else {
          ++counts.unreadable;
        }
      }
      std::fill(buffer.begin(), buffer.end(), 0);
      close(mem);
    }
  } catch (...) {
    // Detaches first, so that a visitor that throws does not leave the process stopped.
    release();
    throw;
  }
  release();
  return counts;
}

bool wait_until_in_call(pid_t tid, std::initializer_list<long> numbers, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat(task + "/stat");
    std::string text;
    std::getline(stat, text);
    // A thread's name may itself hold spaces and parentheses, so the last one closes it, and the
    // state letter stands two places on. In "42 (a) b) S" that is the S, an interruptible sleep.
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') {
      std::ifstream in(task + "/syscall");
      long number = -1;
      in >> number;
      for (const long n : numbers) {
        if (n == number) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool wait_until_parked(pid_t tid, double seconds) {
  // An io_context waits in the reactor's epoll once it has one (a socket, a timer), on a condition variable
  // before. Seen twice, a millisecond apart: a lock's brief futex wait in a handler is not mistaken for it.
#if defined(__x86_64__)
  const std::initializer_list<long> waits = {SYS_epoll_wait, SYS_epoll_pwait, SYS_futex};
#else
  // Under the emulator (qemu-user on x86-64) a thread waits in the host's own call, numbered as the host's.
  const std::initializer_list<long> waits = {SYS_epoll_pwait, SYS_futex, 232, 281, 202};
#endif
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (int seen = 0; seen < 2;) {
    // Both sightings share one deadline: of 2 seconds, a first sighting after 1.5 leaves the
    // second about 0.5.
    const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !wait_until_in_call(tid, waits, left)) return false;
    ++seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

#else

ImageCounts read_process(pid_t, bool, std::size_t, const ImageVisitor&) { return {}; }
bool wait_until_in_call(pid_t, std::initializer_list<long>, double) { return false; }
bool wait_until_parked(pid_t, double) { return false; }

#endif

}  // namespace keldo::test
