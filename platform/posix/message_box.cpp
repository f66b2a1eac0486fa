/*
 * Writes the message to standard error as "title: text", then appends a record to the log file if
 * one is named; failure to open that file is silently ignored.
 */
#include "platform/posix/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace oslayer {

void ShowErrorBox(std::string_view title, std::string_view text, std::string_view note) {
  std::string body(text);
  if (!note.empty()) body.append("\n").append(note);
  const std::string line = std::string(title) + ": " + body + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  const char* log = std::getenv(kMessageLogVariable);
  // An empty variable counts as unset.
  if (!log || !*log) return;
  if (std::FILE* f = std::fopen(log, "ab")) {
    const std::string record = std::string(title) + "\n" + body + "\n\n";
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
  }
}

}  // namespace oslayer
