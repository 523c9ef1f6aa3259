/* Sends RFC 3164 datagrams to 127.0.0.1:PORT at RATE a second for SECONDS, in batches every
   10 ms, then prints how many it sent. Used by bench/pages/pages_bench.py for a steady flood. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { PER_CALL = 64, LINE = 160, TICK_NS = 10 * 1000 * 1000 };

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: paced_sender PORT RATE SECONDS\n");
    return 2;
  }
  int port = atoi(argv[1]);
  long rate = atol(argv[2]), seconds = atol(argv[3]);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr *)&to, sizeof to) != 0) return 1;
  static char lines[PER_CALL][LINE];
  struct mmsghdr msgs[PER_CALL];
  struct iovec iov[PER_CALL];
  long total = rate * seconds, sent = 0, ticks = seconds * 100;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long t = 1; t <= ticks; ++t) {
    long due = total * t / ticks;  /* what should have gone by the end of this tick */
    while (sent < due) {
      int n = due - sent < PER_CALL ? (int)(due - sent) : PER_CALL;
      for (int k = 0; k < n; ++k) {
        int len = snprintf(lines[k], LINE, "<%ld>Dec 17 10:00:00 bench-host app[4242]: steady message number %ld",
                           8 * 16 + (sent + k) % 8, sent + k);
        iov[k].iov_base = lines[k];
        iov[k].iov_len = (size_t)len;
        memset(&msgs[k], 0, sizeof msgs[k]);
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
      }
      int r = sendmmsg(fd, msgs, (unsigned)n, 0);
      if (r <= 0) return 1;
      sent += r;
    }
    next.tv_nsec += TICK_NS;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      next.tv_sec += 1;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  printf("%ld\n", sent);
  return 0;
}
