#pragma once

#include <string_view>

namespace orlune {

// Writes `line` and a line break to standard error in one write, so lines from several
// threads never interleave. The program's only diagnostics go through here.
void write_stderr_line(std::string_view line);

}  // namespace orlune
