// Prints the running executable's path, waits for a line on standard input, prints it again.
#include <iostream>
#include <string>

#include "platform/process/executable.h"

int main() {
  std::cout << velmora::platform::process::running_executable().string() << std::endl;
  std::string line;
  std::getline(std::cin, line);
  std::cout << velmora::platform::process::running_executable().string() << std::endl;
  return 0;
}
