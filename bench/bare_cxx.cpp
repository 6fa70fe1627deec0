// A started C++ process with the C++ library loaded and its streams set up, nothing else.
#include <iostream>

int main() {
  std::cout.flush();
  return 0;
}
