/*
 * Makes standard descriptors valid and ignores SIGXFSZ, then runs the command line.
 */
#include "app/command_line.hpp"
#include "app/process_start.hpp"

int main(int argc, char** argv) {
  prepareProcess();
  return runCommandLine(argc, argv);
}
