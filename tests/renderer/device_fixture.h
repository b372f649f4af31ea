// Windows, present parameters and staging read-backs for the device tests.
#pragma once

#include <windows.h>

#include <d3d11.h>

#include <cstdint>
#include <cstring>

#include "renderer/renderer.h"

inline ID3D11Device* D() { return HostGetD3D11Device(); }
inline ID3D11DeviceContext* C() { return HostGetD3D11Context(); }

// A popup window: no frame, so its client area is its size.
HWND MakeWindow(int width, int height);
HostPresentParameters Parameters(HWND window, uint32_t width, uint32_t height, uint32_t count);

// A CPU-readable copy of a whole 2D resource, or of one of its levels.
struct Readback {
  ID3D11Texture2D* staging = nullptr;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  UINT subresource = 0;
  Readback() = default;
  Readback(const Readback&) = delete;
  Readback& operator=(const Readback&) = delete;
  ~Readback() {
    if (staging) {
      C()->Unmap(staging, subresource);
      staging->Release();
    }
  }
  bool Take(ID3D11Resource* resource, UINT level = 0) {
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture)))) return false;
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    texture->Release();
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    if (FAILED(D()->CreateTexture2D(&desc, nullptr, &staging))) return false;
    C()->CopyResource(staging, resource);
    subresource = level;
    return SUCCEEDED(C()->Map(staging, level, D3D11_MAP_READ, 0, &mapped));
  }
  const uint8_t* Row(uint32_t y) const { return static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch; }
  uint32_t Texel(uint32_t x, uint32_t y) const {
    uint32_t v;
    memcpy(&v, Row(y) + 4 * x, 4);
    return v;
  }
};

