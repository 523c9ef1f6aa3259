/* vorlinde-netcap: opens one socket that needs a capability and hands it to the program.
 *
 * Installed next to the program with cap_net_raw and cap_net_bind_service in its file capabilities,
 * so that the program itself (and its web view) never holds one. The program starts it with one end
 * of a Unix socket pair as standard input and one request on the command line:
 *
 *   icmp4 | icmp6 | udp4 | udp6    a raw socket of that protocol and family, for a trace
 *   packet IFNAME                  an AF_PACKET socket bound to that interface, receiving nothing yet
 *   dhcp                           a UDP socket on 0.0.0.0 port 68 with broadcast enabled
 *
 * It opens the socket, drops every capability, sends one message back (a 32-bit error number, 0 on
 * success, with the socket attached as SCM_RIGHTS on success) and exits. It never reads from the
 * network and never reads from its standard input. Exit status: 0 socket sent, 1 the socket could
 * not be opened (the error number was sent), 2 a bad request or no socket pair.
 *
 * Plain C over libc: no other library is loaded into a process with capabilities.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { EXIT_SENT = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

static int usage(const char *why) {
  fprintf(stderr, "vorlinde-netcap: %s\n"
                  "usage: vorlinde-netcap icmp4|icmp6|udp4|udp6|dhcp  or  vorlinde-netcap packet IFNAME\n"
                  "(standard input must be a Unix socket)\n",
          why);
  return EXIT_USAGE;
}

/* An interface name the kernel could know: 1 to IFNAMSIZ-1 bytes, none of them '/', ':', space or
 * another control character. Bytes above 0x7f are allowed, as the kernel allows them (UTF-8). */
static int valid_interface_name(const char *name) {
  size_t n = strnlen(name, IFNAMSIZ);
  if (n == 0 || n >= IFNAMSIZ) return 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)name[i];
    if (c == '/' || c == ':' || c <= ' ' || c == 0x7f) return 0;
  }
  return 1;
}

static int open_raw(int family, int protocol) {
  return socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
}

/* Protocol 0: the socket receives nothing until the program binds it with the protocol it wants. */
static int open_packet(unsigned index) {
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_ll sll;
  memset(&sll, 0, sizeof sll);
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = 0;
  sll.sll_ifindex = (int)index;
  if (bind(fd, (struct sockaddr *)&sll, sizeof sll) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

/* Port 68 is shared with a DHCP client of the system, which hears the same broadcasts. */
static int open_dhcp(void) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(68);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, (struct sockaddr *)&local, sizeof local) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

/* Empties the permitted, effective and inheritable sets and the ambient set. */
static int drop_capabilities(void) {
  struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct none[2];
  memset(none, 0, sizeof none);
  if (syscall(SYS_capset, &hdr, none) != 0) return -1;
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  return 0;
}

static int send_answer(int channel, int32_t err, int fd) {
  struct iovec iov = {&err, sizeof err};
  union {
    char buf[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } control;
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  memset(&control, 0, sizeof control);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (fd >= 0) {
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  return sendmsg(channel, &msg, MSG_NOSIGNAL) == (ssize_t)sizeof err ? 0 : -1;
}

int main(int argc, char **argv) {
  const int channel = 0;
  struct stat st;
  int domain = 0;
  socklen_t dlen = sizeof domain;
  if (fstat(channel, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      getsockopt(channel, SOL_SOCKET, SO_DOMAIN, &domain, &dlen) != 0 || domain != AF_UNIX)
    return usage("standard input is not a Unix socket");

  int fd = -1;
  if (argc == 2 && strcmp(argv[1], "icmp4") == 0) {
    fd = open_raw(AF_INET, IPPROTO_ICMP);
  } else if (argc == 2 && strcmp(argv[1], "icmp6") == 0) {
    fd = open_raw(AF_INET6, IPPROTO_ICMPV6);
  } else if (argc == 2 && strcmp(argv[1], "udp4") == 0) {
    fd = open_raw(AF_INET, IPPROTO_UDP);
  } else if (argc == 2 && strcmp(argv[1], "udp6") == 0) {
    fd = open_raw(AF_INET6, IPPROTO_UDP);
  } else if (argc == 2 && strcmp(argv[1], "dhcp") == 0) {
    fd = open_dhcp();
  } else if (argc == 3 && strcmp(argv[1], "packet") == 0) {
    if (!valid_interface_name(argv[2])) return usage("not an interface name");
    unsigned index = if_nametoindex(argv[2]);
    if (index == 0) {
      int err = errno;
      if (drop_capabilities() != 0) return EXIT_REFUSED;
      send_answer(channel, err, -1);
      return EXIT_REFUSED;
    }
    fd = open_packet(index);
  } else {
    return usage("unknown request");
  }
  int32_t err = fd < 0 ? errno : 0;

  /* Nothing past this point needs a capability; an undroppable one means no socket is handed out. */
  if (drop_capabilities() != 0) {
    if (fd >= 0) close(fd);
    return EXIT_REFUSED;
  }
  if (send_answer(channel, err, fd) != 0) return EXIT_USAGE;
  return fd >= 0 ? EXIT_SENT : EXIT_REFUSED;
}
