/*
 * Loads a whole file into a string and puts a file's kind into words for messages. fileReadAll
 * opens first and judges the open descriptor, so the kind and size checked belong to the very file
 * that is read. Each exit after a successful open closes the descriptor.
 */
#include "host/util/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qtx {

FileReadStatus fileReadAll(const std::string& path, std::string* out, bool allowPipe, int64_t maxBytes) {
  out->clear();
  // Opened without waiting: a FIFO is refused by its kind, never waited on for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (allowPipe ? 0 : O_NONBLOCK));
  // A file that is there but may not be read is no absent file.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileReadStatus::kCannotOpen : FileReadStatus::kReadError;
  struct stat st {};
  FileReadStatus status = FileReadStatus::kDone;
  // Opening a folder read-only can succeed, so it has to be caught here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return FileReadStatus::kCannotOpen;
  }
  if (!S_ISREG(st.st_mode) && !(allowPipe && S_ISFIFO(st.st_mode))) {
    ::close(fd);
    return FileReadStatus::kNotRegular;
  }
  if (maxBytes >= 0 && S_ISREG(st.st_mode) && st.st_size > maxBytes) {
    ::close(fd);
    return FileReadStatus::kTooLarge;
  }
  // The kind is settled, so reads may wait again.
  if (!allowPipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  try {
    if (st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    // The size only presizes the string; the end is a read of 0 bytes, which also suits a FIFO.
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        status = FileReadStatus::kReadError;
        break;
      }
      out->append(buffer, static_cast<size_t>(got));
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return status;
}

std::string fileKindText(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder gives "a folder".
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a device";
}

}  // namespace qtx
