/* What the syslog senders of the window benchmarks share (bench/window/flood_sender.c,
   bench/pages/paced_sender.c): a socket towards the receiver on loopback and numbered RFC 3164
   messages sent in batches through sendmmsg. Not part of the product. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { PER_CALL = 64, LINE = 160 };

/* A datagram socket connected to 127.0.0.1:PORT; -1 when none. */
static int loopback_socket(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr *)&to, sizeof to) != 0) return -1;
  return fd;
}

/* Sends the messages numbered FIRST to FIRST + COUNT - 1, "<WORD> message number <n>", PER_CALL
   to a call; 0 once all have gone, -1 when sending failed. */
static int send_messages(int fd, const char *word, long first, long count) {
  static char lines[PER_CALL][LINE];
  struct mmsghdr msgs[PER_CALL];
  struct iovec iov[PER_CALL];
  for (long i = 0; i < count; i += PER_CALL) {
    int n = count - i < PER_CALL ? (int)(count - i) : PER_CALL;
    for (int k = 0; k < n; ++k) {
      long number = first + i + k;
      int len = snprintf(lines[k], LINE, "<%ld>Dec 17 10:00:00 bench-host app[4242]: %s message number %ld",
                         8 * 16 + number % 8, word, number);
      iov[k].iov_base = lines[k];
      iov[k].iov_len = (size_t)len;
      memset(&msgs[k], 0, sizeof msgs[k]);
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    for (int sent = 0; sent < n;) {
      int r = sendmmsg(fd, msgs + sent, (unsigned)(n - sent), 0);
      if (r <= 0) return -1;
      sent += r;
    }
  }
  return 0;
}
