#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace xpsrender {

namespace {

// The sanitizers reserve terabytes of address space before main, so the child can have no bound
// on it there; the time limit still holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCanBoundAddressSpace = false;
#else
constexpr bool kCanBoundAddressSpace = true;
#endif

constexpr int kChildSetupFailed = 125;
constexpr int kChildCalledExit = 126;

// The sanitizers' runtime, where the program has one: what it runs before it ends a process in
// which it found a fault. A fuzzer writes its crash file there.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" [[gnu::weak]] void __sanitizer_set_death_callback(void (*callback)());

#if defined(XPSRENDER_COVERAGE)
extern "C" void __gcov_dump();  // the coverage runtime's counts, which only exit handlers write

// A child that has done its work writes its counts as it ends, which takes a while: it is given up
// to two seconds before it is killed, or they would be lost.
pid_t awaitCountsWritten(pid_t child, int& status) {
  constexpr int kPolls = 200;
  constexpr timespec kPause{0, 10'000'000};
  pid_t waited = 0;
  for (int attempt = 0; attempt < kPolls && waited == 0; ++attempt) {
    waited = ::waitpid(child, &status, WNOHANG);
    if (waited == 0) ::nanosleep(&kPause, nullptr);
  }
  return waited;
}
#endif

// Sets a limit of the child within the one that the process itself runs under, which no process
// may raise: a spooler that bounds the filter more tightly than the child asks bounds the child too.
bool setLimitWithin(int resource, rlimit wanted) {
  rlimit inherited{};
  if (::getrlimit(resource, &inherited) != 0) return false;
  const rlimit limit{std::min(wanted.rlim_cur, inherited.rlim_cur), std::min(wanted.rlim_max, inherited.rlim_max)};
  return ::setrlimit(resource, &limit) == 0;
}

// In the child, between fork and the work: only system calls.
bool prepareChild(const ChildLimits& limits) {
  const int null = ::open("/dev/null", O_RDWR);
  for (int stream = 0; stream <= 2; ++stream) {
    if (null < 0 ? ::close(stream) != 0 && errno != EBADF : ::dup2(null, stream) < 0) return false;
  }
  if (null > 2) ::close(null);
  // The child answers through its exit status alone. What the process installed to report its own
  // failures (a crash reporter's signal handlers, a fuzzer's, a sanitizer's death callback or exit
  // handlers) would report the child's as the parent's: a crash kills the child with its signal,
  // and the parent tells what that means.
  struct sigaction standard{};
  standard.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) (void)::sigaction(number, &standard, nullptr);
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // The soft limit sends SIGXCPU, which kills; the hard one a second later kills for certain.
  if (!setLimitWithin(RLIMIT_CPU, {limits.seconds, rlim_t{limits.seconds} + 1})) return false;
  if (kCanBoundAddressSpace && limits.memoryBytes != 0) {
    const rlim_t bound = pmMappedBytes() + limits.memoryBytes;
    if (!setLimitWithin(RLIMIT_AS, {bound, bound})) return false;
  }
  return true;
}

}  // namespace

bool ChildWriter::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

ChildProcess::~ChildProcess() { stop(); }

ChildStatus ChildProcess::start(const ChildLimits& limits, const Work& work) {
  stop();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return ChildStatus::Failed;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return ChildStatus::Failed;
  }
  if (child == 0) {
    ::close(ends[0]);
    int status = kChildSetupFailed;
    if (prepareChild(limits)) {
      // Runs before the exit handlers registered earlier, should the work call exit.
      (void)std::atexit([] { ::_exit(kChildCalledExit); });
      pmFitHeapToAddressSpace();
      ChildWriter writer(ends[1]);
      status = work(writer);
    }
    // No destructors, no exit handlers, no flushing of buffers that belong to the parent.
#if defined(XPSRENDER_COVERAGE)
    __gcov_dump();
#endif
    ::_exit(status);
  }
  ::close(ends[1]);
  // The parent reads what is there before it waits for more.
  (void)::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  child_ = child;
  pipe_ = ends[0];
  waitLeftMilliseconds_ = std::int64_t{limits.seconds} * 1000;
  return ChildStatus::Ok;
}

ChildStatus ChildProcess::read(std::span<std::uint8_t> bytes) {
  if (child_ <= 0) return ChildStatus::Died;
  const std::size_t wanted = bytes.size();
  constexpr std::int64_t kCancelLookMilliseconds = 100;
  while (!bytes.empty()) {
    if (job_ != nullptr && job_->cancelRequested()) {
      (void)collect(true);
      throw JobCancelled{};
    }
    const ssize_t got = ::read(pipe_, bytes.data(), bytes.size());
    if (got > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      const ChildStatus ended = collect(false);
      if (ended != ChildStatus::Ended) return ended;
      return bytes.size() == wanted ? ChildStatus::Ended : ChildStatus::Died;
    }
    // Nothing there yet: wait for it, a little at a time where the job may be cancelled.
    pollfd ready{pipe_, POLLIN, 0};
    const auto before = std::chrono::steady_clock::now();
    const std::int64_t wait =
        job_ != nullptr ? std::min(waitLeftMilliseconds_, kCancelLookMilliseconds) : waitLeftMilliseconds_;
    const int polled = ::poll(&ready, 1, static_cast<int>(wait));
    waitLeftMilliseconds_ -=
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0 && waitLeftMilliseconds_ > 0) continue;
    if (polled == 0 || waitLeftMilliseconds_ <= 0) {
      (void)collect(true);
      return ChildStatus::TimedOut;
    }
    if (polled < 0) {
      (void)collect(true);
      return ChildStatus::Died;
    }
  }
  return ChildStatus::Ok;
}

void ChildProcess::stop() {
  if (child_ > 0) (void)collect(true);
}

ChildStatus ChildProcess::collect(bool killFirst) {
  if (pipe_ >= 0) ::close(pipe_);
  pipe_ = -1;
  if (child_ <= 0) return ChildStatus::Died;
  int status = 0;
  pid_t waited = 0;
#if defined(XPSRENDER_COVERAGE)
  if (killFirst) waited = awaitCountsWritten(child_, status);
#endif
  if (waited <= 0) {
    if (killFirst) ::kill(child_, SIGKILL);
    do {
      waited = ::waitpid(child_, &status, 0);
    } while (waited < 0 && errno == EINTR);
  }
  child_ = -1;
  if (waited < 0) return ChildStatus::Died;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return ChildStatus::TimedOut;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildStatus::Ended : ChildStatus::Died;
}

}  // namespace xpsrender
