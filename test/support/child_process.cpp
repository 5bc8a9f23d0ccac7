/*
 * Starts helper processes for native tests and talks to them over pipes. One path launches the
 * test program again and hands the caller a bare pid; the other forks node, keeps the parent's
 * pipe ends and reads a first JSON line before construction ends. After that each command writes
 * one line and waits for one line back, so requests must not overlap. The relay and proxy wrappers
 * take their port from that first record.
 */
#include "test/support/child_process.h"
#include "test/support/paths.h"

#include "core/bytes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace keldo::test {

extern "C" {
extern char** environ;
}

namespace {
// This program's own file: macOS has no /proc.
std::string own_executable() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // With a size of 0 this call only stores the needed buffer length, and the second call fills the
  // buffer. The path is then cut at its terminating NUL.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) throw std::runtime_error("no executable path");
  path.resize(path.find('\0'));
  return path;
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

// A pipe whose ends close on exec (macOS has no pipe2).
bool pipe_cloexec(int fds[2]) {
#if defined(__APPLE__)
  if (pipe(fds) != 0) return false;
  return fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
#else
  return pipe2(fds, O_CLOEXEC) == 0;
#endif
}

std::vector<std::string> with_control(std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", "0", "--control", "--exit-on-stdin-close"});
  return args;
}
}  // namespace

// The caller owns the returned pid and has to wait for it. Entries of extra_env come first because
// getenv usually returns the first match, so they override inherited ones.
pid_t spawn_self(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv_strings;
  if (const char* emulator = std::getenv("KELDO_TEST_EMULATOR"); emulator != nullptr && *emulator != '\0') {
    argv_strings.emplace_back(emulator);
  }
  argv_strings.push_back(own_executable());
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = extra_env;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);

  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search happens here, so an emulator must be given as a path.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("could not start " + argv_strings[0]);
  }
  return pid;
}

NodeChild::NodeChild(const std::string& script, std::vector<std::string> args) {
  int in_pipe[2];
  int out_pipe[2];
  if (!pipe_cloexec(in_pipe) || !pipe_cloexec(out_pipe)) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies, so only descriptors 0 and 1 of these pipes survive
    // the exec.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    if (chdir(source_dir()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string node = "node";
    std::string path = script;
    argv.push_back(node.data());
    argv.push_back(path.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("node", argv.data());
    _exit(127);
  }
  // Must follow the fork: the child has its own copy of the arguments by then.
  for (std::string& a : args) keldo::secure_wipe(a.data(), a.capacity());
  // While the parent held the child's output end, read would never report end of file after the
  // child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  started_ = nlohmann::json::parse(read_line());
}

NodeChild::~NodeChild() {
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  if (pid_ > 0) {
    // Closing stdin asked the child to exit; it gets about a second (50 waits of 20 ms) before
    // SIGKILL.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string NodeChild::read_line() {
  // One deadline covers the whole line, however many reads it takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      // Bytes after the newline stay for the next call: "a\nb" returns "a" and keeps "b".
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("child process did not answer");
    pollfd p{from_child_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the deadline is checked.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(from_child_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("child process ended");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

nlohmann::json NodeChild::command(const nlohmann::json& request) {
  // dump() escapes newlines inside strings, so a request is always one line.
  const std::string line = request.dump() + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("write to child failed");
  }
  return nlohmann::json::parse(read_line());
}

// child_ is declared before port_, so the start-up record exists when the port is read.
LocalRelay::LocalRelay(std::vector<std::string> extra_args)
    : child_("test/relay/relay.mjs", with_control(std::move(extra_args))), port_(child_.started()["port"].get<int>()) {}

namespace {
// The proxy's arguments, with one copy of `auth` (a brace list would leave another, unwiped).
std::vector<std::string> proxy_args(const std::string& auth) {
  std::vector<std::string> args;
  if (auth.empty()) return args;
  args.reserve(2);
  args.emplace_back("--auth");
  args.push_back(auth);
  return args;
}
}  // namespace

LocalProxy::LocalProxy(const std::string& auth)
    : child_("test/relay/proxy_cli.mjs", proxy_args(auth)), port_(child_.started()["port"].get<int>()) {}

}  // namespace keldo::test
