// A second copy of the backend for tests that need two processes on one data folder: it sets up
// the application on the given folder, waits until the test opens the start pipe for writing (so
// that several copies start their call at the same moment), sends one command through the
// dispatcher as the interface does, prints the answer and exits.
//
//   vault_call <data folder> <start fifo> <command> <JSON arguments>
//
// Output: one line, "ok <JSON result>" or "error <text>".
#include "lib/dispatcher.hpp"
#include "lib/states.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>

namespace {

class SilentSink : public vl::EventSink {
 public:
  void emit(std::string_view, const vl::Json&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <data folder> <start fifo> <command> <JSON arguments>\n", argv[0]);
    return 2;
  }
  SilentSink sink;
  vl::HeadlessShell shell;
  vl::Outcome answer;
  {
    vl::App app(sink, shell, argv[1]);
    vl::register_managed_states(app);
    {
      vl::Dispatcher dispatcher(app);
      vl::Request req;
      req.name = argv[3];
      if (auto err = vl::set_payload_from_text(req, argv[4])) {
        std::fprintf(stderr, "vault_call: %s\n", err->c_str());
        return 2;
      }
      req.window = vl::CallingWindow{"main", true};
      std::promise<vl::Outcome> done;
      req.respond = [&done](const vl::Outcome& o) { done.set_value(o); };

      // Blocks until the test opens the pipe's other end.
      int start = ::open(argv[2], O_RDONLY);
      if (start < 0) {
        std::perror("vault_call: start fifo");
        return 2;
      }
      ::close(start);
      dispatcher.submit(std::move(req));
      answer = done.get_future().get();
    }
    app.shutdown();
  }
  if (answer.ok())
    std::cout << "ok " << answer.json().dump() << "\n";
  else
    std::cout << "error " << answer.error_text() << "\n";
  return 0;
}
