// SPDX-License-Identifier: GPL-3.0-or-later
// Placeholder until the calibration bytes land.
#include "parisp.h"

int calibration_bytes(const part_desc*) { return 0; }
uint8_t read_calibration_byte(isp_session& s, int index) {
    send_instruction(s, 0x38, 0x00, index, 0x00);
    return s.r4;
}
