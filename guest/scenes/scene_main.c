// The game thread of the synthetic guest: runs the static initialisers, then every
// scene in order, writes the results file and ends the run through
// HalReturnToFirmware with GUEST_RESULT_BASE plus one bit per failed scene.
#include "scene.h"

static const struct scene scenes[] = {
    {"static_init", scene_static_init},
    {"calls", scene_calls},
    {"indirect", scene_indirect},
    {"jump_tables", scene_jump_tables},
    {"cpu", scene_cpu},
    {"corpus", scene_corpus},
    {"kernel", scene_kernel},
    {"files", scene_files},
    {"preemption", scene_preemption},
    {"hooks", scene_hooks},
    {"coroutines", scene_coroutines},
    {"x87", scene_x87},
    {"sse", scene_sse},
    {"mmx", scene_mmx},
    {"devices", scene_devices},
    {"saves", scene_saves},
    {"locks", scene_locks},
    {"input", scene_input},
    {"movies", scene_movies},
    {"movie_play", scene_movie_play},
    {"nv2a_registers", scene_nv2a_registers},
    {"nv2a_frames", scene_nv2a_frames},
    {"first_pixels", scene_first_pixels},
    {"vertex_paths", scene_vertex_paths},
    {"audio", scene_audio},
    {"profile", scene_profile},
    {"versus", scene_versus},
};
#define SCENE_COUNT (sizeof scenes / sizeof scenes[0])
_Static_assert(SCENE_COUNT <= 30, "the result routine holds 30 scene bits");

// With this file on the disc the run is nv2a_frame_bench's: its scene alone.
static const char bench_marker[] = "D:\\qrvne_frame_bench.txt";
static const struct scene bench_scenes[] = {{"first_pixels_bench", scene_first_pixels_bench}};

uint32_t guest_main_thread(uint32_t context) {
  sub_002BD44C();
  static uint32_t codes[SCENE_COUNT];
  const int bench = scene_open_status(bench_marker) == 0;
  const struct scene* run = bench ? bench_scenes : scenes;
  const uint32_t count = bench ? 1 : SCENE_COUNT;
  uint32_t failed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    codes[i] = run[i].run();
    if (codes[i]) failed |= 1u << i;
  }
  scene_write_results(run, codes, count);
  KCALL(HalReturnToFirmware, void, uint32_t)(GUEST_RESULT_BASE | failed);
  return failed;
}
