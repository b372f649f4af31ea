// A tiny hand-written guest: a few functions that follow the guest calling
// contract, and their table. QRVNE.exe runs it when no translated guest is built.
#include <cstdio>

#include "runtime/runtime.h"

// int add(int a, int b), cdecl.
void sub_00011000(void) {
  g_eax = xbox_ReadGuest32(g_esp + 4) + xbox_ReadGuest32(g_esp + 8);
  g_esp += 4;
}

// void ret(void).
void sub_003C146C(void) { g_esp += 4; }

// The entry point: add(40, 2) by direct call, then call the add through the table,
// then a no-op row through the table; returns with g_eax = 42 + 42.
void xbe_entry_point(void) {
  const uint32_t saved_esp = g_esp;
  xbox_GuestPush(2);
  xbox_GuestPush(40);
  xbox_GuestPush(0);  // return address
  sub_00011000();
  const uint32_t direct = g_eax;
  g_esp = saved_esp;

  xbox_GuestPush(21);
  xbox_GuestPush(21);
  xbox_GuestPush(0);
  TranslatedFunction add = xbox_LookupGuestFunction(0x00011000);
  if (add) add();
  const uint32_t through_table = g_eax;
  g_esp = saved_esp;

  xbox_GuestPush(0);
  TranslatedFunction no_op = xbox_LookupGuestFunction(0x00015A80);
  if (no_op) no_op();
  g_esp = saved_esp;

  g_eax = direct + through_table;
}

extern const GuestFunctionEntry g_guest_function_table[] = {
    {0x00011000, 0, sub_00011000},
    {0x00015A80, 0, xbox_NoOp},
    {0x002BBB93, 0, xbe_entry_point},
    {0x003C146C, 0, sub_003C146C},
};
extern const uint32_t g_guest_function_count = sizeof(g_guest_function_table) / sizeof(g_guest_function_table[0]);
