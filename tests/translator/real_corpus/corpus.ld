/* The corpus image: code in the guest code range from 0x11000, its data from
   0x200000 (so no data address falls into the code range). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(corpus_main)
SECTIONS
{
  .text 0x00011000 : { *(.text .text.*) }
  .rodata 0x00200000 : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
