// The port access table in use, and the kind used until another is chosen:
// a PC whose three parallel ports are all absent.
#include "parisp.h"

namespace {

void absent_out(uint16_t, uint8_t) {}
uint8_t absent_in(uint16_t) { return 0xFF; }
void absent_in_repeat(uint16_t, int32_t) {}
int absent_close(char*, size_t) { return 1; }

} // namespace

const port_ops absent_ports = {absent_out, absent_in, absent_in_repeat, absent_close};
const port_ops* port_io = &absent_ports;
