// SPDX-License-Identifier: GPL-3.0-or-later
// The factory calibration bytes of the chip's internal RC oscillator, read
// from a chip in programming mode.
#include "session.h"

// Read Calibration Byte takes the byte's number in adr_lo; a chip decodes
// only the bits its bytes need, so an index past them reads another byte.
uint8_t read_calibration_byte(isp_session& s, int index) {
    send_instruction(s, 0x38, 0x00, index, 0x00);
    return s.r4;
}
