// The translator's shared model: the profile of the game's facts, the guest image,
// decoded instructions, functions and the emission context the instruction families
// write through. Build-time tool, native only.
#pragma once

#include <Zydis/Zydis.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/xbe/xbe_format.h"

namespace translator {

// ---- Profile ------------------------------------------------------------------------
enum class HookBody { kNone, kReplaced };
struct HookSpec {
  uint32_t address = 0;
  std::string name;
  HookBody body = HookBody::kNone;
};
enum class FrameRoutine { kSets, kRestores };

struct Profile {
  uint32_t code_start = 0, code_end = 0;  // [start, end]: the last entry may sit at end
  uint32_t entry_point = 0;
  uint32_t thunk_table = 0, thunk_slots = 0;
  std::vector<HookSpec> hooks;
  std::map<uint32_t, FrameRoutine> frame_routines;
  uint32_t float_to_int = 0;  // 0: none named
  bool float_to_int_shape = true;  // recognise the routine by its code when none is named
  std::map<uint32_t, uint32_t> garbage_calls;  // call site -> non-code target
  std::vector<std::pair<uint32_t, uint32_t>> initializer_tables;  // [start, end) of pointer tables
  std::set<uint32_t> extra_entries, excluded_entries;
  std::set<uint32_t> allowed_privileged;  // sites allowed to hold privileged instructions
  bool scan_data_pointers = true;
  bool padding_entries = true;
  uint32_t shards = 4;
};

bool ParseProfile(const std::string& text, Profile* out, std::string* error);

// ---- Guest image --------------------------------------------------------------------
class GuestImage {
 public:
  bool Load(const xbe::Image& image);
  // Bytes at a guest address that the sections back (0 where none).
  uint32_t Available(uint32_t guest) const;
  const uint8_t* At(uint32_t guest) const;
  bool Read32(uint32_t guest, uint32_t* value) const;
  const std::vector<xbe::Section>& sections() const { return sections_; }

 private:
  std::vector<xbe::Section> sections_;
};

// ---- Instructions -----------------------------------------------------------------------
struct Insn {
  uint32_t address = 0;
  ZydisDecodedInstruction zi{};
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT]{};
  uint32_t next() const { return address + zi.length; }
  uint32_t visible() const { return zi.operand_count_visible; }
};

// Condition code (x86 encoding order) of a jcc/setcc/cmovcc mnemonic; -1 if none.
int ConditionOf(ZydisMnemonic m);
bool IsRelativeBranch(const Insn& in);  // jmp/jcc/loop/jecxz/call with an immediate target
uint32_t BranchTarget(const Insn& in);

class Decoder {
 public:
  Decoder();
  bool Decode(const GuestImage& image, uint32_t address, Insn* out) const;

 private:
  ZydisDecoder decoder_;
};

// ---- Functions ---------------------------------------------------------------------------
enum EntryOrigin : uint32_t {
  kOriginSeed = 1,
  kOriginCall = 2,
  kOriginDataPointer = 4,
  kOriginPadding = 8,
  kOriginHook = 32,
  kOriginImmediate = 64,       // an instruction's immediate names it
  kOriginHeuristicCall = 128,  // called only from code a heuristic entry reached
};
// Entries that bodies stop at (a transfer); a heuristic entry never cuts a body.
constexpr uint32_t kOriginsStrong = kOriginSeed | kOriginCall | kOriginPadding | kOriginHook;
constexpr uint32_t kOriginsHeuristic = kOriginDataPointer | kOriginImmediate | kOriginHeuristicCall;

// A function's instructions: references to the records discovery decoded once.
class InsnList {
 public:
  class const_iterator {
   public:
    explicit const_iterator(const Insn* const* p) : p_(p) {}
    const Insn& operator*() const { return **p_; }
    const Insn* operator->() const { return *p_; }
    const_iterator& operator++() { ++p_; return *this; }
    bool operator!=(const const_iterator& o) const { return p_ != o.p_; }
    bool operator==(const const_iterator& o) const { return p_ == o.p_; }
   private:
    const Insn* const* p_;
  };
  const Insn& operator[](size_t i) const { return *items_[i]; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Insn& front() const { return *items_.front(); }
  const Insn& back() const { return *items_.back(); }
  const_iterator begin() const { return const_iterator(items_.data()); }
  const_iterator end() const { return const_iterator(items_.data() + items_.size()); }
  void push_back(const Insn* in) { items_.push_back(in); }
  std::vector<const Insn*>& items() { return items_; }

 private:
  std::vector<const Insn*> items_;
};

struct JumpTable {
  uint32_t table = 0;
  std::vector<uint32_t> words;  // the table as seen at generation
};

struct Function {
  uint32_t entry = 0;
  InsnList insns;                // in address order
  std::map<uint32_t, int> index;  // address -> position in insns
  std::map<uint32_t, JumpTable> jump_tables;  // by jmp address
  bool trap_body = false;
  bool tail_stub = false;
  uint32_t tail_target = 0;
  bool in_data = false;  // a heuristic entry: reached only through a value found in data or code
};

struct SplitLoop {
  uint32_t function, site, target;
};

struct Program {
  Profile profile;
  GuestImage image;
  std::map<uint32_t, uint32_t> entries;  // address -> EntryOrigin bits
  std::map<uint32_t, Insn> decoded;      // every instruction decoded, owned here; bodies refer to them
  std::map<uint32_t, Insn> undecodable;  // placeholders where bytes do not decode
  std::vector<std::string> dropped;      // heuristic entries left out, with the reason
  bool StopsBodies(uint32_t a) const {
    auto it = entries.find(a);
    return it != entries.end() && (it->second & kOriginsStrong) != 0;
  }
  std::map<uint32_t, Function> functions;
  std::map<uint32_t, const HookSpec*> hooks;  // by guest address
  std::vector<SplitLoop> split_loops;
  std::set<uint32_t> float_to_int_recognised;  // routines of that shape (profile names none)
  std::vector<std::string> problems;  // fatal: reported and the run fails
  std::vector<std::string> notes;     // listed in the report
};

bool DiscoverProgram(Program* program, const Decoder& decoder);

// ---- Emission ----------------------------------------------------------------------------
// Flag analysis results for one function (per instruction index).
struct FlagInfo {
  std::vector<uint32_t> live_out;          // flags live after each instruction, handed over included
  std::vector<uint32_t> read_live_out;     // the same for the function's own readers only
  std::vector<std::set<int>> reaching;     // producers reaching each instruction (-1: unknown)
  std::vector<uint32_t> kind;              // producer kind when fixed at translation (or ~0)
  uint32_t live_at_entry = 0;              // flags read before the function sets them
  std::vector<bool> store_kind;            // producer must store its kind at run time
  std::vector<uint32_t> handed_over;       // flags the code an instruction leaves for may read
};

// What guest code may read of the flags it is handed, over the whole program: at
// each function's entry (through its own hand-overs too), after a call returns,
// and at any indirect target. Without it every hand-over passes all flags.
struct HandOverNeeds {
  std::map<uint32_t, uint32_t> at_entry;
  uint32_t after_return = 0;
  uint32_t anywhere = 0;
  uint32_t At(const Program& p, uint32_t target) const;
};
HandOverNeeds AnalyseHandOvers(const Program& program);
constexpr uint32_t kFlagsModelled = 0x8C5;  // CF PF ZF SF OF
constexpr uint32_t kKindUnknown = 0xFFFFFFFFu;

class Emitter;
typedef bool (*EmitHandler)(Emitter& e);

struct EmitterTable {
  EmitHandler handlers[ZYDIS_MNEMONIC_MAX_VALUE + 1] = {};
  // movsd and cmpsd outside the legacy map: the SSE forms of string mnemonics.
  EmitHandler vector_forms[ZYDIS_MNEMONIC_MAX_VALUE + 1] = {};
  void Add(ZydisMnemonic m, EmitHandler h) { handlers[m] = h; }
  void AddVectorForm(ZydisMnemonic m, EmitHandler h) { vector_forms[m] = h; }
};
// One registration function per instruction family.
void RegisterIntegerEmitters(EmitterTable* table);
void RegisterFlagEmitters(EmitterTable* table);
void RegisterStringEmitters(EmitterTable* table);
void RegisterControlEmitters(EmitterTable* table);
void RegisterX87Emitters(EmitterTable* table);
void RegisterSseEmitters(EmitterTable* table);
void RegisterMmxEmitters(EmitterTable* table);
void RegisterSystemEmitters(EmitterTable* table);
const EmitterTable& AllEmitters();

class Emitter {
 public:
  Emitter(const Program& program, const Function& function, const FlagInfo& flags, std::string* out);
  bool EmitBody();

  // ---- For the instruction families ----
  const Insn& in() const { return *in_; }
  const Program& program() const { return program_; }
  const Function& function() const { return function_; }
  void Line(const std::string& text);
  std::string Temp();  // a fresh local name
  uint32_t Width(int op) const;  // bits
  std::string Address(int op);   // the guest effective address expression
  // EBP holds an ESP value of this function at the current instruction.
  bool FramePointerOnStack() const {
    return static_cast<size_t>(index_) < ebp_from_esp_.size() && ebp_from_esp_[index_];
  }
  std::string Read(int op);      // value, zero-extended to 32 bits, as an expression
  void Write(int op, const std::string& value);
  std::string ReadReg(ZydisRegister reg);
  void WriteReg(ZydisRegister reg, const std::string& value);
  // Flags: a producer describes itself; a consumer asks for a condition.
  void Produce(uint32_t family, uint32_t width_bits, const std::string& a, const std::string& b,
               const std::string& r, const std::string& cf = "0", const std::string& of = "0");
  void ProduceConditional(const std::string& when, uint32_t family, uint32_t width_bits, const std::string& a,
                          const std::string& b, const std::string& r, const std::string& cf, const std::string& of);
  std::string Condition(int cc);
  std::string FlagsImage();  // EFLAGS image of the reaching producer
  bool FlagsLiveAfter(uint32_t mask) const;
  // Control flow.
  std::string Label(uint32_t address);
  void GotoOrTransfer(uint32_t from, uint32_t target, const std::string& condition);  // "" = always
  void Transfer(uint32_t target);
  void CallTarget(uint32_t target, uint32_t return_address);
  void Continue(uint32_t address);  // what follows when control reaches address
  void Return(uint32_t pop_bytes);
  bool IsEntry(uint32_t address) const;
  // Sync points: the guest registers live in function locals (named as the globals
  // they shadow); these write them back before and re-read them after anything that
  // reads or writes the globals. Every sync the generator emits comes from here.
  void SyncOut();
  void SyncIn();
  // The flag locals handed to the globals before control leaves for other guest code,
  // and taken back after a guest call returns.
  void FlagsOut();
  void FlagsIn();
  void Poll();                                      // a backward branch's poll
  void RuntimeCall(const std::string& statement);  // SyncOut, statement, SyncIn
  std::string HostName(uint32_t target) const;  // placeholder resolved at output
  void Fail(const std::string& why);
  void Note(const std::string& text) { notes_.push_back(text); }
  // What the body's translation reported, for the program's lists (kept here so
  // functions translate in parallel).
  const std::vector<std::string>& notes() const { return notes_; }
  const std::vector<std::string>& problems() const { return problems_; }
  bool ended() const { return ended_; }
  void set_ended() { ended_ = true; }
  void MarkProduced() { produced_ = true; }

 private:
  bool EmitInstruction(int index);
  const Program& program_;
  const Function& function_;
  const FlagInfo& flags_;
  std::string* out_;
  const Insn* in_ = nullptr;
  int index_ = 0;
  int temp_ = 0;
  bool ended_ = false;
  bool produced_ = false;
  std::set<uint32_t> labels_used_;
  uint32_t written_ = 0;  // cached registers the function writes (bit per register)
  uint32_t xmm_touched_ = 0;  // XMM registers the function keeps in its local copy
  uint32_t xmm_written_ = 0;  // those of them it writes
  bool polling_ = false;      // the sync points are a poll's, which run only when it is taken
  std::vector<bool> ebp_from_esp_;  // per instruction: EBP holds an ESP value of this function
  bool falls_through_ = false;  // the last instruction emitted runs on into the next
  std::vector<std::string> notes_, problems_;
};

// A value held in a fresh local, so later writes of its registers do not change it.
inline std::string Snap(Emitter& e, const std::string& value) {
  const std::string t = e.Temp();
  e.Line("const uint32_t " + t + " = static_cast<uint32_t>(" + value + ");");
  return t;
}
inline std::string MaskOf(uint32_t bits) { return bits == 8 ? "0xFFu" : bits == 16 ? "0xFFFFu" : "0xFFFFFFFFu"; }
inline std::string SignBit(uint32_t bits) { return bits == 8 ? "0x80u" : bits == 16 ? "0x8000u" : "0x80000000u"; }

// Successors of an instruction inside its function, by index.
std::vector<int> SuccessorIndices(const Program& program, const Function& function, int index);
// Per instruction: on every path from the entry, EBP was last set by mov ebp, esp in
// this function (a callee leaves the function's EBP copy alone, frame routines aside).
std::vector<bool> EbpFromEsp(const Program& program, const Function& function);

bool AnalyseFlags(const Program& program, const Function& function, FlagInfo* info,
                  const HandOverNeeds* needs = nullptr);

// The x87/SSE/MMX families' additions to a function: locals for its prologue (MMX
// registers, the x87 status byte) and lines before each transfer (MMX hand-over).
std::string ExtensionPrologue(const Function& f);
std::string ExtensionTransferLines(const Function& f);

// ---- Output -----------------------------------------------------------------------------
struct OutputStats {
  size_t entries = 0, bodies = 0, folded_rows = 0, trap_bodies = 0, tail_stubs = 0, lines = 0;
};
bool WriteOutput(Program* program, const std::string& directory, OutputStats* stats);

std::string Hex8(uint32_t v);  // 8 upper-case digits
std::string HexLiteral(uint32_t v);  // 0x... u

}  // namespace translator
