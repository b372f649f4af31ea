// What the per-pixel draws share between their files.
#pragma once

// The dependent lookup's scales of the dot-product program: 1 / size of a linear
// stage-2 texture, else (1, 1).
void xbox_DotProductScales(float* ds, float* dt);
// Snapshot of the combiners, with those scales, selected as the host pixel shader.
bool xbox_SelectPerPixelShader(void);
