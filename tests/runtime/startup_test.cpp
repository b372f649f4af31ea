// The program's start-up and exit paths, each run as a child process of QRVNE.exe
// in a folder of its own with a small guest executable.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/installed_assets.h"
#include "tests/support/xbe_fixture.h"
#include "ui/ui.h"

namespace {

// Starts the real program in a freshly staged folder and judges it by its exit code and log text.
// Start() does the staging and the run for most tests; a test varies the guest image, a lock on
// the installed file or an environment variable. A fatal start-up problem is expected to end with
// code 1 and a message, while a damaged section that can be skipped leaves a warning and code 0.
// Crash lines are looked for separately in the tests that feed bad input.
struct ChildRun {
  child::Result result;
  std::wstring folder;
};

enum class Xbe { kNone, kFile };

// Copies the program (with the hand-written guest) into a fresh folder as QRVNE.exe, stages an installed
// game around the given executable (padded to its installed size) and runs it.
ChildRun Start(const wchar_t* tag, const std::vector<uint8_t>* xbe, void (*before)(const std::wstring&) = nullptr) {
  ChildRun run;
  run.folder = child::MakeTempFolder(tag);
  // ASSERT macros need a function returning void, so a failed copy or staging is recorded here and
  // the run goes ahead anyway.
  EXPECT_TRUE(child::CopyProgramInto(child::ExecutableFolder() + L"\\QRVNE_testguest.exe", run.folder, L"QRVNE.exe"));
  if (xbe) {
    EXPECT_TRUE(installed::Stage(run.folder + L"\\assets", std::string(xbe->begin(), xbe->end())));
  }
  // Runs after staging and before the program starts, so it can still lock or change the installed
  // files. It is a plain function pointer, so only lambdas without captures fit.
  if (before) before(run.folder);
  run.result = child::Run(run.folder + L"\\QRVNE.exe", run.folder);
  EXPECT_FALSE(run.result.timed_out);
  return run;
}

// The search resumes one character after each match, so overlapping matches count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Stops right before the digits of g_esp, so a match does not depend on the stack pointer at exit.
const char kExitLine[] = "[EXIT] process exiting via exit()/CRT (g_esp=0x";

// What the program writes when it crashes instead of exiting.
bool Crashed(const std::string& out) {
  // The last prefix needs its second word, because a normal exit also logs a line starting with
  // "[EXIT]".
  for (const char* prefix : {"[NATIVE-CRASH]", "[CRASH-NONAV]", "[EXIT] UNHANDLED"}) {
    if (out.find(prefix) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Follows a good run through its log, from the banner to the release of guest memory. The stack
// numbers belong together: 256 KB from 0x01080000 ends at 0x010C0000, and ESP starts 16 bytes
// below that. The returned 0x54 is 84, the sum of the guest's two results of 42.
TEST(Startup, RunsTheEntryPointAndExitsZero) {
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  const ChildRun run = Start(L"good", &xbe);
  const std::string& out = run.result.output;
  EXPECT_EQ(run.result.exit_code, 0u) << out;
  EXPECT_NE(out.find("=== Quorvane - Static Recompilation ===\n"), std::string::npos) << out;
  // This is the padded, installed size, not the size of the small image itself.
  EXPECT_NE(out.find("XBE loaded: 8228864 bytes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("xbox_MemoryLayoutInit: complete\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  .text             4 bytes (+252 BSS) at Xbox VA 0x00011000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Stack: 256 KB at Xbox VA 0x01080000 (ESP = 0x010BFFF0)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  RAM mirror: "), std::string::npos) << out;
  EXPECT_NE(out.find("Xbox memory mapped. Offset: 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("Init complete. Entry=0x002BBB93  ESP=0x010BFFF0\n--- Calling xbe_entry_point() ---\n"),
            std::string::npos)
      << out;
  // The hand-written guest adds 40 + 2 directly and 21 + 21 through the table.
  EXPECT_NE(out.find("\nxbe_entry_point returned (g_eax=0x00000054), fault-skips=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("xbox_MemoryLayoutShutdown: released\n"), std::string::npos) << out;
  // Exactly one, so the exit report must neither be missing nor be written twice.
  EXPECT_EQ(Count(out, kExitLine), 1u) << out;
  EXPECT_EQ(out.find("WARNING: section"), std::string::npos) << out;
}

TEST(Startup, UnopenableExecutableIsFatal) {
  // Held open without sharing by this process, so the child cannot open it.
  static HANDLE held = INVALID_HANDLE_VALUE;
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  const ChildRun run = Start(L"locked", &xbe, [](const std::wstring& folder) {
    // held is static because this lambda has to convert to a function pointer and so cannot
    // capture a local variable.
    held = CreateFileW((folder + L"\\assets\\QRVN.xbe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  });
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Released only after the child has ended; closing it earlier would let the program open the
  // file.
  CloseHandle(held);
  const std::string& out = run.result.output;
  EXPECT_EQ(run.result.exit_code, 1u) << out;
  const size_t open = out.find("Cannot open XBE: assets/QRVN.xbe\n");
  ASSERT_NE(open, std::string::npos) << out;
  EXPECT_GT(out.find("FATAL: Could not load assets/QRVN.xbe"), open) << out;
}

TEST(Startup, HostileExecutablesFailCleanly) {
  // Each case damages one field and names the exit code and a piece of the log to expect. Code 1
  // goes with damage that makes the memory layout fail as a whole, code 0 with damage that costs
  // one section or just its name.
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    unsigned long exit_code;
    const char* expected;
  };
  // Addresses in the headers are file offsets plus 0x10000, so 0x10000 plus the file size points
  // just past the last byte. The raw offset 0xFFFFFFF0 lies so close to 2^32 that adding a size of
  // 16 or more wraps around in 32 bits.
  const Case cases[] = {
      {"section table past the end",
       [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffSectionHeaders, 0x10000 + static_cast<uint32_t>(f.size())); },
       1, "xbox_MemoryLayoutInit: the XBE section headers lie outside the file\nFATAL: xbox_MemoryLayoutInit failed\n"},
      {"huge section count",
       [](std::vector<uint8_t>& f) { fixture::Poke32(f, xbe::kOffSectionCount, 0xFFFFFFFF); }, 1,
       "FATAL: xbox_MemoryLayoutInit failed\n"},
      {"section above the image range",
       [](std::vector<uint8_t>& f) { fixture::Poke32(f, fixture::SectionHeaderOffset(f, 1) + 0x04, 0x0106DAE0 - 4); },
       0, "  WARNING: section .data out of bounds, skipped\n"},
      {"section data past the end",
       [](std::vector<uint8_t>& f) { fixture::Poke32(f, fixture::SectionHeaderOffset(f, 1) + 0x0C, 0xFFFFFFF0); }, 0,
       "  WARNING: section .data out of bounds, skipped\n"},
      {"name without NUL",
       [](std::vector<uint8_t>& f) {
         // The name address is pointed at the last byte of the file, and that byte is made
         // nonzero, so no terminator can follow. The section must still be loaded with its 4 bytes
         // and is listed as "?".
         const uint32_t last = static_cast<uint32_t>(f.size()) - 1;
         f[last] = 'x';
         fixture::Poke32(f, fixture::SectionHeaderOffset(f, 0) + 0x14, 0x10000 + last);
       },
       0, "  WARNING: section 0 has a name that is not terminated inside the file\n  ?                 4 bytes"},
  };
  for (const Case& c : cases) {
    // Damaged as installed: start-up only reads an executable of the installed size.
    std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
    // The resize has to come before the damage: the damage functions work from f.size(), so the
    // "past the end" and "last byte" positions must refer to the final file.
    xbe.resize(kRequiredFileTable[0].size, 0);
    c.damage(xbe);
    const ChildRun run = Start(L"hostile", &xbe);
    const std::string& out = run.result.output;
    EXPECT_EQ(run.result.exit_code, c.exit_code) << c.what << "\n" << out;
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.what << "\n" << out;
    EXPECT_FALSE(Crashed(out)) << c.what << "\n" << out;
  }
}

// Does not use Start(), which always makes the program's own folder the working directory.
TEST(Startup, WorksFromTheExecutableFolderAndDeletesTheOldExecutable) {
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  ChildRun run;
  run.folder = child::MakeTempFolder(L"elsewhere");
  ASSERT_TRUE(child::CopyProgramInto(child::ExecutableFolder() + L"\\QRVNE_testguest.exe", run.folder, L"QRVNE.exe"));
  ASSERT_TRUE(installed::Stage(run.folder + L"\\assets", std::string(xbe.begin(), xbe.end())));
  ASSERT_TRUE(child::WriteFile(run.folder + L"\\QRVNE.exe.old", "old"));
  const std::wstring elsewhere = child::MakeTempFolder(L"cwd");
  // The working directory holds no assets folder, so the entry point is reached only if the
  // program finds its files next to the executable.
  run.result = child::Run(run.folder + L"\\QRVNE.exe", elsewhere);
  EXPECT_EQ(run.result.exit_code, 0u) << run.result.output;
  EXPECT_NE(run.result.output.find("--- Calling xbe_entry_point() ---"), std::string::npos) << run.result.output;
  // The attribute query fails once the file is gone, which is how the deletion is checked.
  EXPECT_EQ(GetFileAttributesW((run.folder + L"\\QRVNE.exe.old").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Startup, WriteWatchVariableArmsTheWatch) {
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  // The address is given as hex digits without a prefix. The variable is inherited by the child
  // and removed after the run so that later tests start without a watch.
  SetEnvironmentVariableA("QRVNE_WATCHVA", "80001000");
  const ChildRun run = Start(L"watch", &xbe);
  SetEnvironmentVariableA("QRVNE_WATCHVA", nullptr);
  EXPECT_EQ(run.result.exit_code, 0u) << run.result.output;
  EXPECT_NE(run.result.output.find("[WATCH] guest 0x80001000 armed (all views)\n"), std::string::npos)
      << run.result.output;
}

TEST(Startup, SaveFolderThatNamesNoFolderIsFatal) {
  const std::vector<uint8_t> xbe = fixture::Bytes(fixture::SmallImage());
  struct Case {
    const char* value;
    unsigned long exit_code;
  };
  // An empty variable counts as unset; a lone backslash would put the saves at the drive's root.
  const Case cases[] = {{"", 0}, {"\\", 1}};
  for (const Case& c : cases) {
    // An empty string leaves the variable defined but empty, while nullptr below removes it, so
    // the first case really tests an empty value.
    SetEnvironmentVariableA("QRVNE_SAVE_DIR", c.value);
    const ChildRun run = Start(L"savedir", &xbe);
    SetEnvironmentVariableA("QRVNE_SAVE_DIR", nullptr);
    const std::string& out = run.result.output;
    EXPECT_EQ(run.result.exit_code, c.exit_code) << c.value << "\n" << out;
    const bool fatal =
        out.find("FATAL: Could not form the game and save folders: QRVNE_SAVE_DIR names no folder.\n") !=
        std::string::npos;
    // The message and the exit code must agree in both directions: the fatal text appears only
    // with code 1, and the guest's entry point is reached only with code 0.
    EXPECT_EQ(fatal, c.exit_code != 0) << c.value << "\n" << out;
    EXPECT_EQ(out.find("--- Calling xbe_entry_point() ---") != std::string::npos, c.exit_code == 0) << out;
    EXPECT_FALSE(Crashed(out)) << out;
  }
}
