#include "wizard/wizard.hpp"

#include <iostream>

#include "app/usage.hpp"

// Placeholder until the curses wizard lands: answers like an unknown command.
int runWizard() {
  std::cerr << "Comando invalido.\n\n";
  printUsage(std::cout);
  return 2;
}
