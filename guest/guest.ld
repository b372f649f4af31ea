/* Layout of the synthetic guest: the game's executable at the game's addresses.
   Hand-written regions sit at fixed addresses in sections named .text.at_XXXXXXXX
   (or .data.at_XXXXXXXX); compiled code fills the gaps between them. A region that
   grows into its neighbour fails the link ("cannot move location counter
   backwards"), so every fixed address stays exact. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(xbe_entry_point)

TEXT_BASE = 0x00011000;
RDATA_BASE = 0x003C14C0;
CINIT_BASE = 0x00497590;
SINIT_BASE = 0x007C969C;
IMAGE_LIMIT = 0x0106DAE0;

/* The one call target that is no code. */
garbage_call_target = 0x02888C16;

/* Guest words the runtime and its hooks read at fixed addresses (zero at load). */
game_profile_block = 0x007EF8E0;        /* 74,056 bytes */
game_profile_valid = 0x00801A1C;        /* byte: 1 while the profile record is valid */
game_player_records = 0x0087AE30;       /* 148 bytes per player */
game_profile_pointer = 0x0087CFA8;
game_player_mask = 0x0087CFB0;          /* byte */
game_wait_flag = 0x008A9908;
game_movie_player = 0x00A942D8;         /* the movie middleware's player object */
game_session_byte = 0x00A94451;         /* byte */
game_pad_present = 0x00A948B0;          /* 128 bytes per port */
game_lock_word_a = 0x00F2AF50;
game_lock_word_b = 0x00F2BC38;
game_device_pointer = 0x003554F8;       /* the graphics library's device */
game_put_positions = 0x00355040;        /* two words: the kick's put position */
game_screenshot_word = 0x00F2C000;      /* QRVNE_SCREENSHOT_WORD of the screen tests */

SECTIONS
{
  . = TEXT_BASE;
  .text TEXT_BASE : {
    KEEP(*(.text.at_00011000))
    */obj/crt/*(.text .text.*)
    . = 0x00015A80 - TEXT_BASE; KEEP(*(.text.at_00015A80))
    . = 0x0001D5A1 - TEXT_BASE; KEEP(*(.text.at_0001D5A1))
    . = 0x000200B4 - TEXT_BASE; KEEP(*(.text.at_000200B4))
    . = 0x00023D00 - TEXT_BASE; KEEP(*(.text.at_00023D00))
    . = ALIGN(16);
    */obj/corpus_x87_O0/*(.text .text.*)
    . = ALIGN(16);
    */obj/corpus_x87_O2/*(.text .text.*)
    . = 0x00068F40 - TEXT_BASE; KEEP(*(.text.at_00068F40))
    . = ALIGN(16);
    */obj/corpus_sse_O0/*(.text .text.*)
    . = ALIGN(16);
    */obj/corpus_sse_O2/*(.text .text.*)
    . = 0x000CFF01 - TEXT_BASE; KEEP(*(.text.at_000CFF01))
    . = 0x000D92C0 - TEXT_BASE; KEEP(*(.text.at_000D92C0))
    . = 0x000F70C0 - TEXT_BASE; KEEP(*(.text.at_000F70C0))
    . = 0x000F9410 - TEXT_BASE; KEEP(*(.text.at_000F9410))
    . = 0x000F9A10 - TEXT_BASE; KEEP(*(.text.at_000F9A10))
    . = 0x000F9E10 - TEXT_BASE; KEEP(*(.text.at_000F9E10))
    . = 0x000FA3D0 - TEXT_BASE; KEEP(*(.text.at_000FA3D0))
    . = 0x000FA760 - TEXT_BASE; KEEP(*(.text.at_000FA760))
    . = 0x00107F27 - TEXT_BASE; KEEP(*(.text.at_00107F27))
    . = 0x00121590 - TEXT_BASE; KEEP(*(.text.at_00121590))
    . = 0x00137450 - TEXT_BASE; KEEP(*(.text.at_00137450))
    . = 0x00137530 - TEXT_BASE; KEEP(*(.text.at_00137530))
    . = ALIGN(16);
    */obj/scenes/*(.text .text.*)
    . = ALIGN(16);
    *libgcc.a:*(.text .text.*)
    . = 0x00200000 - TEXT_BASE; KEEP(*(.text.at_00200000))
    . = 0x0028E13F - TEXT_BASE; KEEP(*(.text.at_0028E13F))
    . = 0x002B8FAE - TEXT_BASE; KEEP(*(.text.at_002B8FAE))
    . = 0x002BB1C3 - TEXT_BASE; KEEP(*(.text.at_002BB1C3))
    . = 0x002BB1D9 - TEXT_BASE; KEEP(*(.text.at_002BB1D9))
    . = 0x002BB76A - TEXT_BASE; KEEP(*(.text.at_002BB76A))
    . = 0x002BB7F6 - TEXT_BASE; KEEP(*(.text.at_002BB7F6))
    . = 0x002BB809 - TEXT_BASE; KEEP(*(.text.at_002BB809))
    . = 0x002BBB93 - TEXT_BASE; KEEP(*(.text.at_002BBB93))
    . = 0x002BD44C - TEXT_BASE; KEEP(*(.text.at_002BD44C))
    . = 0x002FABA0 - TEXT_BASE; KEEP(*(.text.at_002FABA0))
    . = 0x002FBAE0 - TEXT_BASE; KEEP(*(.text.at_002FBAE0))
    . = 0x0030E0E0 - TEXT_BASE; KEEP(*(.text.at_0030E0E0))
    . = 0x0031BBB0 - TEXT_BASE; KEEP(*(.text.at_0031BBB0))
    . = 0x003352A4 - TEXT_BASE; KEEP(*(.text.at_003352A4))
    . = 0x00335A80 - TEXT_BASE; KEEP(*(.text.at_00335A80))
    . = 0x0033720C - TEXT_BASE; KEEP(*(.text.at_0033720C))
    . = 0x00337247 - TEXT_BASE; KEEP(*(.text.at_00337247))
    . = 0x003384D4 - TEXT_BASE; KEEP(*(.text.at_003384D4))
    . = 0x00338901 - TEXT_BASE; KEEP(*(.text.at_00338901))
    . = 0x0033F3BC - TEXT_BASE; KEEP(*(.text.at_0033F3BC))
    . = 0x00344530 - TEXT_BASE; KEEP(*(.text.at_00344530))
    . = 0x003447D0 - TEXT_BASE; KEEP(*(.text.at_003447D0))
    . = 0x00349E80 - TEXT_BASE; KEEP(*(.text.at_00349E80))
    . = 0x0034AF80 - TEXT_BASE; KEEP(*(.text.at_0034AF80))
    . = 0x0034DF64 - TEXT_BASE; KEEP(*(.text.at_0034DF64))
    . = 0x003572BC - TEXT_BASE; KEEP(*(.text.at_003572BC))
    . = 0x00363360 - TEXT_BASE; KEEP(*(.text.at_00363360))
    . = 0x00369B74 - TEXT_BASE; KEEP(*(.text.at_00369B74))
    . = 0x0036A38C - TEXT_BASE; KEEP(*(.text.at_0036A38C))
    . = 0x003B9913 - TEXT_BASE; KEEP(*(.text.at_003B9913))
    . = 0x003B9935 - TEXT_BASE; KEEP(*(.text.at_003B9935))
    . = 0x003B9E12 - TEXT_BASE; KEEP(*(.text.at_003B9E12))
    . = 0x003B9E68 - TEXT_BASE; KEEP(*(.text.at_003B9E68))
    . = 0x003B9E74 - TEXT_BASE; KEEP(*(.text.at_003B9E74))
    . = 0x003BA04C - TEXT_BASE; KEEP(*(.text.at_003BA04C))
    . = 0x003BA0BF - TEXT_BASE; KEEP(*(.text.at_003BA0BF))
    . = 0x003BC92A - TEXT_BASE; KEEP(*(.text.at_003BC92A))
    . = 0x003C146C - TEXT_BASE; KEEP(*(.text.at_003C146C))
  } =0xCCCCCCCC

  /* The kernel import array, then the corpus directory the native loader reads,
     then every compiled module's constants and data. */
  .rdata RDATA_BASE : {
    KEEP(*(.rdata.at_003C14C0))
    . = 0x003C1720 - RDATA_BASE; KEEP(*(.rdata.at_003C1720))
    *(.rodata .rodata.* .data .data.*)
  } =0

  /* The two static-initialiser tables walked at start. */
  .cinit CINIT_BASE : {
    KEEP(*(.cinit.at_00497590))
    . = 0x004976B4 - CINIT_BASE; KEEP(*(.cinit.at_004976B4))
  } =0

  .bss ALIGN(16) (NOLOAD) : {
    *(.bss .bss.* COMMON)
  }

  /* The single static-initialiser pointer. */
  .sinit SINIT_BASE : {
    KEEP(*(.sinit.at_007C969C))
  }

  /* The rest of the image: zero memory holding the game's fixed words above. */
  GAMEBSS_BASE = 0x007C96A0;
  .gamebss GAMEBSS_BASE (NOLOAD) : {
    . = IMAGE_LIMIT - GAMEBSS_BASE;
  }

  /DISCARD/ : { *(.note.* .comment .eh_frame .eh_frame_hdr .note.GNU-stack) }
}
