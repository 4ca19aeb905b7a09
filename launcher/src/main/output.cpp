#include "main/output.hpp"

#include <unistd.h>

#include <string>

#include "main/fd.hpp"

namespace talvoren {

void print_progress(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  // Unbuffered, so the line is out before the step it announces, and before a
  // child that shares the terminal writes its own output.
  write_all(STDOUT_FILENO, whole);
}

}  // namespace talvoren
