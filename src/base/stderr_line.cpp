/*
 * Joins the line and its break in one buffer, so one fwrite carries both.
 */
#include "base/stderr_line.h"

#include <cstdio>
#include <string>

namespace orlune {

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace orlune
