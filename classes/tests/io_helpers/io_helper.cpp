// Child process of the stream tests.
//   append PATH TAG COUNT  COUNT records of 100 bytes under APPEND|LOCK,
//                          each written in two halves inside wait()/signal()
//   hold PATH              takes the writer lock, writes half a record,
//                          reports "held" and waits to be killed
//   console                one masked console read of up to 64 bytes,
//                          reported on standard output
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qx/io/ConsoleStreams.h>
#include <qx/io/FileStreams.h>

using qx::io::FileOutputStream;

namespace {

qx::String wide(const char* s) {
  std::u16string w;
  for (const char* p = s; *p; ++p) w.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return qx::String(w.c_str());
}

// TAG, the index in six digits, filler, newline: 100 bytes.
std::string record(char tag, int index) {
  char head[16];
  std::snprintf(head, sizeof head, "%c%06d", tag, index);
  std::string r(head);
  r.append(99 - r.size(), tag);
  r.push_back('\n');
  return r;
}

int append(const char* path, char tag, int count) {
  qx::Reference<FileOutputStream> out(new FileOutputStream(wide(path), FileOutputStream::APPEND | FileOutputStream::LOCK));
  for (int i = 0; i < count; ++i) {
    const std::string r = record(tag, i);
    out->wait();
    out->write(r.data(), 50);
    out->write(r.data() + 50, 50);
    out->signal();
  }
  return 0;
}

int hold(const char* path) {
  qx::Reference<FileOutputStream> out(new FileOutputStream(wide(path), FileOutputStream::APPEND | FileOutputStream::LOCK));
  out->wait();
  const std::string r = record('K', 0);
  out->write(r.data(), 50);
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}

int console() {
  qx::Reference<qx::io::MaskedConsoleInputStream> in(new qx::io::MaskedConsoleInputStream());
  signed char buffer[64];
  std::printf("ready\n");
  std::fflush(stdout);
  int32_t n = 0;
  try {
    n = in->read(buffer, sizeof buffer);
    std::printf("n=%d bytes=", n);
    for (int32_t i = 0; i < n; ++i) std::printf("%02x", static_cast<unsigned char>(buffer[i]));
  } catch (const qx::UserAbortException&) {
    std::printf("abort");
  }
  struct termios t;
  tcgetattr(STDIN_FILENO, &t);
  std::printf(" echo=%d icanon=%d\n", (t.c_lflag & ECHO) ? 1 : 0, (t.c_lflag & ICANON) ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "append") == 0) return append(argv[2], argv[3][0], std::atoi(argv[4]));
  if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "console") == 0) return console();
  return 2;
}
