// Process-wide state of the program driver: the settings it owns and the
// memory image shared by the memory and file routines.
#include "parisp.h"

int16_t debug_mode = 0;
int16_t hold_reset = 1;
const char* prog_name = "parisp";

uint16_t mem_image[IMAGE_SIZE];
uint16_t range_lo = 0;
uint16_t range_hi = 0;
