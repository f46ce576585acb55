// kestrune-helper: removes what the application may not, with administrator rights.
// Reads one request (from the file named by the first argument, deleted right after it
// was read, or from standard input), does the work and writes one encoded CleanResult as
// the whole of its standard output. It installs no logger and writes nothing else.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "helper/protocol.h"
#include "helper/request_handler.h"
#include "platform/os_error.h"
#include "platform/process_start.h"

namespace {

// Reads the descriptor to its end.
std::expected<std::string, std::string> read_all(int fd) {
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      return std::unexpected(kestrune::platform::last_os_error_text());
    }
  }
}

std::expected<std::string, std::string> read_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(kestrune::platform::last_os_error_text());
  auto data = read_all(fd);
  close(fd);
  return data;
}

// The whole answer in one piece; a failure to write is ignored.
void write_answer(const kestrune::CleanResult& result) {
  auto encoded = kestrune::protocol::encode(result);
  if (!encoded) return;  // an entry name that is not UTF-8: nothing is written
  // A reader that went away must not end the program before its exit status.
  signal(SIGPIPE, SIG_IGN);
  const char* at = encoded->data();
  std::size_t left = encoded->size();
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, at, left);
    if (n > 0) {
      at += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

kestrune::CleanResult input_failure(std::string message) {
  kestrune::CleanResult result;
  result.failed.emplace_back("input", std::move(message));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor gets /dev/null.
  if (!kestrune::platform::prepare_process()) return 1;
  std::expected<std::string, std::string> request;
  if (argc > 1) {
    request = read_file(argv[1]);
    if (!request) {
      write_answer(input_failure(fmt::format("Failed to read request file: {}", request.error())));
      return 1;
    }
    unlink(argv[1]);  // the request is in memory; a failure to delete is ignored
  } else {
    request = read_all(STDIN_FILENO);
    if (!request) {
      write_answer(input_failure(fmt::format("Failed to read stdin: {}", request.error())));
      return 1;
    }
  }
  write_answer(kestrune::helper::handle_request_bytes(*request));
  return 0;
}
