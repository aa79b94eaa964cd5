#include "app/product_controller.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const int code = ryn::app::run_product_controller(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
