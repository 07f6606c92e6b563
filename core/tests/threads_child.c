/* Child program of the process tests: one small behaviour per mode. */
#define _GNU_SOURCE
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static void put(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w <= 0) exit(99);
    s += w;
    n -= (size_t)w;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* mode = argv[1];
  if (strcmp(mode, "tee") == 0) {
    /* stdin to stdout, then the byte count to stderr */
    char buf[4096];
    long total = 0;
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0) {
      put(1, buf, (size_t)n);
      total += n;
    }
    char text[32];
    int len = snprintf(text, sizeof text, "%ld", total);
    put(2, text, (size_t)len);
    return 0;
  }
  if (strcmp(mode, "wait") == 0) {
    /* until stdin ends, then exit with the given code */
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
    return argc > 2 ? atoi(argv[2]) : 0;
  }
  if (strcmp(mode, "exit") == 0) return argc > 2 ? atoi(argv[2]) : 0;
  if (strcmp(mode, "signal") == 0) {
    kill(getpid(), argc > 2 ? atoi(argv[2]) : SIGKILL);
    return 101;
  }
  if (strcmp(mode, "env") == 0) {
    for (char** e = environ; *e; ++e) {
      put(1, *e, strlen(*e));
      put(1, "\n", 1);
    }
    return 0;
  }
  if (strcmp(mode, "args") == 0) {
    /* argv[0] and the arguments after the mode, each ended by a NUL */
    put(1, argv[0], strlen(argv[0]) + 1);
    for (int i = 2; i < argc; ++i) put(1, argv[i], strlen(argv[i]) + 1);
    return 0;
  }
  if (strcmp(mode, "cwd") == 0) {
    char dir[4096];
    if (!getcwd(dir, sizeof dir)) return 102;
    put(1, dir, strlen(dir));
    return 0;
  }
  if (strcmp(mode, "fds") == 0) {
    /* the open descriptors, one per line */
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 103;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
      if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
      put(1, e->d_name, strlen(e->d_name));
      put(1, "\n", 1);
    }
    closedir(d);
    return 0;
  }
  if (strcmp(mode, "sigmask") == 0) {
    /* 1 when SIGTERM is blocked or ignored */
    sigset_t set;
    sigprocmask(SIG_BLOCK, NULL, &set);
    struct sigaction sa;
    sigaction(SIGTERM, NULL, &sa);
    put(1, sigismember(&set, SIGTERM) || sa.sa_handler == SIG_IGN ? "1" : "0", 1);
    return 0;
  }
  return 100;
}
