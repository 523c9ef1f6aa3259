/* Sends N RFC 3164 datagrams to 127.0.0.1:PORT as fast as sendmmsg goes, then prints the rate.
   Used by bench/window/window_bench.py to flood the real window's syslog listener. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { PER_CALL = 64, LINE = 160 };

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: flood_sender PORT COUNT\n");
    return 2;
  }
  int port = atoi(argv[1]), count = atoi(argv[2]);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr *)&to, sizeof to) != 0) return 1;
  static char lines[PER_CALL][LINE];
  struct mmsghdr msgs[PER_CALL];
  struct iovec iov[PER_CALL];
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < count; i += PER_CALL) {
    int n = count - i < PER_CALL ? count - i : PER_CALL;
    for (int k = 0; k < n; ++k) {
      int len = snprintf(lines[k], LINE, "<%d>Dec 17 10:00:00 bench-host app[4242]: flood message number %d",
                         8 * 16 + (i + k) % 8, i + k);
      iov[k].iov_base = lines[k];
      iov[k].iov_len = (size_t)len;
      memset(&msgs[k], 0, sizeof msgs[k]);
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    for (int sent = 0; sent < n;) {
      int r = sendmmsg(fd, msgs + sent, (unsigned)(n - sent), 0);
      if (r <= 0) return 1;
      sent += r;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &b);
  double s = (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
  printf("%.0f\n", count / s);
  return 0;
}
