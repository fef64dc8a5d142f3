#pragma once

#include <ostream>

// The usage text and the version banner of the command line.
void printUsage(std::ostream& out);
void printVersion(std::ostream& out);
