/*
 * Asks the kernel for physical memory figures and for the contents of a file. ReadWholeFile tests
 * the type and size of the open descriptor, not of the path, so both belong to the file it then
 * reads.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/scope_exit.h"
#include "base/utf.h"

namespace xpsrender::platform {
namespace {

// MemAvailable of /proc/meminfo counts the caches that the kernel gives back; sysinfo's free
// memory does not, so it serves only where the first is missing.
std::optional<std::uint64_t> availableFromMeminfo() {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) return std::nullopt;
  const ScopeExit close([file] { std::fclose(file); });
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kibibytes = 0;
    // Only a line that starts with this label converts a number; 2048 kB there gives 2097152
    // bytes.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kibibytes) == 1) return kibibytes * 1024;
  }
  return std::nullopt;
}

// Call it straight after the failed call, before another can change errno; an errno of 0 is passed
// on as 1.
HRESULT errnoResult() { return hresultFromWin32(errno != 0 ? static_cast<std::uint32_t>(errno) : 1); }

}  // namespace

std::optional<MemoryStatus> GlobalMemoryStatus() {
  struct sysinfo info{};
  if (sysinfo(&info) != 0) return std::nullopt;
  const std::uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
  const std::uint64_t total = static_cast<std::uint64_t>(info.totalram) * unit;
  const std::uint64_t available =
      availableFromMeminfo().value_or(static_cast<std::uint64_t>(info.freeram + info.bufferram) * unit);
  // The two figures may come from different sources, so the available one is capped at the total.
  return MemoryStatus{total, available < total ? available : total};
}

HRESULT ReadWholeFile(std::u16string_view path, std::uint64_t limit, pmContext& memory,
                      pmBuffer<std::uint8_t>& contents) {
  contents.reset();
  std::string name;
  try {
    name = toUtf8(path);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // open() stops at the first NUL, so a path with one inside would name another file.
  if (name.empty() || name.find('\0') != std::string::npos) return E_INVALIDARG;

  const int file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return errnoResult();
  const ScopeExit close([file] { ::close(file); });
  struct stat status{};
  if (::fstat(file, &status) != 0) return errnoResult();
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) return E_FAIL;
  if (static_cast<std::uint64_t>(status.st_size) > limit) return E_OUTOFMEMORY;
  ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);

  if (!contents.allocate(memory, static_cast<std::size_t>(status.st_size))) return E_OUTOFMEMORY;
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t got = ::read(file, contents.data() + done, contents.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A read may give fewer bytes than asked, hence the loop; 0 means that the file ended before
    // the size fstat gave. The result is taken before the reset, which might change errno.
    if (got <= 0) {
      const HRESULT result = got < 0 ? errnoResult() : E_FAIL;
      contents.reset();
      return result;
    }
    done += static_cast<std::size_t>(got);
  }
  return S_OK;
}

}  // namespace xpsrender::platform
