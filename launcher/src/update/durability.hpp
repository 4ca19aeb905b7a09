#pragma once

#include <string>

namespace talvoren {

// Writes everything cached for the file system holding `path` (a directory) to
// stable storage: the data of every file of a freshly unpacked tree, before
// names that make it live are changed. Throws the OS error.
void flush_file_system(const std::string& path);

// Makes the entries of the directory `path` ("" is the working directory)
// durable: renames done in it survive a power cut once this returns. A file
// system that cannot flush directories is accepted as is. Throws the OS error.
void flush_directory(const std::string& path);

}  // namespace talvoren
