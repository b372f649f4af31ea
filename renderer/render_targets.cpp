// Render-to-texture slots keyed by guest surface address, the frame and previous-frame
// copies of the guest target, and the occlusion query.
#include <windows.h>

#include "renderer/device_internal.h"

namespace {

// How many presents the previous-frame copy is kept up to date after it was last asked for.
constexpr LONG kPreviousFramePresents = 120;

// Drops only the Direct3D objects. The address, size and stamp stay behind, so a null colour
// texture is what marks a slot as free.
void EmptySlot(HostRenderTargetSlot& slot) {
  ReleaseAndClear(slot.srv);
  ReleaseAndClear(slot.rtv);
  ReleaseAndClear(slot.colour);
  ReleaseAndClear(slot.dsv);
  ReleaseAndClear(slot.depth);
}

void SetViewport(uint32_t width, uint32_t height) {
  const D3D11_VIEWPORT v = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  g_host_state.context->RSSetViewports(1, &v);
}

void BindToStage(uint32_t stage, ID3D11ShaderResourceView* view) {
  g_host_state.context->PSSetShaderResources(stage, 1, &view);
}

bool CreateSlotTargets(HostRenderTargetSlot& slot, uint32_t width, uint32_t height) {
  ID3D11Device* device = g_host_state.device;
  D3D11_TEXTURE2D_DESC desc = HostTargetDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM,
                                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &slot.colour))) return false;
  // A slot with a colour texture but no target view would count as in use, so a failure here
  // empties it again.
  if (FAILED(device->CreateRenderTargetView(slot.colour, nullptr, &slot.rtv))) {
    EmptySlot(slot);
    return false;
  }
  desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  // Without depth the slot still draws; its depth view stays missing.
  if (SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &slot.depth)) &&
      FAILED(device->CreateDepthStencilView(slot.depth, nullptr, &slot.dsv))) {
    // Depth texture and view are kept as a pair: without the view the texture is of no use.
    ReleaseAndClear(slot.depth);
  }
  return true;
}

int32_t MatchingSlot(uint32_t address) {
  for (uint32_t i = 0; i < kHostRenderTargetSlots; ++i) {
    const HostRenderTargetSlot& slot = g_host_state.slots[i];
    // The colour test matters because an emptied slot still carries its old address.
    if (slot.colour && slot.address == address) return static_cast<int32_t>(i);
  }
  return -1;
}

// CopyResource needs both textures to match in size and format, so call HostEnsureCopyTexture on
// the copy first.
void CopyGuestTargetInto(HostCopyTexture* copy) {
  g_host_state.context->CopyResource(copy->texture, g_host_state.guest_colour);
}

}  // namespace

// Resets the bookkeeping only; it neither releases slots nor changes what is bound on the context.
void HostResetRenderTargets(void) {
  g_host_state.current_slot = -1;
  g_host_state.rendering_to_slot = false;
}

// Returns a slot whose targets have exactly the requested size, creating or recreating them as
// needed. The old picture survives only when both address and size match. On a creation failure
// the slot is left empty and the result is -1.
int32_t HostFindRenderTargetSlot(uint32_t address, uint32_t width, uint32_t height) {
  HostDeviceState& s = g_host_state;
  if (!s.device) return -1;
  HostSlotView views[kHostRenderTargetSlots];
  for (uint32_t i = 0; i < kHostRenderTargetSlots; ++i) {
    views[i] = {s.slots[i].colour != nullptr, s.slots[i].address, s.slots[i].stamp};
  }
  const HostSlotChoice choice = HostChooseRenderTargetSlot(views, address);
  HostRenderTargetSlot& slot = s.slots[choice.index];
  if (choice.evict) EmptySlot(slot);
  // The counter grows with each use, so the smallest stamp marks the least recently used slot.
  slot.stamp = ++s.slot_counter;
  // Only a slot already holding this address can pass: evicted and free slots have no target view
  // and go on to be created.
  if (slot.rtv && slot.width == width && slot.height == height) {
    slot.address = address;
    return choice.index;
  }
  EmptySlot(slot);
  if (!CreateSlotTargets(slot, width, height)) return -1;
  slot.width = width;
  slot.height = height;
  slot.address = address;
  return choice.index;
}

bool HostBindRenderTargetSlot(uint32_t address, uint32_t width, uint32_t height) {
  HostDeviceState& s = g_host_state;
  if (!s.device || !s.context || width == 0 || height == 0) return false;
  const int32_t index = HostFindRenderTargetSlot(address, width, height);
  if (index < 0) return false;
  HostRenderTargetSlot& slot = s.slots[index];
  // The slot's own depth view may be null if its creation failed; Direct3D then draws without
  // depth.
  ID3D11DepthStencilView* depth = s.slots_use_main_depth ? s.guest_dsv : slot.dsv;
  s.context->OMSetRenderTargets(1, &slot.rtv, depth);
  SetViewport(width, height);
  s.current_slot = index;
  s.rendering_to_slot = true;
  return true;
}

// Puts the guest target and its full-size viewport back. current_slot keeps its old index, so it
// means something only while rendering_to_slot is true.
void HostRestoreMainTarget(void) {
  HostDeviceState& s = g_host_state;
  if (!s.context) return;
  s.context->OMSetRenderTargets(1, &s.guest_rtv, s.guest_dsv);
  SetViewport(s.guest_width, s.guest_height);
  s.rendering_to_slot = false;
}

bool HostIsRenderingToSlot(void) { return g_host_state.rendering_to_slot; }

// Only sets the flag. Targets already bound keep their depth view until the next
// HostBindRenderTargetSlot.
void HostSetSlotsUseMainDepth(bool use_main_depth) { g_host_state.slots_use_main_depth = use_main_depth; }

bool HostBoundSlotTargets(ID3D11RenderTargetView** colour, ID3D11DepthStencilView** depth) {
  HostDeviceState& s = g_host_state;
  if (!s.rendering_to_slot || s.current_slot < 0) return false;
  const HostRenderTargetSlot& slot = s.slots[s.current_slot];
  *colour = slot.rtv;
  *depth = s.slots_use_main_depth ? s.guest_dsv : slot.dsv;
  return true;
}

bool HostIsRenderTargetTexture(uint32_t address) {
  const int32_t index = MatchingSlot(address);
  if (index < 0) return false;
  // The slot being drawn into does not count, since Direct3D 11 cannot read a texture while it is
  // bound as the render target.
  return !(g_host_state.rendering_to_slot && index == g_host_state.current_slot);
}

bool HostGetRenderTargetSize(uint32_t address, uint32_t* width, uint32_t* height) {
  const int32_t index = MatchingSlot(address);
  if (index < 0) return false;
  if (width) *width = g_host_state.slots[index].width;
  if (height) *height = g_host_state.slots[index].height;
  return true;
}

bool HostBindRenderTargetTexture(uint32_t address, uint32_t stage) {
  HostDeviceState& s = g_host_state;
  if (!s.device || !s.context) return false;
  const int32_t index = MatchingSlot(address);
  if (index < 0 || (s.rendering_to_slot && index == s.current_slot)) return false;
  HostRenderTargetSlot& slot = s.slots[index];
  // Sampling counts as use, so a slot that is only read from is not the first to be evicted.
  slot.stamp = ++s.slot_counter;
  // The shader view is made on first sampling and kept until the slot is emptied.
  if (!slot.srv && FAILED(s.device->CreateShaderResourceView(slot.colour, nullptr, &slot.srv))) return false;
  BindToStage(stage, slot.srv);
  return true;
}

// Makes the copy match the guest target's current size, recreating it when the size changed. It
// prepares the texture but does not fill it.
bool HostEnsureCopyTexture(HostCopyTexture* copy) {
  HostDeviceState& s = g_host_state;
  if (!copy || !s.device || !s.guest_colour) return false;
  if (copy->texture && copy->width == s.guest_width && copy->height == s.guest_height) return true;
  ReleaseAndClear(copy->view);
  ReleaseAndClear(copy->texture);
  D3D11_TEXTURE2D_DESC desc;
  // Starting from the guest target's own description keeps format and sample count equal, as
  // CopyResource requires. Only the binding and access fields change, as the copy is just sampled.
  s.guest_colour->GetDesc(&desc);
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  if (FAILED(s.device->CreateTexture2D(&desc, nullptr, &copy->texture)) ||
      FAILED(s.device->CreateShaderResourceView(copy->texture, nullptr, &copy->view))) {
    ReleaseAndClear(copy->view);
    ReleaseAndClear(copy->texture);
    return false;
  }
  copy->width = s.guest_width;
  copy->height = s.guest_height;
  // A new texture holds no picture yet, so the previous frame must not be bound until a capture
  // fills it.
  if (copy == &s.previous_frame) s.previous_frame_valid = false;
  return true;
}

bool HostBindFrameCopy(uint32_t stage) {
  HostDeviceState& s = g_host_state;
  if (!HostEnsureCopyTexture(&s.frame_copy)) return false;
  CopyGuestTargetInto(&s.frame_copy);
  BindToStage(stage, s.frame_copy.view);
  return true;
}

bool HostBindPreviousFrame(uint32_t stage) {
  HostDeviceState& s = g_host_state;
  // Each request restarts the countdown, even when no previous frame is ready. That switches
  // capturing on for the frames that follow, while this call falls back to a copy of the current
  // target.
  InterlockedExchange(&s.previous_countdown, kPreviousFramePresents);
  if (s.previous_frame_valid && s.previous_frame.view && s.context) {
    BindToStage(stage, s.previous_frame.view);
    return true;
  }
  return HostBindFrameCopy(stage);
}

void HostCapturePreviousFrame(void) {
  HostDeviceState& s = g_host_state;
  // Copies at most once a frame: the flag stays set until HostPreviousFramePresentStep clears it,
  // so the first capture stands and later calls do nothing.
  if (s.previous_countdown <= 0 || s.captured_this_frame || s.rendering_to_slot) return;
  if (!HostEnsureCopyTexture(&s.previous_frame)) return;
  CopyGuestTargetInto(&s.previous_frame);
  s.previous_frame_valid = true;
  s.captured_this_frame = true;
}

// Ends the frame for the previous-frame copy. If HostCapturePreviousFrame did not run, the copy is
// taken here, so the next frame still finds one.
void HostPreviousFramePresentStep(void) {
  HostDeviceState& s = g_host_state;
  const LONG countdown = s.previous_countdown;
  // Read before the flag is cleared for the next frame; otherwise an earlier capture would be
  // overwritten below.
  const bool captured = s.captured_this_frame;
  s.captured_this_frame = false;
  // The value from before the decrement decides, so a countdown of 1 still gets its capture and
  // then stops at 0.
  if (countdown <= 0) return;
  InterlockedDecrement(&s.previous_countdown);
  if (!captured && HostEnsureCopyTexture(&s.previous_frame)) {
    CopyGuestTargetInto(&s.previous_frame);
    s.previous_frame_valid = true;
  }
}

void HostBeginOcclusionQuery(void) {
  HostDeviceState& s = g_host_state;
  // Queries do not nest: a second begin is ignored and the running count goes on.
  if (!s.device || !s.context || s.occlusion_active) return;
  if (!s.occlusion) {
    D3D11_QUERY_DESC desc = {D3D11_QUERY_OCCLUSION, 0};
    // On failure occlusion_active stays false, so the matching end returns 0 without waiting.
    if (FAILED(s.device->CreateQuery(&desc, &s.occlusion))) return;
  }
  s.context->Begin(s.occlusion);
  s.occlusion_active = true;
}

// Blocks until the GPU has finished the counted draws. Without an active query, or when reading
// the result fails, it returns 0, which looks the same as no samples passed.
uint32_t HostEndOcclusionQuery(void) {
  HostDeviceState& s = g_host_state;
  if (!s.occlusion_active) return 0;
  s.occlusion_active = false;
  s.context->End(s.occlusion);
  UINT64 samples = 0;
  HRESULT hr;
  // The GPU answers S_FALSE until the count is ready; any other answer ends the wait.
  while ((hr = s.context->GetData(s.occlusion, &samples, sizeof samples, 0)) == S_FALSE) {
  }
  return hr == S_OK ? static_cast<uint32_t>(samples) : 0;
}
