// Draw submission: the dynamic vertex and index rings, the pipeline state every draw
// applies, and the device's draw methods.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "renderer/device_internal.h"
#include "renderer/primitives.h"
#include "renderer/texture_formats.h"

namespace {

// Turns draw requests into Direct3D 11 draws, either from buffers already bound or from the
// caller's memory. Caller memory is copied into two dynamic rings, except in the device's indexed
// draw, which makes temporary buffers of the exact size. Every path applies the same pipeline
// state and sets a topology before drawing. Paths that replace a vertex or index binding restore
// the recorded buffers afterwards, because the bound-buffer draws do not bind them again.
constexpr uint32_t kFixedFunctionStride = sizeof(NvFFVertex);
constexpr uint32_t kTextureShaderStride = sizeof(NvTsVertex);
// The internal fixed-function draws use 16-bit indices.
constexpr uint32_t kIndexBytes = 2;
// The strides come from these sizes, and the vertex shaders' input layouts depend on the same
// bytes, so a changed structure must stop the build.
static_assert(sizeof(NvFFVertex) == 40 && sizeof(NvTsVertex) == 100, "the GPU fixed-function vertices");

bool EnsureRing(ID3D11Buffer** ring, uint32_t bytes, UINT bind) {
  // The ring is created on first use and then kept, so the size and bind flags matter only on the
  // first successful call.
  if (*ring) return true;
  ID3D11Device* device = g_host_state.device;
  if (!device) return false;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = bytes;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  return SUCCEEDED(device->CreateBuffer(&desc, nullptr, ring));
}

// Copies the data into the ring and returns its byte offset, or -1 on failure. The write offset
// moves only after a successful copy, so a refused or failed upload leaves the ring's position as
// it was.
int64_t Upload(ID3D11Buffer** ring, uint32_t* write_offset, uint32_t ring_bytes, UINT bind, const void* data,
               uint64_t bytes) {
  if (!EnsureRing(ring, ring_bytes, bind)) return -1;
  const HostRingPlacement place = HostPlaceInRing(ring_bytes, *write_offset, bytes);
  if (!place.accepted) return -1;
  D3D11_MAPPED_SUBRESOURCE mapped;
  // Discard gives fresh memory while the GPU may still read the old contents. No-overwrite avoids
  // that cost but promises not to touch bytes that earlier draws may still use, which is why the
  // placement decides the mode.
  const D3D11_MAP mode = place.discard ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE_NO_OVERWRITE;
  if (FAILED(g_host_state.context->Map(*ring, 0, mode, 0, &mapped))) return -1;
  memcpy(static_cast<uint8_t*>(mapped.pData) + place.offset, data, static_cast<size_t>(bytes));
  g_host_state.context->Unmap(*ring, 0);
  *write_offset = place.next_write_offset;
  // The wider signed result leaves -1 free as the failure value.
  return place.offset;
}

// Takes 64-bit sizes so that a count multiplied by a stride reaches the ring's size check without
// being cut to 32 bits. The context is checked here because Upload uses it unchecked.
int64_t UploadVertices64(const void* data, uint64_t bytes) {
  if (!g_host_state.context) return -1;
  return Upload(&g_host_state.vertex_ring, &g_host_state.vertex_ring_offset, kHostVertexRingBytes,
                D3D11_BIND_VERTEX_BUFFER, data, bytes);
}

int64_t UploadIndices64(const void* data, uint64_t bytes) {
  if (!g_host_state.context) return -1;
  return Upload(&g_host_state.index_ring, &g_host_state.index_ring_offset, kHostIndexRingBytes,
                D3D11_BIND_INDEX_BUFFER, data, bytes);
}

// Shared by all draws. The format is an argument because the internal draws pass a fixed one
// instead of the recorded vertex shader.
void ApplyPipelineState(uint32_t vertex_format) {
  HostApplyFixedFunction(vertex_format);
  HostBindCombinerShader();
  HostApplyStateObjects();
}

// The byte offset goes into the binding, so draws count vertices from zero and the offset need not
// be a multiple of the stride. At offset 100 and stride 24, vertex 1 is read from byte 124.
void BindVertexRing(uint32_t stride, uint32_t offset) {
  g_host_state.context->IASetVertexBuffers(0, 1, &g_host_state.vertex_ring, &stride, &offset);
}

// Draws indexed vertices from the caller's memory with a vertex shader chosen by the callback.
// Both uploads come first, so a full or failed ring returns before any pipeline state changes.
long DrawGpuFixedFunction(const void* vertices, uint32_t vertex_count, uint32_t stride, const uint16_t* indices,
                          uint32_t index_count, uint32_t topology, uint32_t vertex_format,
                          bool (*bind_vertex_shader)(const void*), const void* constants) {
  if (!vertices || !indices || vertex_count == 0 || index_count == 0) return HOST_E_INVALIDARG;
  if (!g_host_state.context) return HOST_E_FAIL;
  // Widened before multiplying. Four vertices of 40 bytes upload 160 bytes, and six indices upload
  // 12.
  const int64_t vertex_offset = UploadVertices64(vertices, static_cast<uint64_t>(vertex_count) * stride);
  if (vertex_offset < 0) return HOST_E_OUTOFMEMORY;
  const int64_t index_offset = UploadIndices64(indices, static_cast<uint64_t>(index_count) * kIndexBytes);
  if (index_offset < 0) return HOST_E_OUTOFMEMORY;
  ApplyPipelineState(vertex_format);
  // Must follow the pipeline setup, so that this vertex shader is the one left bound for the draw.
  if (!bind_vertex_shader(constants)) return HOST_E_FAIL;
  ID3D11DeviceContext* context = g_host_state.context;
  BindVertexRing(stride, static_cast<uint32_t>(vertex_offset));
  context->IASetIndexBuffer(g_host_state.index_ring, DXGI_FORMAT_R16_UINT, 0);
  context->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
  // The index ring is bound from its start, so the byte offset becomes a first index: byte 12
  // gives index 6. This relies on even offsets in the ring.
  context->DrawIndexed(index_count, static_cast<UINT>(index_offset / kIndexBytes), 0);
  HostRebindRecordedBuffers();
  return HOST_S_OK;
}

// The draws from the bound buffers: the table's count and topology, no expansion.
long PrepareBoundDraw(uint32_t type, uint32_t primitive_count, uint32_t* count) {
  const uint32_t topology = HostPrimitiveTopology(type);
  const uint64_t vertices = HostPrimitiveVertexCount64(type, primitive_count);
  // The 64-bit count exposes a draw that would wrap in 32 bits: 1500000000 separate triangles need
  // 4500000000 vertices and are refused.
  if (topology == HOST_TOPOLOGY_UNDEFINED || vertices == 0 || vertices > UINT32_MAX) return HOST_E_INVALIDARG;
  if (!g_host_state.context) return HOST_E_FAIL;
  // The caller's count is written only after all checks pass, so it is valid only with HOST_S_OK.
  ApplyPipelineState(g_host_state.d3d8.vertex_shader);
  g_host_state.context->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
  *count = static_cast<uint32_t>(vertices);
  return HOST_S_OK;
}

// This and the next function give both shader binders one signature for the callback. The row
// count is lost in the cast, so the pointer must cover 26 rows here and 63 in the next.
bool BindFixedFunctionVs(const void* constants) {
  return HostBindNv2aFixedFunctionVs(static_cast<const float(*)[4]>(constants));
}
bool BindTextureShaderVs(const void* constants) {
  return HostBindNv2aTextureShaderVs(static_cast<const float(*)[4]>(constants));
}

}  // namespace

int64_t HostUploadVertices(const void* data, uint32_t bytes) {
  // Unlike the internal upload, the public ones accept a null pointer and answer -1. They only
  // copy; binding the ring is up to the caller.
  if (!data) return -1;
  return UploadVertices64(data, bytes);
}

int64_t HostUploadIndices(const void* data, uint32_t bytes) {
  if (!data) return -1;
  return UploadIndices64(data, bytes);
}

// Restores what SetStreamSource and SetIndices recorded. A side without a buffer object is skipped
// and keeps its present binding.
void HostRebindRecordedBuffers(void) {
  HostDeviceState& s = g_host_state;
  if (!s.context) return;
  if (ID3D11Buffer* vb = HostVertexBufferObject(s.stream0)) {
    const UINT offset = 0;
    s.context->IASetVertexBuffers(0, 1, &vb, &s.stream0_stride, &offset);
  }
  DXGI_FORMAT format = DXGI_FORMAT_R16_UINT;
  if (ID3D11Buffer* ib = HostIndexBufferObject(s.indices, &format)) s.context->IASetIndexBuffer(ib, format, 0);
}

long HostDrawPrimitiveUP(HostDevice*, uint32_t type, uint32_t primitive_count, const void* vertices,
                         uint32_t stride) {
  // A zero stride would make every vertex the same bytes and the upload empty.
  if (!vertices || stride == 0) return HOST_E_INVALIDARG;
  const uint32_t topology = HostPrimitiveTopology(type);
  const uint64_t count = HostPrimitiveVertexCount64(type, primitive_count);
  if (topology == HOST_TOPOLOGY_UNDEFINED || count == 0) return HOST_E_INVALIDARG;
  if (!g_host_state.context) return HOST_E_FAIL;
  // Sizes in 64 bits: a draw larger than the ring is refused before anything is read.
  const uint64_t bytes = count * stride;
  if (bytes > kHostVertexRingBytes) return HOST_E_OUTOFMEMORY;
  int64_t offset;
  // Direct3D 11 has no fan or quad topology, so these are rewritten as separate triangles. The
  // byte count must describe the expanded data: two quads become four triangles, 12 vertices, or
  // 288 bytes at stride 24.
  if (type == HOST_PRIMITIVE_TRIANGLE_FAN || type == HOST_PRIMITIVE_QUAD_LIST) {
    uint32_t expanded_count = 0;
    void* expanded = HostExpandPrimitives(type, vertices, primitive_count, stride, &expanded_count);
    if (!expanded) return HOST_E_OUTOFMEMORY;
    offset = UploadVertices64(expanded, bytes);
    // The upload has already copied the data, so the temporary array can go even if the upload
    // failed.
    free(expanded);
  } else {
    offset = UploadVertices64(vertices, bytes);
  }
  if (offset < 0) return HOST_E_OUTOFMEMORY;
  BindVertexRing(stride, static_cast<uint32_t>(offset));
  ApplyPipelineState(g_host_state.d3d8.vertex_shader);
  g_host_state.context->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
  // Starts at vertex 0 because the binding already holds the ring offset.
  g_host_state.context->Draw(static_cast<UINT>(count), 0);
  // Only the vertex binding was replaced, so the index buffer needs no restoring.
  if (ID3D11Buffer* vb = HostVertexBufferObject(g_host_state.stream0)) {
    const UINT zero = 0;
    g_host_state.context->IASetVertexBuffers(0, 1, &vb, &g_host_state.stream0_stride, &zero);
  }
  return HOST_S_OK;
}

long HostDrawPrimitive(HostDevice*, uint32_t type, uint32_t start_vertex, uint32_t primitive_count) {
  uint32_t count = 0;
  const long hr = PrepareBoundDraw(type, primitive_count, &count);
  // Draws from the stream 0 buffer that is already bound; a refused draw returns its error without
  // reaching the context.
  if (hr == HOST_S_OK) g_host_state.context->Draw(count, start_vertex);
  return hr;
}

long HostDrawIndexedPrimitive(HostDevice*, uint32_t type, uint32_t, uint32_t, uint32_t start_index,
                              uint32_t primitive_count) {
  uint32_t count = 0;
  const long hr = PrepareBoundDraw(type, primitive_count, &count);
  // The base recorded by SetIndices is added to each index: index 5 with base 100 reads vertex
  // 105. The unnamed range arguments have no counterpart in this call.
  if (hr == HOST_S_OK) g_host_state.context->DrawIndexed(count, start_index, g_host_state.base_vertex_index);
  return hr;
}

long HostDrawIndexedPrimitiveUP(HostDevice*, uint32_t type, uint32_t, uint32_t vertex_count,
                                uint32_t primitive_count, const void* indices, uint32_t index_format,
                                const void* vertices, uint32_t stride) {
  const uint32_t topology = HostPrimitiveTopology(type);
  if (!vertices || !indices || stride == 0 || topology == HOST_TOPOLOGY_UNDEFINED) return HOST_E_INVALIDARG;
  const uint64_t index_count = HostPrimitiveVertexCount64(type, primitive_count);
  const uint64_t index_size = index_format == XBOX_FORMAT_INDEX32 ? 4 : 2;
  // The vertex count sets how much caller memory is read, so indices must stay below it. Four
  // vertices at stride 24 give 96 bytes, and two separate triangles with 16-bit indices give 12.
  const uint64_t vertex_bytes = static_cast<uint64_t>(vertex_count) * stride;
  const uint64_t index_bytes = index_count * index_size;
  // Direct3D 11 buffers are at most 32 bits long; an empty one does not exist.
  if (vertex_bytes == 0 || index_bytes == 0 || vertex_bytes > UINT32_MAX || index_bytes > UINT32_MAX) {
    return HOST_E_INVALIDARG;
  }
  HostDeviceState& s = g_host_state;
  if (!s.device || !s.context) return HOST_E_FAIL;
  D3D11_BUFFER_DESC desc = {};
  // Immutable buffers must receive their contents at creation, which suits data used for one draw.
  desc.Usage = D3D11_USAGE_IMMUTABLE;
  desc.ByteWidth = static_cast<UINT>(vertex_bytes);
  desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA data = {vertices, 0, 0};
  ID3D11Buffer* vb = nullptr;
  HRESULT hr = s.device->CreateBuffer(&desc, &data, &vb);
  if (FAILED(hr)) return hr;
  desc.ByteWidth = static_cast<UINT>(index_bytes);
  desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
  data.pSysMem = indices;
  ID3D11Buffer* ib = nullptr;
  hr = s.device->CreateBuffer(&desc, &data, &ib);
  if (FAILED(hr)) {
    // The vertex buffer is still held only by this function, so this early return must release it.
    vb->Release();
    return hr;
  }
  const UINT offset = 0;
  s.context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  s.context->IASetIndexBuffer(ib, index_size == 4 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT, 0);
  ApplyPipelineState(s.d3d8.vertex_shader);
  s.context->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
  // Indices count from the start of the caller's array, so the base recorded by SetIndices is not
  // added.
  s.context->DrawIndexed(static_cast<UINT>(index_count), 0, 0);
  // The local references can go right after the draw is issued, because Direct3D keeps the buffers
  // alive for work already submitted.
  vb->Release();
  ib->Release();
  HostRebindRecordedBuffers();
  return HOST_S_OK;
}

// Passes a fixed screen format, so the recorded vertex shader is neither used nor changed. The
// vertices must be 40 bytes each.
long HostDrawFixedFunction(const NvFFVertex* vertices, uint32_t vertex_count, const uint16_t* indices,
                           uint32_t index_count, uint32_t topology, const float constants[26][4]) {
  return DrawGpuFixedFunction(vertices, vertex_count, kFixedFunctionStride, indices, index_count, topology,
                              HOST_FVF_SCREEN_TEXTURED, BindFixedFunctionVs, constants);
}

// Follows the same path with 100-byte vertices, a multitexture format and 63 constant rows instead
// of 26.
long HostDrawTextureShader(const NvTsVertex* vertices, uint32_t vertex_count, const uint16_t* indices,
                           uint32_t index_count, uint32_t topology, const float constants[63][4]) {
  return DrawGpuFixedFunction(vertices, vertex_count, kTextureShaderStride, indices, index_count, topology,
                              HOST_FVF_SCREEN_MULTITEX, BindTextureShaderVs, constants);
}
