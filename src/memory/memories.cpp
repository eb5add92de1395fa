// The two memories of the chip as the routines see them: names, highest
// addresses and the records of their image files.
#include "parisp.h"

namespace {

const memory_desc memories[] = {
    {FLASH_MEM, "Flash", "Program memory ", FLASH_TOP, "%6.6x:%4.4x\n", 11, 4},
    {EEPROM_MEM, "EEPROM", "EEPROM ", EEPROM_TOP, "%4.4x:%2.2x\n", 7, 2},
};

} // namespace

const memory_desc* memory_of(int kind) {
    for (const memory_desc& m : memories)
        if (m.kind == kind)
            return &m;
    return nullptr;
}
