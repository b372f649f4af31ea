// Guest memory for the session: plain byte copies through the guest address translation.
#include <cstring>

#include "netplay/session.h"
#include "translated/conventions.h"

void SessionReadGuest(uint32_t guest, void* out, uint32_t length) {
  memcpy(out, reinterpret_cast<const void*>(static_cast<uintptr_t>(xbox_GuestToHost(guest))), length);
}

void SessionWriteGuest(uint32_t guest, const void* data, uint32_t length) {
  memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(xbox_GuestToHost(guest))), data, length);
}
