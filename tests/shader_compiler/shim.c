/* The tests' d3dcompiler_47: D3DCompile, D3DCompile2, D3DCreateBlob and D3DPreprocess
 * over the HLSL compiler of Debian's Wine source (vkd3d-shader). For tests and local
 * runs only; the product uses the platform's compiler. */
#define COBJMACROS
#include <windows.h>

#include <d3dcommon.h>
#include <d3dcompiler.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vkd3d_shader.h"

/* vkd3d's debug channel reads its level from this variable. */
const char *const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";

/* A reference-counted COM buffer. The interface has to stay the first member, because blob_from
   turns an interface pointer into a blob pointer with a plain cast. The blob owns data and frees
   it with itself. */
struct blob {
  ID3DBlob iface;
  LONG refcount;
  SIZE_T size;
  void *data;
};

static struct blob *blob_from(ID3DBlob *iface) { return (struct blob *)iface; }

/* Both accepted ids give the same pointer with one more reference, which the caller has to
   release. For any other id the output is set to NULL. */
static HRESULT STDMETHODCALLTYPE blob_QueryInterface(ID3DBlob *iface, REFIID riid, void **out) {
  if (IsEqualGUID(riid, &IID_ID3D10Blob) || IsEqualGUID(riid, &IID_IUnknown)) {
    ID3D10Blob_AddRef(iface);
    *out = iface;
    return S_OK;
  }
  *out = NULL;
  return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE blob_AddRef(ID3DBlob *iface) {
  return (ULONG)InterlockedIncrement(&blob_from(iface)->refcount);
}

static ULONG STDMETHODCALLTYPE blob_Release(ID3DBlob *iface) {
  struct blob *b = blob_from(iface);
  /* The decision uses the value the decrement returned. Reading refcount again could touch a blob
     that another thread has just freed. */
  const LONG count = InterlockedDecrement(&b->refcount);
  if (count == 0) {
    free(b->data);
    free(b);
  }
  return (ULONG)count;
}

/* The pointer is the blob's own buffer, not a copy, so it stays valid only while a reference is
   held. */
static void *STDMETHODCALLTYPE blob_GetBufferPointer(ID3DBlob *iface) { return blob_from(iface)->data; }
static SIZE_T STDMETHODCALLTYPE blob_GetBufferSize(ID3DBlob *iface) { return blob_from(iface)->size; }

/* The order is fixed by the COM interface: the three IUnknown methods, then the buffer's pointer
   and size. Callers reach the methods by position. */
static const ID3D10BlobVtbl blob_vtbl = {
    blob_QueryInterface, blob_AddRef, blob_Release, blob_GetBufferPointer, blob_GetBufferSize,
};

/* Gives the caller a zero-filled blob holding one reference. Once out is known to be valid it is
   cleared, so a failed allocation leaves NULL there. */
HRESULT WINAPI D3DCreateBlob(SIZE_T size, ID3DBlob **out) {
  struct blob *b;
  if (!out) return E_INVALIDARG;
  *out = NULL;
  if (!(b = calloc(1, sizeof(*b)))) return E_OUTOFMEMORY;
  /* A zero-sized blob still has a buffer to point at. */
  if (!(b->data = calloc(1, size ? size : 1))) {
    free(b);
    return E_OUTOFMEMORY;
  }
  b->iface.lpVtbl = (ID3D10BlobVtbl *)&blob_vtbl;
  b->refcount = 1;
  /* Keeps the size asked for, so an empty blob reports 0 although its buffer has one byte. */
  b->size = size;
  *out = &b->iface;
  return S_OK;
}

/* Copies the bytes into a new blob, so the caller may free its own afterwards. With size 0 nothing
   is copied and data may be NULL. */
static HRESULT blob_of(const void *data, SIZE_T size, ID3DBlob **out) {
  HRESULT hr = D3DCreateBlob(size, out);
  if (SUCCEEDED(hr) && size) memcpy(ID3D10Blob_GetBufferPointer(*out), data, size);
  return hr;
}

static HRESULT hresult_of(int ret) {
  switch (ret) {
    case VKD3D_OK: return S_OK;
    case VKD3D_ERROR_OUT_OF_MEMORY: return E_OUTOFMEMORY;
    case VKD3D_ERROR_INVALID_ARGUMENT: return E_INVALIDARG;
    case VKD3D_ERROR_NOT_IMPLEMENTED: return E_NOTIMPL;
    /* Every other negative result ends here, including errors in the shader source, whose details
       travel in the messages. */
    default: return E_FAIL;
  }
}

/* Includes: the caller's handler, or files beside the current folder for the standard one. */
struct include_context {
  /* Lives on compile's stack, which is long enough because the callbacks run only during the vkd3d
     call. */
  ID3DInclude *include;
};

static int open_include(const char *filename, bool local, const char *parent_data, void *context,
                        struct vkd3d_shader_code *out) {
  struct include_context *c = context;
  if (c->include == D3D_COMPILE_STANDARD_FILE_INCLUDE) {
    /* Binary mode keeps the number of bytes read equal to the size ftell reports; text mode would
       shorten CRLF line ends and make the read look short. */
    FILE *f = fopen(filename, "rb");
    long size;
    void *data;
    if (!f) return VKD3D_ERROR;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* At least one byte is asked for, because malloc(0) may return NULL and an empty include would
       then count as a failure. */
    data = malloc(size > 0 ? (size_t)size : 1);
    if (!data || (size > 0 && fread(data, 1, (size_t)size, f) != (size_t)size)) {
      free(data);
      fclose(f);
      return VKD3D_ERROR;
    }
    fclose(f);
    /* The buffer now belongs to the compiler until it calls close_include, which frees it. */
    out->code = data;
    out->size = size > 0 ? (size_t)size : 0;
    return VKD3D_OK;
  }
  {
    const void *data = NULL;
    UINT size = 0;
    const D3D_INCLUDE_TYPE type = local ? D3D_INCLUDE_LOCAL : D3D_INCLUDE_SYSTEM;
    /* The output is filled in only after the handler succeeds. The handler keeps ownership of its
       data and gets it back through Close. */
    if (FAILED(ID3DInclude_Open(c->include, type, filename, parent_data, &data, &size))) return VKD3D_ERROR;
    out->code = data;
    out->size = size;
    return VKD3D_OK;
  }
}

/* Has to choose by the same test as open_include: buffers from malloc are freed here, and the
   handler's data goes back to the handler. Mixing them would free memory this code does not own. */
static void close_include(const struct vkd3d_shader_code *code, void *context) {
  struct include_context *c = context;
  if (c->include == D3D_COMPILE_STANDARD_FILE_INCLUDE)
    free((void *)code->code);
  else
    ID3DInclude_Close(c->include, code->code);
}

/* Counts the macros of a null-terminated table and views them as vkd3d's. */
static unsigned int macro_count(const D3D_SHADER_MACRO *defines) {
  unsigned int n = 0;
  if (defines)
    while (defines[n].Name) ++n;
  return n;
}

/* Turns a vkd3d result into the D3D one and releases what vkd3d allocated. Messages and code are
   first copied into blobs, so the caller never holds vkd3d's memory. */
static HRESULT finish(int ret, struct vkd3d_shader_code *code, char *messages, ID3DBlob **shader,
                      ID3DBlob **error_messages) {
  HRESULT hr = hresult_of(ret);
  if (error_messages) {
    *error_messages = NULL;
    /* The size includes the NUL, so the blob can be read as a C string. Warnings from a successful
       compile are handed over too; with no text the output stays NULL. */
    if (messages && *messages) blob_of(messages, strlen(messages) + 1, error_messages);
  }
  vkd3d_shader_free_messages(messages);
  /* Code is there to copy and free only when the call succeeded. It is freed even if the caller
     did not ask for it. */
  if (ret >= 0) {
    /* A compile that succeeded but cannot hand its code back has failed. */
    HRESULT blob_hr = shader ? blob_of(code->code, code->size, shader) : S_OK;
    vkd3d_shader_free_shader_code(code);
    if (FAILED(blob_hr)) hr = blob_hr;
  }
  return hr;
}

/* Describes the job to vkd3d as a chain of structures. Compiling links info to hlsl to preprocess;
   preprocessing alone links info straight to preprocess. The macro array has to outlive the call
   and is freed on both paths after it. */
static int compile(const void *data, SIZE_T size, const char *filename, const D3D_SHADER_MACRO *defines,
                   ID3DInclude *include, const char *entry, const char *target, UINT flags, bool preprocess_only,
                   struct vkd3d_shader_code *out, char **messages) {
  struct include_context context = {include};
  struct vkd3d_shader_preprocess_info preprocess = {0};
  struct vkd3d_shader_hlsl_source_info hlsl = {0};
  struct vkd3d_shader_compile_info info = {0};
  /* Two slots are enough: the matrix order adds at most one option, since its two flags exclude
     each other below, and backward compatibility adds one more. */
  struct vkd3d_shader_compile_option options[2];
  unsigned int option_count = 0;
  const unsigned int count = macro_count(defines);
  struct vkd3d_shader_macro *macros = NULL;
  unsigned int i;
  int ret;

  if (count && !(macros = calloc(count, sizeof(*macros)))) return VKD3D_ERROR_OUT_OF_MEMORY;
  for (i = 0; i < count; ++i) {
    macros[i].name = defines[i].Name;
    /* D3D allows a macro with no definition; it is passed on as an empty string, not as NULL. */
    macros[i].value = defines[i].Definition ? defines[i].Definition : "";
  }
  preprocess.type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO;
  preprocess.macros = macros;
  preprocess.macro_count = count;
  if (include) {
    preprocess.pfn_open_include = open_include;
    preprocess.pfn_close_include = close_include;
    preprocess.include_context = &context;
  }

  info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
  info.source.code = data;
  info.source.size = size;
  info.source_type = VKD3D_SHADER_SOURCE_HLSL;
  info.log_level = VKD3D_SHADER_LOG_INFO;
  info.source_name = filename;

  /* Leaves before the target is examined, which lets D3DPreprocess pass NULL for both entry and
     target. */
  if (preprocess_only) {
    info.next = &preprocess;
    ret = vkd3d_shader_preprocess(&info, out, messages);
    free(macros);
    return ret;
  }

  hlsl.type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO;
  hlsl.next = &preprocess;
  hlsl.entry_point = entry;
  hlsl.profile = target;
  info.next = &hlsl;
  /* Caught here because the string functions below cannot take NULL. The path still reaches the
     free at the end. */
  if (!target) {
    ret = VKD3D_ERROR_INVALID_ARGUMENT;
  } else {
    /* The effect test has to come first: "fx_4_0" also has a '4' at index 3 and would otherwise be
       taken for the next kind. "vs_5_0" has '5' there and gives DXBC, while "ps_3_0" has '3' and
       gives the older bytecode. The length check keeps index 3 inside short names. */
    if (!strncmp(target, "fx_", 3))
      info.target_type = VKD3D_SHADER_TARGET_FX;
    else if (strlen(target) >= 4 && target[3] >= '4')
      info.target_type = VKD3D_SHADER_TARGET_DXBC_TPF;
    else
      info.target_type = VKD3D_SHADER_TARGET_D3D_BYTECODE;
    /* Row-major wins if both flags are set. With neither, no option is passed and vkd3d's own
       default holds. */
    if (flags & D3DCOMPILE_PACK_MATRIX_ROW_MAJOR) {
      options[option_count].name = VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_ORDER;
      options[option_count++].value = VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_ROW_MAJOR;
    } else if (flags & D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR) {
      options[option_count].name = VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_ORDER;
      options[option_count++].value = VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_COLUMN_MAJOR;
    }
    if (flags & D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY) {
      options[option_count].name = VKD3D_SHADER_COMPILE_OPTION_BACKWARD_COMPATIBILITY;
      options[option_count++].value = VKD3D_SHADER_COMPILE_OPTION_BACKCOMPAT_MAP_SEMANTIC_NAMES;
    }
    info.options = options;
    info.option_count = option_count;
    ret = vkd3d_shader_compile(&info, out, messages);
  }
  free(macros);
  return ret;
}

/* Both outputs are cleared before the arguments are checked, so a caller that gets an early error
   finds NULL and not a stale pointer. */
HRESULT WINAPI D3DCompile2(const void *data, SIZE_T data_size, const char *filename, const D3D_SHADER_MACRO *defines,
                           ID3DInclude *include, const char *entry, const char *target, UINT flags, UINT effect_flags,
                           UINT secondary_flags, const void *secondary_data, SIZE_T secondary_size,
                           ID3DBlob **shader, ID3DBlob **error_messages) {
  /* Starts zeroed because a failed compile may leave it unfilled; finish reads it only after a
     success. */
  struct vkd3d_shader_code code = {0};
  char *messages = NULL;
  int ret;
  if (shader) *shader = NULL;
  if (error_messages) *error_messages = NULL;
  if (!data) return E_INVALIDARG;
  ret = compile(data, data_size, filename, defines, include, entry, target, flags, false, &code, &messages);
  return finish(ret, &code, messages, shader, error_messages);
}

HRESULT WINAPI D3DCompile(const void *data, SIZE_T data_size, const char *filename, const D3D_SHADER_MACRO *defines,
                          ID3DInclude *include, const char *entry, const char *target, UINT flags, UINT effect_flags,
                          ID3DBlob **shader, ID3DBlob **error_messages) {
  return D3DCompile2(data, data_size, filename, defines, include, entry, target, flags, effect_flags, 0, NULL, 0,
                     shader, error_messages);
}

/* Takes the same path as compiling, but the blob receives the preprocessed source text instead of
   shader code. */
HRESULT WINAPI D3DPreprocess(const void *data, SIZE_T size, const char *filename, const D3D_SHADER_MACRO *defines,
                             ID3DInclude *include, ID3DBlob **shader, ID3DBlob **error_messages) {
  struct vkd3d_shader_code code = {0};
  char *messages = NULL;
  int ret;
  if (shader) *shader = NULL;
  if (error_messages) *error_messages = NULL;
  if (!data) return E_INVALIDARG;
  ret = compile(data, size, filename, defines, include, NULL, NULL, 0, true, &code, &messages);
  return finish(ret, &code, messages, shader, error_messages);
}
