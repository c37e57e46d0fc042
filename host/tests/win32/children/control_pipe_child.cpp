// Plays a browser's end of the control pipe: every NUL-terminated message read on descriptor 3 is
// answered on descriptor 4 with "echo:" before it; the program ends when descriptor 3 ends.
#include <io.h>

#include <string>

int main() {
  // Started without the pipe's descriptors: say so by the exit status.
  if (_get_osfhandle(3) == -1 || _get_osfhandle(4) == -1) return 3;
  std::string pending;
  char buf[4096];
  for (;;) {
    const int n = _read(3, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
      std::string answer = "echo:" + pending.substr(0, end);
      answer.push_back('\0');
      for (std::size_t off = 0; off < answer.size();) {
        const int w = _write(4, answer.data() + off, static_cast<unsigned>(answer.size() - off));
        if (w <= 0) return 4;
        off += static_cast<std::size_t>(w);
      }
      pending.erase(0, end + 1);
    }
  }
  return 0;
}
