// The form checker on listings written here in objdump's format: guest accesses in the
// decoders' forms pass, every other form is reported, host accesses are not checked.
#include <gtest/gtest.h>

#include "tools/translator/form_check.h"

namespace {

// One function's listing from (bytes, text) pairs, as objdump -d prints it. A branch
// names its target as "@N", the N-th entry (its offset goes in its place); an entry
// without bytes is a relocation line.
std::string Listing(const std::vector<std::pair<std::string, std::string>>& insns, const std::string& name = "f") {
  std::string out = "\nt.o:     file format pe-x86-64\n\nDisassembly of section .text:\n\n0000000000000000 <" + name + ">:\n";
  std::vector<unsigned> offsets;
  unsigned offset = 0;
  for (const auto& insn : insns) {
    offsets.push_back(offset);
    offset += static_cast<unsigned>((insn.first.size() + 1) / 3);
  }
  for (size_t i = 0; i < insns.size(); ++i) {
    std::string text = insns[i].second;
    const size_t at = text.find('@');
    if (at != std::string::npos) {
      char target[16];
      std::snprintf(target, sizeof target, "%x", offsets[std::stoul(text.substr(at + 1))]);
      text = text.substr(0, at) + target + " <" + name + ">";
    }
    if (insns[i].first.empty()) {  // a relocation line
      out += text + "\n";
      continue;
    }
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%4x:\t", offsets[i]);
    out += prefix + insns[i].first + "   \t" + text + "\n";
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
      {"75 07", "jne    @6"},
      {"48 83 c4 38", "add    $0x38,%rsp"},
      {"48 ff e0", "rex.W jmp *%rax"},
      {"48 8b 7c 24 30", "mov    0x30(%rsp),%rdi"},
      {"f3 0f 6f 0f", "movdqu (%rdi),%xmm1"},
  }));
  EXPECT_EQ(r.guest_accesses, 0u);
  EXPECT_TRUE(r.violations.empty()) << r.violations[0];
}

typedef std::vector<std::pair<std::string, std::string>> Code;

Code Concat(std::initializer_list<Code> parts) {
  Code out;
  for (const Code& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A host array's address spilled to the slot at RSP+0x30; the reload and a 16-byte
// access through it (a host access, or a guest access in a form no decoder takes).
const Code kSpillHost = {
    {"48 8d 05 00 00 00 00", "lea    0x0(%rip),%rax        # 7 <f+0x7>"},
    {"48 89 44 24 30", "mov    %rax,0x30(%rsp)"},
};
const Code kReloadAndUse = {
    {"48 8b 7c 24 30", "mov    0x30(%rsp),%rdi"},
    {"f3 0f 6f 0f", "movdqu (%rdi),%xmm1"},
};

struct FlowCase {
  const char* what;
  Code code;
  bool reported;  // the access through the reloaded pointer is a (bad) guest access
};

// What a stack slot holds follows each path: a vector or another value stored over a
// spilled host pointer on one path does not reach a reload on another, and a reload
// that any path reaches with something else in the slot is a guest access.
TEST(FormCheck, StackSlotsFollowEachPath) {
  const std::vector<FlowCase> cases = {
      {"vector over the slot on the other branch only",
       Concat({kSpillHost,
               {{"85 c0", "test   %eax,%eax"},
                {"74 06", "je     @6"},
                {"0f 11 4c 24 30", "movups %xmm1,0x30(%rsp)"},
                {"c3", "ret"}},
               kReloadAndUse}),
       false},
      {"vector over the slot on one branch, then the paths join",
       Concat({kSpillHost,
               {{"85 c0", "test   %eax,%eax"},
                {"74 05", "je     @5"},
                {"0f 11 4c 24 30", "movups %xmm1,0x30(%rsp)"}},
               kReloadAndUse}),
       true},
      {"the pointer spilled on one branch only",
       Concat({{{"85 c0", "test   %eax,%eax"}, {"74 0c", "je     @4"}},
               kSpillHost,
               kReloadAndUse}),
       true},
      {"the same pointer spilled on both branches",
       Concat({{{"85 c0", "test   %eax,%eax"}, {"74 0e", "je     @5"}},
               kSpillHost,
               {{"eb 0c", "jmp    @7"}},
               kSpillHost,
               kReloadAndUse}),
       false},
      {"a loop that stores over the slot on its back edge",
       Concat({kSpillHost,
               kReloadAndUse,
               {{"0f 11 4c 24 30", "movups %xmm1,0x30(%rsp)"}, {"eb f0", "jmp    @2"}}}),
       true},
      {"a 16-byte store below the slot that covers it",
       Concat({kSpillHost, {{"0f 11 44 24 28", "movups %xmm0,0x28(%rsp)"}}, kReloadAndUse}), true},
      {"a 4-byte store into the slot's upper half",
       Concat({kSpillHost, {{"89 44 24 34", "mov    %eax,0x34(%rsp)"}}, kReloadAndUse}), true},
      {"an 8-byte store beside the slot",
       Concat({kSpillHost, {{"48 89 44 24 38", "mov    %rax,0x38(%rsp)"}}, kReloadAndUse}), false},
      {"the frame grows: the slot is further from RSP",
       Concat({kSpillHost,
               {{"48 83 ec 20", "sub    $0x20,%rsp"},
                {"48 8b 7c 24 50", "mov    0x50(%rsp),%rdi"},
                {"f3 0f 6f 0f", "movdqu (%rdi),%xmm1"}}}),
       false},
      {"pushed and popped",
       {{"48 8d 05 00 00 00 00", "lea    0x0(%rip),%rax        # 7 <f+0x7>"},
        {"50", "push   %rax"},
        {"31 c0", "xor    %eax,%eax"},
        {"5f", "pop    %rdi"},
        {"f3 0f 6f 0f", "movdqu (%rdi),%xmm1"}},
       false},
      {"popcnt is no pop: the frame stays where it was",
       Concat({kSpillHost, {{"f3 48 0f b8 c1", "popcnt %rcx,%rax"}}, kReloadAndUse}), false},
      {"a store through a frame address over the slot",
       Concat({kSpillHost,
               {{"48 8d 54 24 20", "lea    0x20(%rsp),%rdx"}, {"48 89 4a 10", "mov    %rcx,0x10(%rdx)"}},
               kReloadAndUse}),
       true},
      {"a string store over the slot",
       Concat({kSpillHost,
               {{"48 8d 7c 24 20", "lea    0x20(%rsp),%rdi"},
                {"b9 08 00 00 00", "mov    $0x8,%ecx"},
                {"f3 ab", "rep stos %eax,%es:(%rdi)"}},
               kReloadAndUse}),
       true},
      {"a string store that ends below the slot",
       Concat({kSpillHost,
               {{"48 8d 7c 24 20", "lea    0x20(%rsp),%rdi"},
                {"b9 04 00 00 00", "mov    $0x4,%ecx"},
                {"f3 ab", "rep stos %eax,%es:(%rdi)"}},
               kReloadAndUse}),
       false},
      {"a call that gets a frame address may write the slot",
       Concat({kSpillHost,
               {{"48 8d 4c 24 60", "lea    0x60(%rsp),%rcx"}, {"e8 00 00 00 00", "call   @4"}},
               kReloadAndUse}),
       true},
      {"a call of a function without arguments: a frame address left in RCX is not passed",
       Concat({kSpillHost,
               {{"48 8d 4c 24 60", "lea    0x60(%rsp),%rcx"},
                {"e8 00 00 00 00", "call   @4"},
                {"", "\t\t\t9: IMAGE_REL_AMD64_REL32\t_Z12sub_00011000v"}},
               kReloadAndUse}),
       false},
      {"a call resolved inside the object: objdump's name of its target says it takes no arguments",
       Concat({kSpillHost,
               {{"48 8d 4c 24 60", "lea    0x60(%rsp),%rcx"}, {"e8 00 00 00 00", "call   0 <_Z12sub_00011000v>"}},
               kReloadAndUse}),
       false},
      {"a call to an offset inside a function names no callee",
       Concat({kSpillHost,
               {{"48 8d 4c 24 60", "lea    0x60(%rsp),%rcx"}, {"e8 00 00 00 00", "call   10 <_Z12sub_00011000v+0x10>"}},
               kReloadAndUse}),
       true},
      {"a call keeps the slots above its home area",
       Concat({kSpillHost,
               {{"48 8d 7c 24 60", "lea    0x60(%rsp),%rdi"}, {"e8 00 00 00 00", "call   @4"}},
               kReloadAndUse}),
       false},
  };
  for (const FlowCase& c : cases) {
    const formcheck::Result r = formcheck::CheckListing(Listing(c.code));
    EXPECT_EQ(r.violations.size(), c.reported ? 1u : 0u) << c.what << (r.violations.empty() ? "" : ": " + r.violations[0]);
  }
}

// Registers an instruction writes without naming them lose their host address.
TEST(FormCheck, ImplicitlyWrittenRegistersAreNotHost) {
  for (const auto& writer : Code{{"48 99", "cqto"}, {"48 f7 f1", "div    %rcx"}, {"0f a2", "cpuid"}}) {
    const formcheck::Result r = formcheck::CheckListing(Listing({
        {"48 8d 15 00 00 00 00", "lea    0x0(%rip),%rdx        # 7 <f+0x7>"},
        writer,
        {"f3 0f 6f 0a", "movdqu (%rdx),%xmm1"},
    }));
    EXPECT_EQ(r.violations.size(), 1u) << writer.second;
  }
}

}  // namespace
