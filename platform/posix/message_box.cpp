#include "platform/posix/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace oslayer {

void ShowErrorBox(std::string_view title, std::string_view text) {
  const std::string line = std::string(title) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  const char* log = std::getenv(kMessageLogVariable);
  if (!log || !*log) return;
  if (std::FILE* f = std::fopen(log, "ab")) {
    const std::string record = std::string(title) + "\n" + std::string(text) + "\n";
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
  }
}

}  // namespace oslayer
