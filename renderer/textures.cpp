// Host textures, vertex buffers and index buffers: Direct3D 8-shaped objects over
// Direct3D 11 resources, each level or buffer with a system-memory copy.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "renderer/device_internal.h"
#include "renderer/texture_formats.h"

namespace {

constexpr long kTypeTexture = 5;
constexpr long kTypeVertexBuffer = 3;
constexpr long kTypeIndexBuffer = 4;

struct TextureLevel {
  // Owned by the object and freed by FreeTexture; a lock hands out this memory, not the GPU's.
  uint8_t* copy;
  uint32_t pitch, width, height, rows;
};

// Created with calloc and released with free, so no constructor or destructor runs. Every member
// has to be valid as zero bytes.
struct TextureObject : HostTexture {
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* view;
  uint32_t width, height, level_count, format;
  DXGI_FORMAT dxgi;
  TextureLevel levels[kHostMaxLevels];
  // One lock at a time for the whole texture, whichever level it is on; locked_level says which
  // level the unlock must name.
  int32_t locked;
  uint32_t locked_level;
  int32_t data_linear;
};

template <typename Base>
struct BufferObject : Base {
  ID3D11Buffer* buffer;
  uint32_t length;
  uint32_t format;  // the vertex format, or the index format
  uint32_t usage;
  uint8_t* copy;
  int32_t locked;
  // Set when an unlock finds no context or buffer to upload to, and cleared by the next unlock
  // that does upload.
  int32_t upload_pending;
};
using VertexBufferObject = BufferObject<HostVertexBuffer>;
using IndexBufferObject = BufferObject<HostIndexBuffer>;

TextureObject* T(HostTexture* t) { return static_cast<TextureObject*>(t); }

// Also works on a half-built object: calloc left the unused copies null, and free ignores null. It
// does not release the view or the texture, so callers do that first when they exist.
void FreeTexture(TextureObject* t) {
  for (TextureLevel& level : t->levels) free(level.copy);
  free(t);
}

long TexQueryInterface(HostTexture*, const void*, void** out) {
  if (out) *out = nullptr;
  return HOST_E_NOINTERFACE;
}
long TexAddRef(HostTexture* self) { return InterlockedIncrement(&self->ref_count); }
// The last reference releases the Direct3D objects and then frees the memory, so the pointer must
// not be used once this returns 0.
long TexRelease(HostTexture* self) {
  const long count = InterlockedDecrement(&self->ref_count);
  if (count == 0) {
    TextureObject* t = T(self);
    if (t->view) t->view->Release();
    if (t->texture) t->texture->Release();
    FreeTexture(t);
  }
  return count;
}
long TexGetDevice(HostTexture*, HostDevice** out) {
  if (out) *out = HostGetDevice();
  return HOST_S_OK;
}
long TexSetPriority(HostTexture*, uint32_t) { return 0; }
long TexGetPriority(HostTexture*) { return 0; }
void TexPreLoad(HostTexture*) {}
long TexGetType(HostTexture*) { return kTypeTexture; }
long TexGetLevelCount(HostTexture* self) { return static_cast<long>(T(self)->level_count); }

long TexGetLevelDesc(HostTexture* self, uint32_t level, HostLevelDesc* desc) {
  TextureObject* t = T(self);
  if (!desc || level >= t->level_count) return HOST_E_INVALIDARG;
  *desc = {};
  desc->format = t->format;
  desc->pool = 0;
  desc->width = t->levels[level].width;
  desc->height = t->levels[level].height;
  return HOST_S_OK;
}

long TexGetSurfaceLevel(HostTexture*, uint32_t, void** out) {
  if (out) *out = nullptr;
  return HOST_E_NOTIMPL;
}

// The rectangle and flags are ignored: the caller always gets the start of the whole level. For
// the compressed formats the pitch is that of a row of blocks.
long TexLockRect(HostTexture* self, uint32_t level, HostLockedRect* out, const void*, uint32_t) {
  TextureObject* t = T(self);
  if (!out || level >= t->level_count || level >= kHostMaxLevels) return HOST_E_INVALIDARG;
  // A second lock fails until the first is undone, even for another level, because only one
  // locked_level is kept.
  if (t->locked || !t->levels[level].copy) return HOST_E_FAIL;
  out->pitch = static_cast<int32_t>(t->levels[level].pitch);
  out->bits = t->levels[level].copy;
  t->locked = 1;
  t->locked_level = level;
  return HOST_S_OK;
}

// Uploads the entire level from its copy, whatever part the caller changed. The level must be the
// one that was locked, otherwise the lock stays in place.
long TexUnlockRect(HostTexture* self, uint32_t level) {
  TextureObject* t = T(self);
  if (!t->locked || t->locked_level != level || level >= t->level_count || level >= kHostMaxLevels) {
    return HOST_E_FAIL;
  }
  t->locked = 0;
  ID3D11DeviceContext* context = HostGetD3D11Context();
  if (!context || !t->texture) return HOST_S_OK;
  const TextureLevel& l = t->levels[level];
  // An L8 level 64 texels wide has a copy pitch of 64 bytes but needs 256 bytes a row as B8G8R8A8,
  // so the expansion goes to a separate buffer and the copy stays in the guest's layout.
  if (HostFormatExpandsAtUpload(t->format)) {
    // Same pitch as the copy only when the copy holds 4 bytes a texel; size it anew.
    const uint64_t pitch = static_cast<uint64_t>(l.width) * 4;
    uint8_t* expanded = static_cast<uint8_t*>(malloc(static_cast<size_t>(pitch * l.height)));
    if (!expanded) return HOST_E_OUTOFMEMORY;
    HostExpandLuminance(t->format, l.copy, l.pitch, l.width, l.height, expanded, static_cast<uint32_t>(pitch));
    // The texture has a single array slice, so the subresource index equals the level number.
    context->UpdateSubresource(t->texture, level, nullptr, expanded, static_cast<UINT>(pitch),
                               static_cast<UINT>(pitch * l.height));
    // UpdateSubresource has taken its data by the time it returns, so the buffer can go at once.
    free(expanded);
    return HOST_S_OK;
  }
  context->UpdateSubresource(t->texture, level, nullptr, l.copy, l.pitch,
                             static_cast<UINT>(static_cast<uint64_t>(l.pitch) * l.rows));
  return HOST_S_OK;
}

// Filled by position, so the entries must stay in the field order of HostTextureMethods.
const HostTextureMethods kTextureMethods = {
    TexQueryInterface, TexAddRef,        TexRelease,         TexGetDevice, TexSetPriority,
    TexGetPriority,    TexPreLoad,       TexGetType,         TexGetLevelCount, TexGetLevelDesc,
    TexGetSurfaceLevel, TexLockRect,     TexUnlockRect,
};

// The methods that vertex and index buffers have in common, instantiated once for each base type.
// Static functions are used because the method tables hold plain function pointers that take the
// object as first argument.
template <typename Base>
struct BufferTable {
  using Object = BufferObject<Base>;
  static Object* B(Base* b) { return static_cast<Object*>(b); }
  static long QueryInterface(Base*, const void*, void** out) {
    if (out) *out = nullptr;
    return HOST_E_NOINTERFACE;
  }
  static long AddRef(Base* self) { return InterlockedIncrement(&self->ref_count); }
  static long Release(Base* self) {
    const long count = InterlockedDecrement(&self->ref_count);
    if (count == 0) {
      Object* b = B(self);
      if (b->buffer) b->buffer->Release();
      free(b->copy);
      free(b);
    }
    return count;
  }
  static long GetDevice(Base*, HostDevice** out) {
    if (out) *out = HostGetDevice();
    return HOST_S_OK;
  }
  static long SetPriority(Base*, uint32_t) { return 0; }
  static long GetPriority(Base*) { return 0; }
  static void PreLoad(Base*) {}
  // The size and flags are ignored; the caller gets a pointer into the copy and may write up to
  // its end. An offset equal to the length is accepted and leaves no bytes to write.
  static long Lock(Base* self, uint32_t offset, uint32_t, void** out, uint32_t) {
    Object* b = B(self);
    if (!out) return HOST_E_INVALIDARG;
    if (b->locked) return HOST_E_FAIL;
    // An offset past the end would hand out memory the buffer does not own.
    if (offset > b->length) return HOST_E_INVALIDARG;
    *out = b->copy + offset;
    b->locked = 1;
    return HOST_S_OK;
  }
  static long Unlock(Base* self) {
    Object* b = B(self);
    if (!b->locked) return HOST_E_FAIL;
    b->locked = 0;
    ID3D11DeviceContext* context = HostGetD3D11Context();
    if (context && b->buffer) {
      // A null box means the whole buffer is replaced, so the lock's offset need not be
      // remembered. The two pitches have no meaning for a buffer.
      context->UpdateSubresource(b->buffer, 0, nullptr, b->copy, 0, 0);
      b->upload_pending = 0;
    } else {
      b->upload_pending = 1;
    }
    return HOST_S_OK;
  }
  static long GetDesc(Base*, void*) { return HOST_E_NOTIMPL; }
};

long VertexType(HostVertexBuffer*) { return kTypeVertexBuffer; }
long IndexType(HostIndexBuffer*) { return kTypeIndexBuffer; }

// Only the type query differs between the two kinds, so it is passed in while the rest comes from
// BufferTable. The order must match the fields of HostBufferMethods.
template <typename Base>
constexpr HostBufferMethods<Base> MakeBufferMethods(long (*type)(Base*)) {
  using Table = BufferTable<Base>;
  return {Table::QueryInterface, Table::AddRef, Table::Release, Table::GetDevice, Table::SetPriority,
          Table::GetPriority,    Table::PreLoad, type,          Table::Lock,      Table::Unlock,
          Table::GetDesc};
}
const HostBufferMethods<HostVertexBuffer> kVertexBufferMethods = MakeBufferMethods<HostVertexBuffer>(VertexType);
const HostBufferMethods<HostIndexBuffer> kIndexBufferMethods = MakeBufferMethods<HostIndexBuffer>(IndexType);

// Shared by both buffer kinds. It leaves the methods pointer null, so the caller must set it
// before the object is used. On failure *out stays null and nothing remains allocated.
template <typename Object>
long CreateBuffer(uint32_t length, uint32_t usage, uint32_t format, UINT bind, Object** out) {
  if (!out) return HOST_E_INVALIDARG;
  *out = nullptr;
  ID3D11Device* device = HostGetD3D11Device();
  if (!device) return HOST_E_FAIL;
  if (length == 0) return HOST_E_INVALIDARG;  // Direct3D 11 has no empty buffers
  Object* b = static_cast<Object*>(calloc(1, sizeof(Object)));
  if (!b) return HOST_E_OUTOFMEMORY;
  // Zeroed, so bytes the game never writes are uploaded as zeros.
  b->copy = static_cast<uint8_t*>(calloc(1, length));
  if (!b->copy) {
    free(b);
    return HOST_E_OUTOFMEMORY;
  }
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = length;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  const HRESULT hr = device->CreateBuffer(&desc, nullptr, &b->buffer);
  if (FAILED(hr)) {
    free(b->copy);
    free(b);
    return hr;
  }
  b->length = length;
  b->format = format;
  b->usage = usage;
  b->ref_count = 1;
  *out = b;
  return HOST_S_OK;
}

}  // namespace

// Builds the copies first, then the texture, then the view. Each failure undoes the earlier steps,
// and *out is set only at the end, so a caller sees either a complete object with one reference or
// null.
long HostCreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t, uint32_t format, uint32_t,
                       HostTexture** out) {
  if (!out) return HOST_E_INVALIDARG;
  *out = nullptr;
  TextureObject* t = static_cast<TextureObject*>(calloc(1, sizeof(TextureObject)));
  if (!t) return HOST_E_OUTOFMEMORY;
  t->format = format;
  t->dxgi = static_cast<DXGI_FORMAT>(HostFormatTextureDxgi(format));
  t->width = width;
  t->height = height;
  t->level_count = HostTextureLevelCount(width, height, levels);
  for (uint32_t i = 0; i < t->level_count; ++i) {
    const HostLevelGeometry g = HostTextureLevel(format, width, height, i);
    TextureLevel& level = t->levels[i];
    level.pitch = g.pitch;
    level.width = g.width;
    level.height = g.height;
    level.rows = g.rows;
    // The size is computed in 64 bits. Where size_t has 32 bits, a larger level would be cut short
    // by the cast, so it is treated as out of memory.
    level.copy = g.bytes <= SIZE_MAX ? static_cast<uint8_t*>(calloc(1, static_cast<size_t>(g.bytes))) : nullptr;
    if (!level.copy) {
      FreeTexture(t);
      return HOST_E_OUTOFMEMORY;
    }
  }
  ID3D11Device* device = HostGetD3D11Device();
  if (!device) {
    FreeTexture(t);
    return HOST_E_FAIL;
  }
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = width;
  desc.Height = height;
  // The clamped count, not the requested one: asking for 10 levels of a 16 x 16 texture gives 5,
  // which matches the copies made above.
  desc.MipLevels = t->level_count;
  desc.ArraySize = 1;
  desc.Format = t->dxgi;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  HRESULT hr = device->CreateTexture2D(&desc, nullptr, &t->texture);
  if (FAILED(hr)) {
    FreeTexture(t);
    return hr;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
  view.Format = t->dxgi;
  view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  view.Texture2D.MostDetailedMip = 0;
  view.Texture2D.MipLevels = t->level_count;
  hr = device->CreateShaderResourceView(t->texture, &view, &t->view);
  if (FAILED(hr)) {
    // The ref count is still 0 here, so the parts are released by hand instead of through
    // TexRelease.
    t->texture->Release();
    FreeTexture(t);
    return hr;
  }
  t->methods = &kTextureMethods;
  t->ref_count = 1;
  *out = t;
  return HOST_S_OK;
}

void HostTextureSetDataLinear(HostTexture* texture, int32_t flag) {
  if (texture) T(texture)->data_linear = flag;
}

uint32_t HostFormatBitsPerTexel(uint32_t format) { return HostFormatLookup(format).bits_per_texel; }

// No reference is added: the view lives only as long as the texture object.
ID3D11ShaderResourceView* HostTextureView(HostTexture* texture) { return texture ? T(texture)->view : nullptr; }

long HostCreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, HostVertexBuffer** out) {
  VertexBufferObject* b = nullptr;
  const long hr = CreateBuffer(length, usage, fvf, D3D11_BIND_VERTEX_BUFFER, &b);
  if (out) *out = b;
  // b is null after a failed creation, so the table is attached only to a finished object.
  if (b) b->methods = &kVertexBufferMethods;
  return hr;
}

long HostCreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, HostIndexBuffer** out) {
  IndexBufferObject* b = nullptr;
  const long hr = CreateBuffer(length, usage, format, D3D11_BIND_INDEX_BUFFER, &b);
  if (out) *out = b;
  if (b) b->methods = &kIndexBufferMethods;
  return hr;
}

ID3D11Buffer* HostVertexBufferObject(HostVertexBuffer* buffer) {
  return buffer ? static_cast<VertexBufferObject*>(buffer)->buffer : nullptr;
}

// For a null buffer *format is left untouched, so callers must check the result before using it.
// Every format code except INDEX32 is taken as 16-bit indices.
ID3D11Buffer* HostIndexBufferObject(HostIndexBuffer* buffer, DXGI_FORMAT* format) {
  if (!buffer) return nullptr;
  IndexBufferObject* b = static_cast<IndexBufferObject*>(buffer);
  *format = b->format == XBOX_FORMAT_INDEX32 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT;
  return b->buffer;
}
