/*
 * Turns stored Direct3D 8 transforms, render states, lights, material and texture stages into the
 * bytes of three constant buffers, and a vertex format code into element offsets and a stride. The
 * three fill functions share no state: each clears its output first, then writes what the state
 * enables, so flags left at zero read as off in the shaders. HostFillTransformCB works on
 * row-major matrices through the helpers and transposes only when storing. The layout and stride
 * functions walk the same format bits in the same order and must change together.
 */
#include "renderer/fixed_function.h"

#include <cmath>
#include <cstring>

namespace {

// Direct3D 8 transform state numbers, used directly as indices into the transforms array.
constexpr uint32_t kWorld = 256;
constexpr uint32_t kView = 2;
constexpr uint32_t kProjection = 3;
constexpr double kSingularDeterminant = 1e-12;

// Direct3D 8 render state numbers, used directly as indices into render_states; the order of the
// list has no meaning.
enum : uint32_t {
  RS_FOGENABLE = 28,
  RS_ALPHATESTENABLE = 15,
  RS_ALPHAREF = 24,
  RS_ALPHAFUNC = 25,
  RS_SPECULARENABLE = 29,
  RS_FOGCOLOR = 34,
  RS_FOGTABLEMODE = 35,
  RS_FOGSTART = 36,
  RS_FOGEND = 37,
  RS_FOGDENSITY = 38,
  RS_TEXTUREFACTOR = 60,
  RS_LIGHTING = 137,
  RS_AMBIENT = 139,
};

// DXGI_FORMAT values as plain numbers, so no Windows header is needed; CreateLayout casts them
// back.
constexpr uint32_t kDxgiRgba32Float = 2;
constexpr uint32_t kDxgiRgb32Float = 6;
constexpr uint32_t kDxgiRg32Float = 16;
constexpr uint32_t kDxgiRgba8Unorm = 28;

// Float render states are stored as raw bits in an integer, so 0x3F800000 must come out as 1.0,
// which a numeric cast would not give. The memcpy avoids breaking the aliasing rules.
float FloatBits(int32_t v) {
  float f;
  memcpy(&f, &v, sizeof f);
  return f;
}

void Identity(float m[16]) {
  memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Writes out while still reading m, so the two must not be the same array.
void Transpose(const float m[16], float out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = m[r * 4 + c];
}

void Colour(int32_t d3dcolor, float out[4]) { D3d8ColourToFloats(static_cast<uint32_t>(d3dcolor), out); }

}  // namespace

void HostMatrixMultiply(const float a[16], const float b[16], float out[16]) {
  // The product is built in a local array, so out may be the same array as a or b.
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
      r[i * 4 + j] = sum;
    }
  memcpy(out, r, sizeof r);
}

void HostMatrixInverseOrTranspose(const float m[16], float out[16]) {
  // Cofactor expansion in double, so near-singular matrices are judged on exact minors.
  double inv[16];
  // The terms below read the double copy d, so on the inverting path out may overlap m; the
  // transpose path reads m itself and needs separate arrays.
  const double* a = nullptr;
  double d[16];
  for (int i = 0; i < 16; ++i) d[i] = m[i];
  a = d;
  // Each inv entry is a signed 3 x 3 minor already in its transposed place, so only the division
  // by the determinant remains.
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
           a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
           a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
           a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
            a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
            a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  // Row 0 of the matrix times column 0 of inv, which reuses four minors instead of computing the
  // determinant afresh.
  const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  // The limit is absolute, not relative to scale: a uniform scale of 0.00005 has determinant
  // 1.25e-13 and takes the transpose. For a pure rotation the transpose equals the inverse.
  if (std::fabs(det) < kSingularDeterminant) {
    Transpose(m, out);
    return;
  }
  for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(inv[i] / det);
}

void HostFillTransformCB(const D3d8State& s, uint32_t format, uint32_t guest_width, uint32_t guest_height,
                         HostTransformCB* out) {
  memset(out, 0, sizeof *out);
  float wvp[16], world[16], wit[16];
  uint32_t flags = 0;
  // Pretransformed vertices are already in screen space, so the stored matrices are ignored and
  // eye_pos stays zero; the vertex shader returns before it would use either.
  if (format & HOST_FVF_XYZRHW) {
    Identity(wvp);
    Identity(world);
    Identity(wit);
    flags = HOST_FF_PRETRANSFORMED;
  } else {
    float wv[16];
    // Vectors are rows, so the order is world, then view, then projection.
    HostMatrixMultiply(s.transforms[kWorld], s.transforms[kView], wv);
    HostMatrixMultiply(wv, s.transforms[kProjection], wvp);
    memcpy(world, s.transforms[kWorld], sizeof world);
    HostMatrixInverseOrTranspose(s.transforms[kWorld], wit);
    float view_inverse[16];
    HostMatrixInverseOrTranspose(s.transforms[kView], view_inverse);
    // The last row of the inverted view matrix is where the view-space origin lies in world space,
    // which is the eye position for lighting and fog distance.
    out->eye_pos[0] = view_inverse[12];
    out->eye_pos[1] = view_inverse[13];
    out->eye_pos[2] = view_inverse[14];
    out->eye_pos[3] = 1.0f;
  }
  // Storing the transpose puts one matrix column in each 16-byte register, the default HLSL
  // packing, so mul(p, WorldViewProj) sees the matrix as it is here.
  Transpose(wvp, out->world_view_proj);
  Transpose(world, out->world);
  // After unpacking, the shader sees the plain inverse of world; it multiplies the normal as a
  // column, which amounts to using the inverse transpose on a row vector.
  Transpose(wit, out->world_inv_transpose);
  // The shader divides pretransformed x and y by these, so both must be nonzero for such vertices.
  out->screen_size[0] = static_cast<float>(guest_width);
  out->screen_size[1] = static_cast<float>(guest_height);
  if (format & HOST_FVF_DIFFUSE) flags |= HOST_FF_DIFFUSE;
  if (format & HOST_FVF_SPECULAR) flags |= HOST_FF_SPECULAR;
  if (format & HOST_FVF_NORMAL) flags |= HOST_FF_NORMAL;
  if (format & HOST_FVF_EXTRAS) flags |= HOST_FF_EXTRAS;
  if (s.render_states[RS_LIGHTING] != 0) flags |= HOST_FF_LIGHTING;
  out->flags = flags;
  // With fog off, the mode in fog_params[3] stays zero and the shader leaves its fog factor at 1.
  // The first three states hold float bits, while the mode is a plain integer.
  if (s.render_states[RS_FOGENABLE] != 0) {
    out->fog_params[0] = FloatBits(s.render_states[RS_FOGSTART]);
    out->fog_params[1] = FloatBits(s.render_states[RS_FOGEND]);
    out->fog_params[2] = FloatBits(s.render_states[RS_FOGDENSITY]);
    out->fog_params[3] = static_cast<float>(s.render_states[RS_FOGTABLEMODE]);
  }
}

void HostFillLightingCB(const D3d8State& s, HostLightingCB* out) {
  memset(out, 0, sizeof *out);
  Colour(s.render_states[RS_AMBIENT], out->global_ambient);
  memcpy(out->mat_diffuse, s.material.diffuse, sizeof out->mat_diffuse);
  memcpy(out->mat_ambient, s.material.ambient, sizeof out->mat_ambient);
  memcpy(out->mat_specular, s.material.specular, sizeof out->mat_specular);
  memcpy(out->mat_emissive, s.material.emissive, sizeof out->mat_emissive);
  out->mat_power = s.material.power;
  // Enabled lights are packed to the front: with only lights 0 and 3 on, they fill records 0 and 1
  // and num_lights is 2, so the shader loop needs no enable test.
  uint32_t n = 0;
  for (uint32_t i = 0; i < kD3d8Lights; ++i) {
    if (s.light_enable[i] == 0) continue;
    const HostLight& l = s.lights[i];
    HostLightCB& r = out->lights[n++];
    memcpy(r.pos_type, l.position, sizeof l.position);
    // The fourth float carries the light type, which the shader casts back to an integer;
    // dir_range uses its fourth float for the range in the same way.
    r.pos_type[3] = static_cast<float>(l.type);
    memcpy(r.dir_range, l.direction, sizeof l.direction);
    r.dir_range[3] = l.range;
    memcpy(r.diffuse, l.diffuse, sizeof r.diffuse);
    memcpy(r.ambient, l.ambient, sizeof r.ambient);
    memcpy(r.specular, l.specular, sizeof r.specular);
    r.atten[0] = l.attenuation0;
    r.atten[1] = l.attenuation1;
    r.atten[2] = l.attenuation2;
    r.atten[3] = l.falloff;
    // The shader compares cosines, so the full cone angles are halved and converted once here. A
    // phi of 90 degrees gives cos 45, about 0.707.
    r.spot[0] = std::cos(l.theta * 0.5f);
    r.spot[1] = std::cos(l.phi * 0.5f);
  }
  out->num_lights = n;
}

void HostFillPixelCB(const D3d8State& s, HostPixelCB* out) {
  memset(out, 0, sizeof *out);
  const int32_t* rs = s.render_states;
  Colour(rs[RS_TEXTUREFACTOR], out->tex_factor);
  if (rs[RS_FOGENABLE] != 0) {
    Colour(rs[RS_FOGCOLOR], out->fog_color);
    out->fog_color[3] = 1.0f;
    out->ps_flags |= HOST_PS_FOG;
  }
  if (rs[RS_ALPHATESTENABLE] != 0) {
    // The reference is stored on a 0 to 255 scale but compared with a 0 to 1 alpha: 128 becomes
    // about 0.502.
    out->alpha_ref = static_cast<float>(rs[RS_ALPHAREF]) / 255.0f;
    out->alpha_func = static_cast<uint32_t>(rs[RS_ALPHAFUNC]);
    out->ps_flags |= HOST_PS_ALPHA_TEST;
  }
  if (rs[RS_SPECULARENABLE] != 0) out->ps_flags |= HOST_PS_SPECULAR;
  for (uint32_t stage = 0; stage < kD3d8Stages; ++stage) {
    const int32_t* ts = s.stage_states[stage];
    uint32_t colour_op = static_cast<uint32_t>(ts[D3D8_TSS_COLOROP]);
    uint32_t alpha_op = static_cast<uint32_t>(ts[D3D8_TSS_ALPHAOP]);
    // Direct3D 8 operations start at 1, so zero is replaced by a default before the shader sees
    // it.
    if (colour_op == 0) colour_op = stage == 0 ? 4 : 1;  // modulate on stage 0, else disable
    if (alpha_op == 0) alpha_op = stage == 0 ? 2 : 1;    // select arg 1 on stage 0, else disable
    out->stage_color[stage][0] = colour_op;
    out->stage_color[stage][1] = static_cast<uint32_t>(ts[D3D8_TSS_COLORARG1]);
    out->stage_color[stage][2] = static_cast<uint32_t>(ts[D3D8_TSS_COLORARG2]);
    // The alpha operation fills the fourth slot of the colour row, so each stage fits two uint4
    // registers; the last two slots of stage_alpha stay zero.
    out->stage_color[stage][3] = alpha_op;
    out->stage_alpha[stage][0] = static_cast<uint32_t>(ts[D3D8_TSS_ALPHAARG1]);
    out->stage_alpha[stage][1] = static_cast<uint32_t>(ts[D3D8_TSS_ALPHAARG2]);
  }
}

// Offsets add up in vertex order. For 0x144, position is at 0, diffuse at 16 and texture set 0 at
// 20. All ten elements are filled for every format because the vertex shader declares all ten
// inputs.
void HostFixedFunctionLayout(uint32_t format, HostInputElement out[kHostFfElements]) {
  const uint32_t position_bytes = (format & HOST_FVF_XYZRHW) ? 16 : (format & HOST_FVF_XYZ) ? 12 : 0;
  uint32_t offset = position_bytes;
  const uint32_t normal = (format & HOST_FVF_NORMAL) ? offset : 0;
  if (format & HOST_FVF_NORMAL) offset += 12;
  const uint32_t diffuse = (format & HOST_FVF_DIFFUSE) ? offset : 0;
  if (format & HOST_FVF_DIFFUSE) offset += 4;
  const uint32_t specular = (format & HOST_FVF_SPECULAR) ? offset : 0;
  if (format & HOST_FVF_SPECULAR) offset += 4;
  uint32_t texcoord[4] = {};
  // Bits 8 to 11 hold the number of texture sets, each two floats; 0x84C4 gives 4, and the extras
  // bit 0x8000 lies outside the mask.
  uint32_t sets = (format >> 8) & 15;
  if (sets > 4) sets = 4;
  for (uint32_t i = 0; i < sets; ++i) {
    texcoord[i] = offset;
    offset += 8;
  }
  const uint32_t q = (format & HOST_FVF_EXTRAS) ? offset : 0;
  const uint32_t r = (format & HOST_FVF_EXTRAS) ? offset + 16 : 0;
  // With a three-float position the input assembler supplies 1 for w.
  out[0] = {"POSITION", 0, (format & HOST_FVF_XYZRHW) ? kDxgiRgba32Float : kDxgiRgb32Float, 0};
  out[1] = {"NORMAL", 0, kDxgiRgb32Float, normal};
  out[2] = {"COLOR", 0, kDxgiRgba8Unorm, diffuse};
  out[3] = {"COLOR", 1, kDxgiRgba8Unorm, specular};
  for (uint32_t i = 0; i < 4; ++i) out[4 + i] = {"TEXCOORD", i, kDxgiRg32Float, texcoord[i]};
  out[8] = {"TEXCOORD", 5, kDxgiRgba32Float, q};
  out[9] = {"TEXCOORD", 6, kDxgiRgba32Float, r};
}

// Adds the same sizes as HostFixedFunctionLayout: 0x84C4 gives 16 + 4 + 4 + 32 + 32 = 88.
uint32_t HostFixedFunctionStride(uint32_t format) {
  uint32_t bytes = (format & HOST_FVF_XYZRHW) ? 16 : (format & HOST_FVF_XYZ) ? 12 : 0;
  if (format & HOST_FVF_NORMAL) bytes += 12;
  if (format & HOST_FVF_DIFFUSE) bytes += 4;
  if (format & HOST_FVF_SPECULAR) bytes += 4;
  uint32_t sets = (format >> 8) & 15;
  bytes += 8 * (sets > 4 ? 4 : sets);
  if (format & HOST_FVF_EXTRAS) bytes += 32;
  return bytes;
}
