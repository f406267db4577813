// A stand-in for the game in process tests. With MORVANE_RECORD set it writes,
// NUL-separated: its working folder, whether it leads its own session, the
// file descriptors it holds above the standard three, then each argument.
// With MORVANE_HOLD set it then reads standard input until its end, so a test
// decides when it exits.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("MORVANE_RECORD")) {
    std::string out;
    char cwd[4096];
    out += getcwd(cwd, sizeof cwd) ? cwd : "?";
    out += '\0';
    out += getsid(0) == getpid() ? "session-leader" : "in-parent-session";
    out += '\0';
    if (DIR* d = opendir("/proc/self/fd")) {
      std::string fds;
      while (dirent* e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == dirfd(d)) continue;
        fds += fds.empty() ? "" : ",";
        fds += e->d_name;
      }
      closedir(d);
      out += fds;
    }
    out += '\0';
    for (int i = 1; i < argc; ++i) {
      out += argv[i];
      out += '\0';
    }
    // Written under another name and renamed, so the file appears complete.
    std::string tmp = std::string(record) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return 2;
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    if (std::rename(tmp.c_str(), record) != 0) return 3;
  }
  if (std::getenv("MORVANE_HOLD")) {
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
  }
  return 0;
}
