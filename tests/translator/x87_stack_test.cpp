// The static x87 stack pass: ST(i) becomes a fixed local where every piece has one
// depth on all paths; anything else keeps the global model.
#include "tools/translator/x87_stack.h"

#include <gtest/gtest.h>

namespace translator {
namespace {

TEST(X87Stack, PushAddPopBecomeFixedLocals) {
  // fld; fadd st0, st1; fstp, with a sync point (a call) after the push.
  std::vector<X87Piece> pieces = {
      {"xbox_X87Push(xbox_X87St(1u));\n", true},
      {std::string("::g_eax = g_eax; ") + kX87SyncOutMark + "\nf();\n" + kX87SyncInMark + "\n", true},
      {"xbox_X87St(0u) = xbox_X87St(0u) + xbox_X87St(1u);\n", true},
      {"xbox_Store32(0x10u, xbox_X87StoreM32(xbox_X87St(0u)));\nxbox_X87Pop();\nreturn;\n", false},
  };
  std::string prologue;
  ASSERT_TRUE(PlaceX87Stack(&pieces, {}, 0, &prologue));
  EXPECT_NE(prologue.find("x87top = g_fpu_top + 0u;"), std::string::npos);
  // Depth 0: ST(1) is slot 1; the push writes slot 7, the new ST(0).
  EXPECT_EQ(pieces[0].text, "x87s7 = (x87s1);\n");
  // At depth 1 the write-back leaves TOP one lower and the re-read keeps the mapping.
  EXPECT_NE(pieces[1].text.find("g_fpu_top = x87top - 1u;"), std::string::npos);
  EXPECT_NE(pieces[1].text.find("x87top = g_fpu_top + 1u;"), std::string::npos);
  EXPECT_EQ(pieces[2].text, "x87s7 = x87s7 + x87s0;\n");
  EXPECT_EQ(pieces[3].text, "xbox_Store32(0x10u, xbox_X87StoreM32(x87s7));\n(void)0;\nreturn;\n");
}

TEST(X87Stack, TranscendentalHelpersWorkOnTheLocalsAtTheirDepth) {
  std::vector<X87Piece> pieces = {{"xbox_X87Fptan();\nxbox_X87St(1u) = xbox_X87St(0u);\nreturn;\n", false}};
  std::string prologue;
  ASSERT_TRUE(PlaceX87Stack(&pieces, {}, 0, &prologue));
  const std::string& t = pieces[0].text;
  EXPECT_NE(t.find("x87s0 = qrvne_musl_tan(x87s0); x87s7 = xbox_X87Const(X87_ONE_BITS);"), std::string::npos) << t;
  EXPECT_EQ(t.find("g_fpu"), std::string::npos) << t;
  EXPECT_NE(t.find("x87s0 = x87s7;"), std::string::npos) << t;  // ST(1) = ST(0) one push deeper
}

TEST(X87Stack, KeepsTheGlobalModelWhereTheDepthIsNotFixed) {
  const std::string goto_top = "if (c) {\ngoto L_p0;\n}\n";
  struct Case {
    const char* name;
    std::vector<X87Piece> pieces;
  } cases[] = {
      // A loop that pushes on every iteration: the back edge meets the entry one deeper.
      {"unbalanced loop", {{"xbox_X87Push(0.0);\n" + goto_top, true}, {"return;\n", false}}},
      // TOP changed directly (fdecstp).
      {"direct TOP", {{"g_fpu_top -= 1;\nreturn;\n", false}}},
      // A goto to a label the pass does not know.
      {"unknown label", {{"xbox_X87Push(0.0);\ngoto L_p99;\n", false}}},
  };
  for (Case& c : cases) {
    std::vector<X87Piece> pieces = c.pieces;
    for (X87Piece& p : pieces) p.text += std::string(kX87SyncOutMark) + kX87SyncInMark;
    std::string prologue;
    EXPECT_FALSE(PlaceX87Stack(&pieces, {{"L_p0", 0}}, 0, &prologue)) << c.name;
    EXPECT_TRUE(prologue.empty()) << c.name;
    for (size_t k = 0; k < pieces.size(); ++k) {
      EXPECT_EQ(pieces[k].text, c.pieces[k].text) << c.name << ": only the marks go";
    }
  }
}

}  // namespace
}  // namespace translator
