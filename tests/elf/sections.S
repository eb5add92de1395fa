; SPDX-License-Identifier: GPL-3.0-or-later
; Code plus a section of its own, .high, that the build places at the end
; of program memory, beyond it, or on top of the code.
        .section .text
        .global main
main:   rjmp main

        .section .high,"ax",@progbits
        .word 0xabcd
