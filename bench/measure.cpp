// corvan-measure <report> <program> [arguments...]
//
// Runs the program as its only child, with this process's standard streams,
// and writes what the benchmark runner cannot learn from Node.js: the child's
// CPU time and peak resident memory (from wait4), and the monotonic clock at
// launch and at exit, which Node.js's process.hrtime() reads as well.
// The report is one JSON object; while the child runs it holds only its pid.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

double seconds(const timeval& t) {
  return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Written beside the report and renamed over it, so that a reader never sees half of it.
bool writeReport(const std::string& path, const std::string& text) {
  std::string partial = path + ".partial";
  FILE* file = std::fopen(partial.c_str(), "w");
  if (!file) return false;
  bool ok = std::fputs(text.c_str(), file) >= 0;
  ok = std::fclose(file) == 0 && ok;
  return ok && std::rename(partial.c_str(), path.c_str()) == 0;
}

pid_t child = -1;

void forward(int signal) {
  if (child > 0) kill(child, signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corvan-measure <report> <program> [arguments...]\n");
    return 2;
  }
  const std::string report = argv[1];
  const long long launched = monotonicNanoseconds();
  child = fork();
  if (child < 0) {
    std::perror("corvan-measure: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror("corvan-measure: exec");
    _exit(127);
  }
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, forward);
  if (!writeReport(report, "{\"pid\":" + std::to_string(child) + "}\n")) {
    std::perror("corvan-measure: report");
  }

  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("corvan-measure: wait4");
      return 2;
    }
  }
  const long long exited = monotonicNanoseconds();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  char text[512];
  std::snprintf(text, sizeof text,
                "{\"pid\":%d,\"status\":%d,\"launchNs\":%lld,\"exitNs\":%lld,"
                "\"userSeconds\":%.6f,\"systemSeconds\":%.6f,\"peakRssKiB\":%ld}\n",
                int(child), code, launched, exited, seconds(usage.ru_utime),
                seconds(usage.ru_stime), usage.ru_maxrss);
  if (!writeReport(report, text)) std::perror("corvan-measure: report");
  return code;
}
