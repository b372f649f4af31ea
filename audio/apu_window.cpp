// The audio register window: its cells, the registers with side effects, the interrupt
// status, and the faulting instructions performed on it through the shared decoder.
#include <cstring>

#include "audio/apu.h"
#include "audio/apu_guest.h"
#include "nv2a/device_access.h"

uint32_t g_apu_interrupt_pending = 0;

namespace {

constexpr uint8_t kOperandSize = 0x66;
constexpr uint8_t kRepeat = 0xF3;
constexpr uint8_t kMmxOrXmmLoad = 0x6F;
constexpr uint8_t kMmxOrXmmStore = 0x7F;
constexpr int kStoreImmediateReg = 0;  // C6 /0 and C7 /0 are the only moves

uint32_t AtomicLoad(const uint32_t* cell) { return __atomic_load_n(cell, __ATOMIC_SEQ_CST); }

uint64_t AudioClock(void) {
  return __atomic_load_n(&g_apu_lockstep, __ATOMIC_SEQ_CST) ? ApuLockstepClock() : xbox_ApuSampleClock();
}

// 0F 6F / 0F 7F without 66 or F3 move an MMX register, which no window takes.
bool IsMmxMove(const uint8_t* bytes, const DeviceAccess& access) {
  const uint8_t* op = bytes + access.prefix_length;
  if (op[0] != 0x0F || (op[1] != kMmxOrXmmLoad && op[1] != kMmxOrXmmStore)) return false;
  for (int i = 0; i < access.prefix_length; ++i) {
    if (bytes[i] == kOperandSize || bytes[i] == kRepeat) return false;
  }
  return true;
}

uint64_t WindowRead(void* self, uint32_t offset, int) {
  return xbox_ApuReadRegister(static_cast<ApuState*>(self), offset);
}

// The value arrives narrowed to the instruction's operand; an 8-byte store keeps its low
// 32 bits, as every cell is 32 bits wide.
void WindowWrite(void* self, uint32_t offset, uint64_t value, int) {
  xbox_ApuWriteRegister(static_cast<ApuState*>(self), offset, static_cast<uint32_t>(value));
}

}  // namespace

void ApuWakeWork(ApuState* state) { state->work.notify_all(); }

void ApuStatusUpdate(ApuState* state) {
  uint32_t* status = &state->cells[APU_REG_INTERRUPT_STATUS];
  if (state->cells[APU_REG_FRONT_END_CONTROL] & APU_FE_MODE_MASK) {
    __atomic_fetch_or(status, APU_STATUS_FRONT_END, __ATOMIC_SEQ_CST);
  }
  const uint32_t enable = AtomicLoad(&state->cells[APU_REG_INTERRUPT_ENABLE]);
  if ((enable & APU_ENABLE_MASTER) && (enable & AtomicLoad(status) & ~APU_STATUS_INTERRUPT)) {
    __atomic_fetch_or(status, APU_STATUS_INTERRUPT, __ATOMIC_SEQ_CST);
    __atomic_exchange_n(&g_apu_interrupt_pending, 1u, __ATOMIC_SEQ_CST);
  } else {
    __atomic_fetch_and(status, ~APU_STATUS_INTERRUPT, __ATOMIC_SEQ_CST);
  }
}

bool xbox_ApuTakeInterrupt(void) { return __atomic_exchange_n(&g_apu_interrupt_pending, 0u, __ATOMIC_SEQ_CST) == 1; }

uint64_t xbox_ApuReadRegister(ApuState* state, uint32_t offset) {
  if (offset < APU_CELL_COUNT) {
    if (offset == APU_REG_AUDIO_CLOCK) return AudioClock();
    if (offset == APU_REG_INTERRUPT_STATUS || offset == APU_REG_INTERRUPT_ENABLE) {
      return AtomicLoad(&state->cells[offset]);
    }
    return state->cells[offset];
  }
  if (offset == APU_METHOD_FREE_SPACE) return APU_METHOD_QUEUE_FREE;
  return 0;
}

void xbox_ApuWriteRegister(ApuState* state, uint32_t offset, uint32_t value) {
  if (offset >= APU_CELL_COUNT) {
    if (offset < APU_METHOD_WINDOW_END) xbox_ApuHandlePioMethod(state, offset - APU_METHOD_WINDOW, value);
    return;
  }
  uint32_t* cell = &state->cells[offset];
  switch (offset) {
    case APU_REG_INTERRUPT_STATUS:
      __atomic_fetch_and(cell, ~value, __ATOMIC_SEQ_CST);
      ApuStatusUpdate(state);
      ApuWakeWork(state);
      return;
    case APU_REG_INTERRUPT_ENABLE:
      __atomic_store_n(cell, value, __ATOMIC_SEQ_CST);
      return;
    case APU_REG_FRONT_END_CONTROL:
    case APU_REG_SETUP_ENGINE_CONTROL: {
      // Under the lock: the thread checks `idle` and parks under it, so the wake-up
      // cannot fall between its check and its wait and leave it parked for good.
      std::lock_guard<std::mutex> held(state->lock);
      *cell = value;
      __atomic_store_n(&state->idle, 0, __ATOMIC_SEQ_CST);
      ApuWakeWork(state);
      return;
    }
    case APU_REG_MEMORY_WRITE_DATA:
      ApuGuestStore32(state, state->cells[APU_REG_MEMORY_WRITE_ADDRESS], value);
      *cell = value;
      return;
    default:
      *cell = value;
      return;
  }
}

bool xbox_ApuEmulateAccess(SkipContext* context, uint32_t offset) {
  ApuState* state = g_apu_state;
  if (!state) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(context->Rip);
  DeviceAccess access;
  if (!xbox_DecodeDeviceAccess(bytes, &access)) return false;
  if (access.kind == DeviceAccessKind::kCompareRegister) return false;
  if (access.kind == DeviceAccessKind::kStoreImmediate && (access.reg & 7) != kStoreImmediateReg) return false;
  if (IsMmxMove(bytes, access)) return false;
  const DeviceWindow window = {state, WindowRead, WindowWrite};
  xbox_PerformDeviceAccess(context, access, offset, window);
  return true;
}
