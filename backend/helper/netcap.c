/* vorlinde-netcap: the few things of the program that need a capability, done so that whoever
 * runs it gets nothing that can sniff or forge.
 *
 * Installed root-owned, mode 0750, in the group of the user (or users) it is meant for, with
 * cap_net_raw and cap_net_bind_service in its file capabilities; the kernel refuses anyone else
 * with EACCES before it runs. The program itself (and its web view) never holds a capability. It
 * starts the helper with one end of a Unix SOCK_SEQPACKET pair as standard input and one request
 * on the command line:
 *
 *   discovery IFNAME   relays the LLDP and CDP frames of that interface. The packet socket stays
 *                      here, behind a locked filter that passes nothing else; the program gets
 *                      each frame as one message on the pair, as it was on the wire (an 802.1Q
 *                      tag put back in place). Anything the program writes ends the relay.
 *   dhcp IFNAME        a UDP socket on port 68 of that interface (bound to it with
 *                      SO_BINDTODEVICE, which an unprivileged holder cannot change) with broadcast
 *                      enabled; it is handed over.
 *
 * It opens the socket, drops every capability and sends one message back: a 32-bit error number,
 * 0 on success, with the DHCP socket attached as SCM_RIGHTS. A relay then runs until the program
 * closes its end. No raw IP socket is ever opened. Exit status: 0 done, 1 the socket could not be
 * opened (the error number was sent), 2 a bad request or no socket pair.
 *
 * Plain C over libc: no other library is loaded into a process with capabilities.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/capability.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../src/platform/discovery_filter.h"

enum { EXIT_DONE = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

static int usage(const char *why) {
  fprintf(stderr, "vorlinde-netcap: %s\n"
                  "usage: vorlinde-netcap discovery IFNAME  or  vorlinde-netcap dhcp IFNAME\n"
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

static int fail_closing(int fd) {
  int err = errno;
  close(fd);
  errno = err;
  return -1;
}

static int bind_packet(int fd, unsigned index, uint16_t protocol) {
  struct sockaddr_ll sll;
  memset(&sll, 0, sizeof sll);
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(protocol);
  sll.sll_ifindex = (int)index;
  return bind(fd, (struct sockaddr *)&sll, sizeof sll);
}

/* The LLDP and CDP destinations: nearest bridge, non-TPMR bridge, customer bridge, Cisco. */
static const unsigned char discovery_groups[][6] = {
    {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e},
    {0x01, 0x80, 0xc2, 0x00, 0x00, 0x03},
    {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc},
};

/* Opened with protocol 0 and bound to the interface, the socket receives nothing until the filter
 * is attached and locked; only then is it bound to every protocol. */
static int open_discovery(unsigned index) {
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sock_fprog prog = {VL_DISCOVERY_FILTER_LENGTH, (struct sock_filter *)vl_discovery_filter};
  int one = 1;
  if (bind_packet(fd, index, 0) != 0 || setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one) != 0 ||
      setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0)
    return fail_closing(fd);
  for (size_t i = 0; i < sizeof discovery_groups / sizeof discovery_groups[0]; ++i) {
    struct packet_mreq mr;
    memset(&mr, 0, sizeof mr);
    mr.mr_ifindex = (int)index;
    mr.mr_type = PACKET_MR_MULTICAST;
    mr.mr_alen = 6;
    memcpy(mr.mr_address, discovery_groups[i], 6);
    if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0) return fail_closing(fd);
  }
  if (bind_packet(fd, index, ETH_P_ALL) != 0) return fail_closing(fd);
  return fd;
}

/* Port 68 of one interface. The port is shared with a DHCP client of the system, which hears the
 * same broadcasts. */
static int open_dhcp(const char *interface) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(68);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface, (socklen_t)strlen(interface)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, (struct sockaddr *)&local, sizeof local) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
    return fail_closing(fd);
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

/* Reads one frame, puts a tag the kernel took out back in place, and returns its length (0 for
 * nothing to relay, -1 when the capture failed). */
static ssize_t next_frame(int capture, unsigned char *buf, size_t cap) {
  union {
    char buf[CMSG_SPACE(sizeof(struct tpacket_auxdata))];
    struct cmsghdr align;
  } control;
  struct iovec iov = {buf, cap - 4};
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.buf;
  msg.msg_controllen = sizeof control.buf;
  ssize_t n = recvmsg(capture, &msg, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  size_t len = (size_t)n;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
    struct tpacket_auxdata aux;
    memcpy(&aux, CMSG_DATA(c), sizeof aux);
    int tagged = (aux.tp_status & TP_STATUS_VLAN_VALID) || aux.tp_vlan_tci != 0;
    if (!tagged || len < 12) continue;
    uint16_t tpid = (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : ETH_P_8021Q;
    memmove(buf + 16, buf + 12, len - 12);
    buf[12] = (unsigned char)(tpid >> 8);
    buf[13] = (unsigned char)tpid;
    buf[14] = (unsigned char)(aux.tp_vlan_tci >> 8);
    buf[15] = (unsigned char)aux.tp_vlan_tci;
    len += 4;
  }
  return (ssize_t)len;
}

/* Hands every frame the filter let through to the program, one message each; a frame the program
 * has no room for is dropped. Ends when the program closes its end or writes to it. */
static int relay(int capture, int channel) {
  static unsigned char frame[65536 + 4];
  for (;;) {
    struct pollfd p[2] = {{channel, POLLIN, 0}, {capture, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return EXIT_REFUSED;
    }
    if (p[0].revents) return EXIT_DONE;
    if (p[1].revents & (POLLERR | POLLNVAL)) return EXIT_REFUSED;
    if (!(p[1].revents & POLLIN)) continue;
    ssize_t n = next_frame(capture, frame, sizeof frame);
    if (n < 0) return EXIT_REFUSED;
    if (n == 0) continue;
    if (send(channel, frame, (size_t)n, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
        errno != ENOBUFS)
      return EXIT_DONE;
  }
}

int main(int argc, char **argv) {
  const int channel = 0;
  struct stat st;
  int domain = 0;
  socklen_t dlen = sizeof domain;
  if (fstat(channel, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      getsockopt(channel, SOL_SOCKET, SO_DOMAIN, &domain, &dlen) != 0 || domain != AF_UNIX)
    return usage("standard input is not a Unix socket");

  int discovery = argc == 3 && strcmp(argv[1], "discovery") == 0;
  int dhcp = argc == 3 && strcmp(argv[1], "dhcp") == 0;
  if (!discovery && !dhcp) return usage("unknown request");
  if (!valid_interface_name(argv[2])) return usage("not an interface name");

  int fd = -1;
  unsigned index = if_nametoindex(argv[2]);
  if (index != 0) fd = discovery ? open_discovery(index) : open_dhcp(argv[2]);
  int32_t err = fd < 0 ? errno : 0;

  /* Nothing past this point needs a capability; an undroppable one means nothing is handed out. */
  if (drop_capabilities() != 0) {
    if (fd >= 0) close(fd);
    return EXIT_REFUSED;
  }
  if (fd < 0) {
    send_answer(channel, err, -1);
    return EXIT_REFUSED;
  }
  if (send_answer(channel, 0, discovery ? -1 : fd) != 0) return EXIT_USAGE;
  return discovery ? relay(fd, channel) : EXIT_DONE;
}
