/* Sends RFC 3164 datagrams to 127.0.0.1:PORT at RATE a second for SECONDS, in batches every
   10 ms, then prints how many it sent. Used by bench/pages/pages_bench.py for a steady flood. */
#include "../window/syslog_sender.h"

#include <stdlib.h>
#include <time.h>

enum { TICK_NS = 10 * 1000 * 1000 };

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: paced_sender PORT RATE SECONDS\n");
    return 2;
  }
  int port = atoi(argv[1]);
  long rate = atol(argv[2]), seconds = atol(argv[3]);
  int fd = loopback_socket(port);
  if (fd < 0) return 1;
  long total = rate * seconds, sent = 0, ticks = seconds * 100;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long t = 1; t <= ticks; ++t) {
    long due = total * t / ticks; /* what should have gone by the end of this tick */
    if (send_messages(fd, "steady", sent, due - sent) != 0) return 1;
    sent = due;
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
