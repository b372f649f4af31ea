// The form checker on listings written here in objdump's format: guest accesses in the
// decoders' forms pass, every other form is reported, host accesses are not checked.
#include <gtest/gtest.h>

#include "tools/translator/form_check.h"

namespace {

// One function's listing from (bytes, text) pairs, as objdump -d prints it.
std::string Listing(const std::vector<std::pair<std::string, std::string>>& insns, const std::string& name = "f") {
  std::string out = "\nt.o:     file format pe-x86-64\n\nDisassembly of section .text:\n\n0000000000000000 <" + name + ">:\n";
  unsigned offset = 0;
  for (const auto& [bytes, text] : insns) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%4x:\t", offset);
    out += prefix + bytes + "   \t" + text + "\n";
    offset += static_cast<unsigned>((bytes.size() + 1) / 3);
  }
  return out;
}

// The base in RDX, the guest address in RAX: every access below is a guest access.
const std::pair<std::string, std::string> kLoadBase = {"48 8b 15 00 00 00 00", "mov    0x0(%rip),%rdx        # 7 <f+0x7>"};

TEST(FormCheck, DecoderFormsPass) {
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"8b 04 02", "mov    (%rdx,%rax,1),%eax"},
      {"0f b6 00", "movzbl (%rax),%eax"},
      {"0f b7 40 04", "movzwl 0x4(%rax),%eax"},
      {"89 08", "mov    %ecx,(%rax)"},
      {"66 41 89 01", "mov    %ax,(%r9)"},
      {"88 0c 02", "mov    %cl,(%rdx,%rax,1)"},
      {"c7 00 01 00 00 00", "movl   $0x1,(%rax)"},
      {"c6 00 05", "movb   $0x5,(%rax)"},
      {"f3 0f 10 00", "movss  (%rax),%xmm0"},
      {"f2 0f 11 00", "movsd  %xmm0,(%rax)"},
      {"0f 11 00", "movups %xmm0,(%rax)"},
      {"f3 a4", "rep movsb %ds:(%rsi),%es:(%rdi)"},
      {"f3 aa", "rep stos %al,%es:(%rdi)"},
  };
  for (const auto& f : forms) {
    const formcheck::Result r = formcheck::CheckListing(Listing({kLoadBase, f}));
    EXPECT_GE(r.guest_accesses, 1u) << f.second;
    EXPECT_TRUE(r.violations.empty()) << f.second << ": " << (r.violations.empty() ? "" : r.violations[0]);
  }
}

TEST(FormCheck, OtherFormsAreReported) {
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"0f be 00", "movsbl (%rax),%eax"},               // movsx
      {"48 63 00", "movslq (%rax),%rax"},               // movsxd
      {"03 08", "add    (%rax),%ecx"},                  // arithmetic with memory
      {"3b 08", "cmp    (%rax),%ecx"},                  // compare with memory
      {"83 00 01", "addl   $0x1,(%rax)"},               // read-modify-write
      {"66 c7 00 01 00", "movw   $0x1,(%rax)"},         // 16-bit immediate store
      {"48 8b 00", "mov    (%rax),%rax"},               // 64-bit load
      {"66 0f 7e 00", "movd   %xmm0,(%rax)"},           // movd store
      {"f3 0f 59 00", "mulss  (%rax),%xmm0"},           // SSE arithmetic with memory
      {"66 0f 2f 00", "comisd (%rax),%xmm0"},
      {"8b 44 02 04", "mov    0x4(%rdx,%rax,1),%eax"},  // base, index and displacement
      {"67 8b 00", "mov    (%eax),%eax"},               // address-size prefix
      {"64 8b 00", "mov    %fs:(%rax),%eax"},           // segment override
      {"f0 0f b1 08", "lock cmpxchg %ecx,(%rax)"},
  };
  for (const auto& f : forms) {
    const formcheck::Result r = formcheck::CheckListing(Listing({kLoadBase, f}));
    EXPECT_EQ(r.violations.size(), 1u) << f.second;
  }
}

TEST(FormCheck, HostAccessesAreNotChecked) {
  const formcheck::Result r = formcheck::CheckListing(Listing({
      {"48 8d 0d 00 00 00 00", "lea    0x0(%rip),%rcx        # 7 <f+0x7>"},  // a host array
      {"f2 0f 58 04 c1", "addsd  (%rcx,%rax,8),%xmm0"},
      {"48 89 cb", "mov    %rcx,%rbx"},
      {"f2 0f 59 04 c3", "mulsd  (%rbx,%rax,8),%xmm0"},
      {"03 44 24 20", "add    0x20(%rsp),%eax"},                          // a stack slot
      {"f2 0f 59 04 c2", "mulsd  (%rdx,%rax,8),%xmm0"},                   // scaled: a host array
      {"03 05 00 00 00 00", "add    0x0(%rip),%eax        # 6 <f+0x6>"},  // a host global
  }));
  EXPECT_EQ(r.guest_accesses, 0u);
  EXPECT_TRUE(r.violations.empty());
}

TEST(FormCheck, ClassesEndWhereRegistersChange) {
  // RCX held a host array, then a guest address (loaded from memory); after a call the
  // caller-saved registers hold nothing known.
  const formcheck::Result r = formcheck::CheckListing(Listing({
      {"48 8d 0d 00 00 00 00", "lea    0x0(%rip),%rcx        # 7 <f+0x7>"},
      {"48 8b 0d 00 00 00 00", "mov    0x0(%rip),%rcx        # e <f+0xe>"},
      {"03 01", "add    (%rcx),%eax"},
      {"4c 8d 05 00 00 00 00", "lea    0x0(%rip),%r8        # 15 <f+0x15>"},
      {"e8 00 00 00 00", "call   1a <f+0x1a>"},
      {"41 03 00", "add    (%r8),%eax"},
  }));
  EXPECT_EQ(r.guest_accesses, 2u);
  EXPECT_EQ(r.violations.size(), 2u);
}

// A host pointer the compiler spills to the stack and reloads stays a host pointer;
// a slot overwritten with a guest value does not.
TEST(FormCheck, SpilledHostPointersStayHost) {
  const formcheck::Result kept = formcheck::CheckListing(Listing({
      {"48 8d 0d 00 00 00 00", "lea    0x0(%rip),%rcx        # 7 <f+0x7>"},
      {"48 89 4c 24 48", "mov    %rcx,0x48(%rsp)"},
      {"e8 00 00 00 00", "call   11 <f+0x11>"},
      {"48 8b 74 24 48", "mov    0x48(%rsp),%rsi"},
      {"4c 89 16", "mov    %r10,(%rsi)"},
  }));
  EXPECT_EQ(kept.guest_accesses, 0u);
  EXPECT_TRUE(kept.violations.empty());
  const formcheck::Result replaced = formcheck::CheckListing(Listing({
      {"48 8d 0d 00 00 00 00", "lea    0x0(%rip),%rcx        # 7 <f+0x7>"},
      {"48 89 4c 24 48", "mov    %rcx,0x48(%rsp)"},
      {"48 89 44 24 48", "mov    %rax,0x48(%rsp)"},
      {"48 8b 74 24 48", "mov    0x48(%rsp),%rsi"},
      {"4c 89 16", "mov    %r10,(%rsi)"},
  }));
  EXPECT_EQ(replaced.guest_accesses, 1u);
  EXPECT_EQ(replaced.violations.size(), 1u);
}

// An out-of-line support helper writes its aggregate result through the slot its
// caller passed (RCX): a host store. The same store in a translated function is a
// guest access in a form no decoder takes.
TEST(FormCheck, SupportHelpersWriteThroughPointerArguments) {
  const std::vector<std::pair<std::string, std::string>> body = {
      {"48 89 01", "mov    %rax,(%rcx)"},
      {"66 89 51 08", "mov    %dx,0x8(%rcx)"},
      {"48 89 c8", "mov    %rcx,%rax"},
      {"c3", "ret"},
  };
  for (const char* helper : {"_ZL24xbox_X87DoubleToExtendedd", "xbox_X87DoubleToExtended"}) {
    const formcheck::Result r = formcheck::CheckListing(Listing(body, helper));
    EXPECT_EQ(r.guest_accesses, 0u) << helper;
    EXPECT_TRUE(r.violations.empty()) << helper;
  }
  for (const char* translated : {"_Z12sub_00011000v", "f", "_Z9not_xbox_v"}) {
    const formcheck::Result r = formcheck::CheckListing(Listing(body, translated));
    EXPECT_EQ(r.guest_accesses, 2u) << translated;
    EXPECT_EQ(r.violations.size(), 1u) << translated;  // the 64-bit store
  }
}

// objdump prints the sibling call's REX.W jump with its prefix as a word: it still ends
// the path, so the frame torn down before it does not reach the block after it.
TEST(FormCheck, PrefixedJumpEndsThePath) {
  const formcheck::Result r = formcheck::CheckListing(Listing({
      {"48 8d 0d 00 00 00 00", "lea    0x0(%rip),%rcx        # 7 <f+0x7>"},
      {"48 89 4c 24 30", "mov    %rcx,0x30(%rsp)"},
      {"85 c0", "test   %eax,%eax"},
      {"75 07", "jne    17 <f+0x17>"},
      {"48 83 c4 38", "add    $0x38,%rsp"},
      {"48 ff e0", "rex.W jmp *%rax"},
      {"48 8b 7c 24 30", "mov    0x30(%rsp),%rdi"},
      {"f3 0f 6f 0f", "movdqu (%rdi),%xmm1"},
  }));
  EXPECT_EQ(r.guest_accesses, 0u);
  EXPECT_TRUE(r.violations.empty()) << r.violations[0];
}

}  // namespace
