// Per-vertex lighting of the CPU transform (diffuse and ambient of up to four
// lights, no spot cone, no specular) and the float colour packing every path uses.
#include <cmath>

#include "nv2a/pgraph_state.h"
#include "nv2a/vertex.h"

namespace {

constexpr float kTinyLength = 1e-12f;
constexpr float kChannelMax = 255.0f;

// Scaling and adding 0.5 rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. Sums of light
// above 1 end at 255 instead of wrapping into the neighbouring channel.
uint32_t Channel(float c) {
  const float v = c * kChannelMax + 0.5f;
  if (!(v > 0.0f)) return 0;  // negative and NaN
  if (v >= kChannelMax) return 255;
  return static_cast<uint32_t>(v);  // in range: the conversion is defined
}

}  // namespace

uint32_t xbox_PackColor(float r, float g, float b, float a) {
  return Channel(a) << 24 | Channel(r) << 16 | Channel(g) << 8 | Channel(b);
}

uint32_t xbox_LightVertex(const float p[4], const float n[3], const float eye[3][4],
                          const VertexPipelineContext* ctx) {
  const PgraphState& s = g_pgraph;
  float P[3] = {0.0f, 0.0f, 0.0f};
  // P stays at the origin without a local light, because the infinite branch below does not read
  // it.
  if (ctx->any_local_light) {
    for (int r = 0; r < 3; ++r) P[r] = eye[r][0] * p[0] + eye[r][1] * p[1] + eye[r][2] * p[2] + eye[r][3];
  }
  float N[3];
  // The normal is a direction, so the translation column is left out.
  for (int r = 0; r < 3; ++r) N[r] = eye[r][0] * n[0] + eye[r][1] * n[1] + eye[r][2] * n[2];
  const float len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  if (len > kTinyLength) {
    for (float& f : N) f /= len;
  }
  float C[3];
  for (int c = 0; c < 3; ++c) C[c] = s.scene_ambient[c] + s.material_emission[c];

  for (uint32_t k = 0; k < PGRAPH_LIGHTS; ++k) {
    const uint32_t type = ctx->light_types[k];
    if (type == VERTEX_LIGHT_OFF) continue;
    const PgraphLight& light = s.lights[k];
    float L[3];
    float a = 1.0f;
    if (type == VERTEX_LIGHT_INFINITE) {
      for (int c = 0; c < 3; ++c) L[c] = ctx->infinite_directions[k][c];
    } else {
      float D[3];
      for (int c = 0; c < 3; ++c) D[c] = light.local_position[c] - P[c];
      const float d = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
      // At the light's own position there is no direction to normalise, so the light adds neither
      // diffuse nor ambient.
      if (!(d > kTinyLength)) continue;
      for (int c = 0; c < 3; ++c) L[c] = D[c] / d;
      const float att = light.local_attenuation[0] + light.local_attenuation[1] * d + light.local_attenuation[2] * d * d;
      // With factors 1, 0, 0.25 and d = 2 the sum is 1 + 0 + 1 = 2, which halves the light.
      a = att > kTinyLength ? 1.0f / att : 1.0f;
      // A range of 0 or less sets no limit; beyond a positive range the light's ambient part goes
      // too.
      if (light.local_range > 0.0f && d > light.local_range) a = 0.0f;
    }
    float ndotl = N[0] * L[0] + N[1] * L[1] + N[2] * L[2];
    if (!(ndotl > 0.0f)) ndotl = 0.0f;
    for (int c = 0; c < 3; ++c) C[c] += (light.diffuse[c] * ndotl + light.ambient[c]) * a;
  }
  return xbox_PackColor(C[0], C[1], C[2], s.material_alpha);
}
