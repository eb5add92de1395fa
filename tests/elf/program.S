; SPDX-License-Identifier: GPL-3.0-or-later
; A tiny AVR program with every kind of section the ELF reader meets: code,
; the initialisers of .data (loaded in program memory after the code),
; EEPROM contents and a fuse byte (left out of both memories).
        .section .text
        .global main
main:   ldi r16, 0x0f
        out 0x17, r16
        rjmp main

        .section .data
        .byte 1, 2, 3

        .section .eeprom,"aw",@progbits
        .byte 0x41, 0x42

        .section .fuse,"aw",@progbits
        .byte 0xe1
