// Child processes: started with posix_spawn from an argv (never through a shell), standard input
// from /dev/null, in a session of their own (so no child can read from or prompt on a terminal we
// were started from), every other descriptor closed on exec. Each child is tracked by a pidfd, so
// a reused pid can never be mistaken for it.
//
// Programs are taken from the system folders only, never through the user's PATH, and children
// get a small fixed environment instead of ours.
#pragma once

#include "platform/unique_fd.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

enum class ChildOutput {
  Pipe,     // a new pipe whose read end the caller takes
  Null,     // /dev/null
};

// The folders programs are taken from, in this order, and the PATH every child gets.
inline constexpr const char* kSystemProgramFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
inline constexpr const char* kChildPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// The absolute path of a program: the first executable file of that name in the system folders,
// remembered once found. nullopt when there is none, or when the name is not a plain file name.
std::optional<std::string> system_program(std::string_view name);

struct SpawnOptions {
  ChildOutput stdout_mode = ChildOutput::Pipe;
  ChildOutput stderr_mode = ChildOutput::Pipe;
  // A child's environment is exactly PATH=kChildPath, HOME, LANG=C.UTF-8 and, with c_locale,
  // LC_ALL=C; these entries ("NAME=value") are added to it, each replacing a base entry of the
  // same name. Nothing else of our own environment is passed on.
  std::vector<std::string> env;
  // LC_ALL=C, so that the words and number forms of output we parse never change. Off only for a
  // child whose output we never read.
  bool c_locale = true;
  // When set, standard input is a pipe that run_program fills with this text and then closes;
  // otherwise it is /dev/null.
  std::optional<std::string> input;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills and reaps a child that is still running
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0]: an absolute path, or a plain name taken from the system folders (see
  // system_program; a name found nowhere fails with ENOENT's text). On failure returns nullopt
  // and puts the system's description of the error into *error.
  static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv, const SpawnOptions& opts,
                                           std::string* error);

  pid_t pid() const { return pid_; }
  // The read ends of the pipes; empty once taken or when not requested.
  UniqueFd take_stdout() { return std::move(out_); }
  UniqueFd take_stderr() { return std::move(err_); }
  // The write end of standard input when SpawnOptions::input was set.
  UniqueFd take_stdin() { return std::move(in_); }

  // Without waiting: the exit status once the child has ended (exit code, or 128 + signal),
  // nullopt while it runs. Sets *failed when the query itself fails.
  std::optional<int> try_wait(bool* failed = nullptr);
  // Waits for the end; returns the exit status as try_wait does.
  int wait();
  // Sends SIGKILL to the child's process group (it started its own). Errors are ignored.
  void kill();
  // kill() then wait(); errors ignored. A child that has already been reaped is left alone.
  void terminate_and_reap();
  bool reaped() const { return reaped_; }

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd out_;
  UniqueFd err_;
  UniqueFd in_;
  bool reaped_ = false;
  int status_ = 0;
};

// The result of a program run to its end.
struct RunResult {
  int exit_code = -1;        // exit code, or 128 + signal; -1 when not started
  bool timed_out = false;    // killed at the time limit
  std::string out;           // standard output, raw bytes
  std::string err;           // standard error, raw bytes
};

// Runs a program to its end, collecting both outputs (each capped at `max_output` bytes, the rest
// read and dropped). At `limit` the child is killed and reaped and timed_out is set. Answers
// nullopt with *error set when the program cannot be started.
std::optional<RunResult> run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                     std::string* error, std::size_t max_output = 4 << 20,
                                     const SpawnOptions& opts = {});

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The same, appended to `out` (at most three bytes for each byte of the input).
void utf8_lossy_append(std::string_view bytes, std::string& out);
// True when the bytes are valid UTF-8.
bool utf8_valid(std::string_view bytes);

// Reads a pipe line by line through an 8192-byte buffer. A line is the bytes up to a line feed,
// with the line feed and one carriage return before it removed; the last line is yielded even
// without a line end. A line that is not valid UTF-8 is reported through `on_invalid` (or
// skipped) and reading goes on. Reading stops at the end of the pipe, on a read error, or when
// `on_line` returns false. Interrupted reads are retried.
void read_output_lines(int fd, const std::function<bool(std::string_view line)>& on_line,
                       const std::function<bool()>& on_invalid = {});

}  // namespace vl
