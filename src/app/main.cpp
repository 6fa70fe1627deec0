// The program's entry: the command line goes to the program, which answers the exit status.

#include "driver/program.h"

int main(int argc, char** argv) {
  return driver::Program::main(argc, argv);
}
