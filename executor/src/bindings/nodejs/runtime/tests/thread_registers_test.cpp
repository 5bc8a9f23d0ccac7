// The threads the runtime starts are not born holding an operation's secrets: a thread starts with a copy of
// its creator's registers and keeps the vector registers its own code never writes, for as long as it lives.
// A name lookup on a lane used to start Asio's resolver thread from the worker, in the middle of an operation
// that had just derived its signing share. Here a worker holds a secret in every vector register as a lookup
// starts, and a child process reads every thread's registers as a debugger would (test/support/process_image.h).
#include "executor/src/bindings/nodejs/runtime/runtime.h"

#include <gtest/gtest.h>

// x86-64 Linux only: the arm64 tests run under an emulator, which has no ptrace.
#if defined(__linux__) && defined(__x86_64__)
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "core/bytes.h"
#include "test/support/freed_blocks.h"
#include "test/support/process_image.h"

namespace keldo::bindings::nodejs {
namespace {

namespace asio = boost::asio;
using Secret = std::array<std::uint8_t, 32>;

// Puts the secret's two halves in every vector register (xmm0-15, alternately), as a
// step's copies and ciphers leave a share there; they stay until other code overwrites them.
[[gnu::noinline]] void fill_vector_registers(const Secret& secret) {
  const std::uint8_t* low = secret.data();
  const std::uint8_t* high = secret.data() + 16;
  __asm__ __volatile__(
      "movdqu (%0), %%xmm0\n\tmovdqu (%1), %%xmm1\n\tmovdqu (%0), %%xmm2\n\tmovdqu (%1), %%xmm3\n\t"
      "movdqu (%0), %%xmm4\n\tmovdqu (%1), %%xmm5\n\tmovdqu (%0), %%xmm6\n\tmovdqu (%1), %%xmm7\n\t"
      "movdqu (%0), %%xmm8\n\tmovdqu (%1), %%xmm9\n\tmovdqu (%0), %%xmm10\n\tmovdqu (%1), %%xmm11\n\t"
      "movdqu (%0), %%xmm12\n\tmovdqu (%1), %%xmm13\n\tmovdqu (%0), %%xmm14\n\tmovdqu (%1), %%xmm15" ::"r"(low),
      "r"(high)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15", "memory");
}

std::size_t thread_count() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// The threads of this process whose registers hold either half of the secret, as a child process reads them.
std::vector<std::string> threads_holding(const test::SecretSweep& sweep) {
  int report[2];
  EXPECT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string found;
    try {
      test::read_process(getppid(), false, 0, [&](const std::string& place, const std::uint8_t* bytes, std::size_t size) {
        if (!sweep.find_in(bytes, size).empty()) found += place + "\n";
      });
    } catch (const std::exception& e) {
      found = std::string("failed: ") + e.what() + "\n";
    }
    const ssize_t written = write(report[1], found.data(), found.size());
    _exit(written == static_cast<ssize_t>(found.size()) ? 0 : 1);
  }
  close(report[1]);
  // A child may read its parent where the Yama module would otherwise refuse it.
  prctl(PR_SET_PTRACER, child, 0, 0, 0);
  std::string text;
  char chunk[512];
  for (ssize_t got; (got = read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text.rfind("failed: ", 0), std::string::npos) << text;
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) out.push_back(text.substr(at, end - at));
  return out;
}

TEST(WorkerThreads, NoThreadIsBornHoldingAWorkersSecret) {
  Runtime runtime(1);
  const auto lane = runtime.lane_executors().at(0);
  // Made on the worker: the test's own thread never holds it in a register.
  Secret secret{};
  test::SecretSweep sweep(false);
  pid_t worker = 0;
  std::promise<void> looked_up;
  std::size_t threads_before = 0;
  asio::post(lane, [&] { worker = static_cast<pid_t>(gettid()); });
  std::promise<void> ready;
  asio::post(lane, [&] { ready.set_value(); });
  ready.get_future().get();
  ASSERT_TRUE(test::wait_until_parked(worker, 10));
  threads_before = thread_count();

  asio::post(lane, [&] {
    EXPECT_EQ(getrandom(secret.data(), secret.size(), 0), static_cast<ssize_t>(secret.size()));
    sweep.watch_exact("low half", ByteSpan(secret.data(), 16));
    sweep.watch_exact("high half", ByteSpan(secret.data() + 16, 16));
    fill_vector_registers(secret);
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(lane);
    resolver->async_resolve("localhost", "443", [resolver, &looked_up](const boost::system::error_code&, const auto&) {
      looked_up.set_value();
    });
  });
  looked_up.get_future().get();
  ASSERT_TRUE(test::wait_until_parked(worker, 10));
  // The lane's resolver thread was started with the runtime.
  EXPECT_EQ(thread_count(), threads_before);

  // The control: a thread of this test parked with the secret in its vector registers is found.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  std::promise<pid_t> parked;
  std::thread holder([&] {
    parked.set_value(static_cast<pid_t>(gettid()));
    fill_vector_registers(secret);
    char byte;
    (void)!read(hold[0], &byte, 1);
  });
  const pid_t holder_id = parked.get_future().get();
  ASSERT_TRUE(test::wait_until_in_call(holder_id, {SYS_read}, 10));
  std::vector<std::string> found = threads_holding(sweep);
  (void)!write(hold[1], "x", 1);
  holder.join();
  close(hold[0]);
  close(hold[1]);
  const std::string holder_place = "registers of thread " + std::to_string(holder_id) + " ";
  std::vector<std::string> others;
  bool control = false;
  for (const std::string& place : found) {
    if (place.rfind(holder_place, 0) == 0) {
      control = true;
    } else {
      others.push_back(place);
    }
  }
  EXPECT_TRUE(control) << "the reader missed a parked thread's registers";
  EXPECT_EQ(others, std::vector<std::string>{});
  secure_wipe(secret.data(), secret.size());
}

}  // namespace
}  // namespace keldo::bindings::nodejs

#endif
