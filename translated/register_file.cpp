/*
 * Defines the global guest state translated code works on, such as registers, flag operands and
 * address window; all of it starts at zero except g_flags_kind and g_fpu_control.
 */
#include "translated/conventions.h"

uint64_t g_guest_base = 0;
uint64_t g_guest_window_inside = 0;  // as xbox_SetGuestBase(0) leaves them
uint32_t g_guest_window_negated_low = 0;
uint32_t g_eax = 0;
uint32_t g_ecx = 0;
uint32_t g_edx = 0;
uint32_t g_esp = 0;
uint32_t g_ebx = 0;
uint32_t g_esi = 0;
uint32_t g_edi = 0;
uint32_t g_cmp_lhs = 0;
uint32_t g_cmp_rhs = 0;
uint32_t g_sehebp = 0;
uint32_t g_flags_a = 0;
uint32_t g_flags_b = 0;
uint32_t g_flags_r = 0;
uint32_t g_flags_cf = 0;
uint32_t g_flags_of = 0;
// 2 << 2 | 2: ZF and PF start set, CF, SF and OF clear.
uint32_t g_flags_kind = 10u;  // a 32-bit logic result of 0
uint8_t g_fpu_status = 0;

uint16_t g_fpu_control = 0x007F;
uint32_t g_fpu_top = 0;
double g_fpu_stack[8] = {};
alignas(16) uint8_t g_xmm[8][16] = {};

volatile uint32_t g_yield_request = 0;
