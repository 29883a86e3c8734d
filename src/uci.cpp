// placeholder
#include "uci.h"
void uci_loop() {}
