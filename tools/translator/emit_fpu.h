// Shared pieces of the x87, SSE and MMX instruction families: operand classes and
// guest loads and stores of 64, 80 and 128 bits as 32- and 16-bit accesses (the forms
// every fault decoder takes), each address translated on its own.
#pragma once

#include <string>

#include "tools/translator/translator.h"

namespace translator {

// XBOX_FLAGS_IMAGE of translated/flags.h: the producer leaves an EFLAGS image.
constexpr uint32_t XBOX_FLAGS_IMAGE_FAMILY = 4;

bool IsStRegister(const ZydisDecodedOperand& o);
int StIndex(const ZydisDecodedOperand& o);        // ST(i) -> i
std::string St(int i);                             // the expression of ST(i)
bool IsXmm(const ZydisDecodedOperand& o);
int XmmIndex(const ZydisDecodedOperand& o);
bool IsMmx(const ZydisDecodedOperand& o);
int MmxIndex(const ZydisDecodedOperand& o);
bool IsMemory(const ZydisDecodedOperand& o);

// The guest address of a memory operand, in a fresh local.
std::string AddressTemp(Emitter& e, int op);
// 64 bits at a guest address as two 32-bit loads (low dword first), into a local.
std::string Load64(Emitter& e, const std::string& address);
void Store64(Emitter& e, const std::string& address, const std::string& value);

}  // namespace translator
