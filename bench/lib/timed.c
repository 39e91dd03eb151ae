/* Runs one shell command as a whole process and prints "wall cpu maxrss_kb" of it.
 *
 *   timed LOG 'COMMAND'
 *
 * The command runs under sh -c (exec the program to time it rather than a shell), its
 * output to LOG. Wall is from the fork to the reaping, CPU the user and system time of the
 * process and of the children it waited for, both in seconds to the microsecond:
 * /usr/bin/time gives hundredths, a step of 5 % on a run of 0.2 s, too coarse for a ratio
 * near 1. It is C and small for the peak memory's sake: a process keeps the peak of the
 * one it was forked from, so a timer of some size (a script's interpreter) would give its
 * own. A failed or killed command prints "failed". bench/lib/paired.sh builds it. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: timed LOG COMMAND\n");
    return 2;
  }
  int log = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) {
    perror(argv[1]);
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    dup2(log, 1);
    dup2(log, 2);
    execl("/bin/sh", "sh", "-c", argv[2], (char*)NULL);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    printf("failed\n");
    return 0;
  }
  double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%.4f %.4f %ld\n", wall, Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss);
  return 0;
}
