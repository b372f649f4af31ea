// The host sound object the start-up sequence asks for: handed out, never used.
#include "audio/audio.h"

namespace {

constexpr long kInvalidArgument = static_cast<long>(0x80070057);  // E_INVALIDARG

long ReturnZero(void*) { return 0; }

// A table of operations in the shape of a COM object; every operation answers 0.
struct HostSoundObject {
  long (*const* operations)(void*);
};
constexpr int kOperationCount = 16;
long (*const kOperations[kOperationCount])(void*) = {
    ReturnZero, ReturnZero, ReturnZero, ReturnZero, ReturnZero, ReturnZero, ReturnZero, ReturnZero,
    ReturnZero, ReturnZero, ReturnZero, ReturnZero, ReturnZero, ReturnZero, ReturnZero, ReturnZero};
HostSoundObject g_host_sound = {kOperations};

}  // namespace

long HostSoundCreate(void*, void** out_sound, void*) {
  if (!out_sound) return kInvalidArgument;
  *out_sound = &g_host_sound;
  return 0;
}
