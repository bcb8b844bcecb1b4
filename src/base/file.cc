/*
 * Reads whole files with raw open and read calls in 64 KiB chunks, and turns errno values into
 * text that reads well inside a longer message.
 */
#include "base/file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/ascii.h"

namespace base {

Result<std::string> ReadFile(const std::string& path, ReadFileFailure* failure) {
  // Fills in the failing step and its errno only for callers that asked, and builds the message
  // from that same errno.
  const auto fail = [&](bool opening, int err) {
    if (failure != nullptr) *failure = {opening, err};
    return Fail(fmt::format("reading {}: {}", path, std::strerror(err)));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(true, errno);
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return fail(false, err);
    }
  }
  ::close(fd);  // read-only: a failed close loses nothing
  return data;
}

std::string ErrnoText(int error_number) {
  std::string text = std::strerror(error_number);
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

}  // namespace base
