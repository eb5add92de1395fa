// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry; the work is parisp_main's, which the fuzz targets
// call too.
#include "entry.h"

int main(int argc, char** argv) { return parisp_main(argc, argv); }
