#include "src/lib/run.hpp"

namespace tarvok {
void executable_main() {
  run();
}
}  // namespace tarvok

int main() {
  tarvok::executable_main();
}
