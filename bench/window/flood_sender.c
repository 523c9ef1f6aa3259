/* Sends N RFC 3164 datagrams to 127.0.0.1:PORT as fast as sendmmsg goes, then prints the rate.
   Used by bench/window/window_bench.py to flood the real window's syslog listener. */
#include "syslog_sender.h"

#include <stdlib.h>
#include <time.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: flood_sender PORT COUNT\n");
    return 2;
  }
  int port = atoi(argv[1]), count = atoi(argv[2]);
  int fd = loopback_socket(port);
  if (fd < 0) return 1;
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  if (send_messages(fd, "flood", 0, count) != 0) return 1;
  clock_gettime(CLOCK_MONOTONIC, &b);
  double s = (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
  printf("%.0f\n", count / s);
  return 0;
}
