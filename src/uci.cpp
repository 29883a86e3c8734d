// placeholder until the UCI loop lands
#include "uci.h"
void uci_loop() {}
void uci_read_line() {}
int uci_input_waiting() { return 0; }
