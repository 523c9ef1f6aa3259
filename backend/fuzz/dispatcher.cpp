// Every command of the dispatcher with fuzzed arguments. The input is a command name, a line end
// and the argument object as JSON text, exactly what the interface's bridge hands over.
//
// Commands reach the network, child programs and files, and the arguments decide where, so the
// calls run confined: on a thread of their own (and the application's threads, which that thread
// starts) whose root is an empty scratch folder and whose system calls are filtered. Inside,
//   - no socket can be made, no program started, no process forked, signalled or traced;
//   - every path names something below the scratch folder, so a file written or removed is one of
//     ours, and devices, /proc and the machine's files are out of reach;
//   - mounts, namespaces, a new root, modules, time and identity changes are refused.
// A refused call fails at once with EPERM, as it would on a machine without the right, so the
// command goes on into its own error path instead of waiting on a peer. libFuzzer's own thread
// is not confined and keeps its corpus and artifacts where it was told (a fault inside a command
// leaves its input in the scratch folder, whose path is printed at start).
#include "app_harness.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sanitizer/common_interface_defs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the dispatcher target knows the system calls of x86-64 and AArch64 only"
#endif

void install_filter() {
  std::vector<sock_filter> f;
  auto ret = [&](std::uint32_t v) { f.push_back(BPF_STMT(BPF_RET | BPF_K, v)); };
  auto load_nr = [&] { f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))); };
  const std::uint32_t eperm = SECCOMP_RET_ERRNO | EPERM;

  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  ret(SECCOMP_RET_KILL_PROCESS);
  load_nr();
#if defined(__x86_64__)
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1));  // the x32 calls
  ret(eperm);
#endif
  // clone: threads only. clone3 hides its flags in memory: "not here", and the C library falls
  // back to clone.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 4));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
  ret(SECCOMP_RET_ALLOW);
  ret(eperm);
#ifdef __NR_clone3
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1));
  ret(SECCOMP_RET_ERRNO | ENOSYS);
#endif
  // tgkill: this process's own threads only (abort() signals itself so).
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_tgkill, 0, 4));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(::getpid()), 0, 1));
  ret(SECCOMP_RET_ALLOW);
  ret(eperm);
  // ioctl: never push input into a terminal.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 4));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 0, 1));
  ret(eperm);
  ret(SECCOMP_RET_ALLOW);

  const long refused[] = {
    __NR_socket, __NR_execve, __NR_execveat,
#ifdef __NR_fork
    __NR_fork, __NR_vfork,
#endif
    __NR_kill, __NR_tkill, __NR_rt_sigqueueinfo, __NR_rt_tgsigqueueinfo, __NR_pidfd_send_signal, __NR_pidfd_open,
    __NR_ptrace, __NR_process_vm_writev, __NR_process_vm_readv, __NR_chroot, __NR_unshare, __NR_setns, __NR_mount,
    __NR_umount2, __NR_pivot_root, __NR_mknodat,
#ifdef __NR_mknod
    __NR_mknod,
#endif
    __NR_open_tree, __NR_move_mount, __NR_fsopen, __NR_fsconfig, __NR_fsmount, __NR_fspick, __NR_mount_setattr,
    __NR_open_by_handle_at, __NR_name_to_handle_at, __NR_reboot, __NR_init_module, __NR_finit_module,
    __NR_delete_module, __NR_kexec_load, __NR_kexec_file_load, __NR_swapon, __NR_swapoff, __NR_bpf,
    __NR_perf_event_open, __NR_userfaultfd, __NR_io_uring_setup, __NR_keyctl, __NR_add_key, __NR_request_key,
    __NR_setuid, __NR_setgid, __NR_setreuid, __NR_setregid, __NR_setresuid, __NR_setresgid, __NR_setgroups,
    __NR_setfsuid, __NR_setfsgid, __NR_capset, __NR_sethostname, __NR_setdomainname, __NR_settimeofday,
    __NR_clock_settime, __NR_clock_adjtime, __NR_adjtimex, __NR_acct, __NR_quotactl, __NR_syslog,
#ifdef __NR_iopl
    __NR_iopl, __NR_ioperm,
#endif
  };
  for (long nr : refused) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
    ret(eperm);
  }
  ret(SECCOMP_RET_ALLOW);

  sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) vl::fuzz::broken("PR_SET_NO_NEW_PRIVS");
  // Without SECCOMP_FILTER_FLAG_TSYNC: this thread and the threads it starts, nobody else.
  if (::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) vl::fuzz::broken("seccomp filter");
}

// Gives the calling thread a root of its own (its file-system context is unshared first, so the
// rest of the process keeps the real root) and the filter.
void confine_this_thread(const fs::path& root) {
  if (::unshare(CLONE_FS) != 0) vl::fuzz::broken("unshare(CLONE_FS)");
  if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) vl::fuzz::broken("chroot into the scratch folder");
  install_filter();
}

// The confined thread: it runs one call at a time, handed over by libFuzzer's thread.
class Confined {
 public:
  Confined() {
    fs::path root = vl::fuzz::scratch_folder() / "root";
    fs::create_directories(root);
    std::fprintf(stderr, "fuzz_dispatcher: commands run confined in %s\n", root.c_str());
    __sanitizer_sandbox_on_notify(nullptr);  // the sanitizers read /proc/self/maps now, while they can
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, root, &ready] {
      confine_this_thread(root);
      ready.set_value();
      serve();
    });
    started.wait();
  }

  void run(std::string name, std::string args) {
    std::unique_lock lock(mu_);
    name_ = std::move(name);
    args_ = std::move(args);
    pending_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !pending_; });
  }

 private:
  void serve() {
    for (;;) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return pending_; });
      {
        // A fresh application for each call: what one call leaves behind (a session, a server,
        // a vault) never changes the next.
        vl::fuzz::AppHarness harness("/data");
        harness.call(name_, args_);
      }
      std::error_code ec;
      fs::remove_all("/data", ec);
      pending_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  std::string name_, args_;
  std::thread thread_;  // never joined: it serves until the process ends
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Confined* confined = new Confined();
  auto input = vl::fuzz::text(data, size);
  auto nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string name(input.substr(0, nl));
  if (!vl::find_command(name)) return 0;
  confined->run(std::move(name), std::string(input.substr(nl + 1)));
  return 0;
}
