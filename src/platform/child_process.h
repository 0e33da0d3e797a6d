// Runs a function in a child process, so that a library that may crash or run away on hostile
// input cannot take the job's process with it.
//
// The child is a copy of the process made at the start: it sees every byte that the parent had,
// gets a bounded amount of processor time and of address space beyond what it inherits, has its
// standard streams on the null device, leaves the parent's signal handlers, exit handlers and
// crash reporting behind, and sends its results back through a pipe, which the parent reads as it
// needs them. The parent never waits longer in all than the time limit. Whatever the child does,
// the parent sees one of the statuses below.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/memory.h"

namespace xpsrender {

enum class [[nodiscard]] ChildStatus : std::uint8_t {
  Ok = 0,
  Ended,     // the child finished normally and sent nothing more
  Died,      // killed by a signal, exited with a failure, or stopped in the middle of a message
  TimedOut,  // used up its time, and was killed
  Failed,    // no child could be started
};

struct ChildLimits {
  std::uint32_t seconds = 10;   // processor time in the child, and waiting time in the parent
  std::size_t memoryBytes = 0;  // address space that the child may add to the parent's; 0: no bound
};

// The child's end of the pipe.
class ChildWriter {
 public:
  explicit ChildWriter(int descriptor) : descriptor_(descriptor) {}

  // False when the parent has gone.
  bool write(std::span<const std::uint8_t> bytes);

 private:
  int descriptor_;
};

class ChildProcess {
 public:
  // What runs in the child. Its answer is the child's exit status: 0 for success.
  using Work = std::function<int(ChildWriter&)>;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs, and waits for it.
  ~ChildProcess();

  ChildStatus start(const ChildLimits& limits, const Work& work);

  // While it waits for the child, a read looks at the job's cancel flag a few times a second; once
  // it is set, the child is killed and the read throws JobCancelled.
  void cancelWith(pmContext& job) { job_ = &job; }

  // Reads exactly `bytes.size()` bytes. Ended when the child finished successfully before the
  // first of them; Died when it ended after some of them.
  ChildStatus read(std::span<std::uint8_t> bytes);

  // Stops the child, if it runs, and waits for it.
  void stop();

  bool running() const { return child_ > 0; }

 private:
  ChildStatus collect(bool killFirst);

  pid_t child_ = -1;
  int pipe_ = -1;
  std::int64_t waitLeftMilliseconds_ = 0;
  pmContext* job_ = nullptr;
};

}  // namespace xpsrender
