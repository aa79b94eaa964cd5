#include <iostream>

#include "app/product_controller.h"

int main(int argc, char** argv) {
  const int code = ryn::app::qelvo_product_controller_main(argc, argv);
  std::cout.flush();
  return code;
}
