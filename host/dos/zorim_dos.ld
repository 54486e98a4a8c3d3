/* ZORIM.EXE: an MZ header, then a tiny-model image that DOS loads right
   after the PSP. The header's CS and SS of FFF0h (relative to the load
   segment) are the PSP's segment, so the code runs from offset 100h with
   CS = DS = SS. There are no relocations. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)

STACK_SIZE = 0x2000;

SECTIONS
{
  .mzheader 0 : AT(0)
  {
    SHORT(0x5A4D)                          /* "MZ" */
    SHORT(__file_size % 512)               /* bytes in the last page */
    SHORT((__file_size + 511) / 512)       /* pages */
    SHORT(0)                               /* relocations */
    SHORT(2)                               /* header paragraphs */
    SHORT(__extra_paragraphs)              /* minimum memory beyond the image */
    SHORT(__extra_paragraphs)              /* maximum: the rest is the far heap's */
    SHORT(0xFFF0)                          /* SS */
    SHORT(__stack_top)                     /* SP */
    SHORT(0)                               /* checksum */
    SHORT(0x100)                           /* IP */
    SHORT(0xFFF0)                          /* CS */
    SHORT(0x1C)                            /* relocation table */
    SHORT(0)                               /* overlay */
    LONG(0)
  }

  .text 0x100 : AT(0x20)
  {
    KEEP(*(.startup))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array :
  {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  . = ALIGN(16);
  . = . + STACK_SIZE;
  __stack_top = .;

  __file_size = __image_end - 0x100 + 0x20;
  __extra_paragraphs = (__stack_top - __image_end + 15) / 16;

  ASSERT(__stack_top <= 0xFFF0, "ZORIM.EXE: code, data and stack do not fit one 64 KiB segment")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}
