// kestrune-helper: removes what the application may not, with administrator rights.
// Reads one request (from the file named by the first argument, deleted right after it
// was read, or from standard input), does the work and writes one encoded CleanResult as
// the whole of its standard output. It installs no logger and writes nothing else. A
// request file is obeyed only when its bytes give the digest that the second argument
// holds, so a file rewritten after the application wrote it is never acted on.
// Started with the first argument "--install-bundle" it runs an update's administrator
// step instead (updater/bundle_install.h).
#include <signal.h>
#include <unistd.h>

#include <expected>
#include <string>

#include <fmt/format.h>

#include "helper/protocol.h"
#include "helper/request_digest.h"
#include "helper/request_handler.h"
#include "helper/request_input.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/process_start.h"
#include "updater/bundle_install.h"

namespace {

// The whole answer, its pieces one after the other; a failure to write is ignored.
void write_answer(kestrune::protocol::CleanResultWriter&& answer) {
  auto pieces = answer.pieces();
  if (!pieces) return;  // an entry name that is not UTF-8: nothing is written
  // A reader that went away must not end the program before its exit status.
  signal(SIGPIPE, SIG_IGN);
  for (std::string_view piece : *pieces) {
    if (kestrune::platform::write_all(STDOUT_FILENO, piece) != 0) return;
  }
}

kestrune::protocol::CleanResultWriter input_failure(std::string message) {
  kestrune::protocol::CleanResultWriter answer;
  answer.failed("input", message);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor gets /dev/null.
  if (!kestrune::platform::prepare_process()) return 1;
  using namespace kestrune::helper;
  // The administrator step of an update, a mode of its own.
  if (argc > 1 && argv[1] == kestrune::updater::kBundleInstallMode) {
    return kestrune::updater::bundle_install_main({argv + 2, argv + argc});
  }
  std::string request;
  if (argc > 1) {
    // Only the invoking user's own request file is read (and then deleted).
    auto file = read_request_file(argv[1], invoking_user());
    if (file && argc < 3) file = std::unexpected(std::string(kNoDigestText));
    if (file && !kestrune::protocol::digest_matches(file->bytes, argv[2])) {
      file = std::unexpected(std::string(kOtherRequestText));
    }
    if (!file) {
      write_answer(input_failure(fmt::format("Failed to read request file: {}", file.error())));
      return 1;
    }
    delete_request_file(argv[1], *file);  // the request is in memory
    request = std::move(file->bytes);
  } else {
    auto bytes = read_request_stream(STDIN_FILENO);
    if (!bytes) {
      write_answer(input_failure(fmt::format("Failed to read stdin: {}", bytes.error())));
      return 1;
    }
    request = std::move(*bytes);
  }
  write_answer(answer_request(std::move(request)));
  return 0;
}
