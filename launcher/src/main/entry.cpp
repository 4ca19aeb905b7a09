/*
 * Process entry point; the exit status is whatever run_launcher returns.
 */
#include "main/driver.hpp"

int main(int argc, char** argv) { return talvoren::run_launcher(argc, argv); }
