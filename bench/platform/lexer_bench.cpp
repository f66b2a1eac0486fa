// Speed of the C++ cores alone: lexer tokens per second and splitter lines
// per second over the files named on the command line.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quickpath/lexer.hpp"
#include "syntaxkit/splitter.hpp"

// Loads the files named on the command line into memory before the clock starts, so reading from
// disk stays out of both rates. The same texts then go through the lexer and afterwards through
// the splitter, and t1 both ends the first pass and starts the second.
int main(int argc, char** argv) {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (int i = 1; i < argc; ++i) {
    // Binary mode leaves line endings untouched, so the byte total matches the sizes on disk.
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    texts.push_back(ss.str());
    bytes += texts.back().size();
  }
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  std::size_t tokens = 0;
  for (const std::string& t : texts) {
    quickpath::Lexer lexer(t, true);
    quickpath::Token tok;
    while (lexer.Next(tok)) ++tokens;
  }
  auto t1 = Clock::now();
  std::size_t lines = 0;
  for (const std::string& t : texts) {
    syntaxkit::Splitter splitter(t);
    syntaxkit::LogicalLine line;
    while (splitter.Next(line)) ++lines;
  }
  auto t2 = Clock::now();
  const double lex = std::chrono::duration<double>(t1 - t0).count();
  const double split = std::chrono::duration<double>(t2 - t1).count();
  // A megabyte is 1e6 bytes here: 2,500,000 bytes print as 2.5 MB.
  std::printf("%zu files, %.1f MB\n", texts.size(), static_cast<double>(bytes) / 1e6);
  std::printf("lexer:    %zu tokens in %.3f s, %.0f tokens/s\n", tokens, lex, static_cast<double>(tokens) / lex);
  std::printf("splitter: %zu lines in %.3f s, %.0f lines/s\n", lines, split, static_cast<double>(lines) / split);
  return 0;
}
