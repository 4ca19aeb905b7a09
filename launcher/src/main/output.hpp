#pragma once

#include <string_view>

namespace talvoren {

// Writes one progress line (a line feed appended) to standard output at once,
// before the step it announces runs.
void print_progress(std::string_view line);

}  // namespace talvoren
