// The files a session leaves: its digest listing and its replay, named by the local
// time, and the listing of replays for the overlay.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "netplay/netplay.h"
#include "netplay/session.h"

namespace {

// Writes a session's kept frames as a text digest listing or a binary replay, and lists the
// replays found in the working directory. Each writer builds a timestamped name in its own static
// buffer and returns that buffer, so the pointer stays owned here and the next write of the same
// kind replaces its text. An empty string marks failure. Both take their frames from
// SessionFindFrameRecord, but the listing skips a frame without a record while the replay gives
// up. The listing of replays relies on the prefix and extension that the replay writer uses.
char g_digest_path[kSessionPathSize];
char g_replay_path[kSessionPathSize];

void NameByTime(char* out, int size, const char* stem, const char* tail, const char* extension) {
  const time_t now = time(nullptr);
  struct tm local = {};
#ifdef _WIN32
  // The Windows call takes the result first and the time second, the other one the reverse.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // tm counts years from 1900 and months from 0, so tm_mon 0 prints as 01. Zero-padded fields from
  // year down to second make names with one stem sort by time when compared as text. Two calls
  // within the same second with equal parts give the same name.
  snprintf(out, size, "%s_%04u%02u%02u_%02u%02u%02u_%s.%s", stem, static_cast<unsigned>(local.tm_year + 1900),
           static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
           static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
           static_cast<unsigned>(local.tm_sec), tail, extension);
}

const char* RoleName(int role) { return role == 1 ? "joiner" : "host"; }

}  // namespace

const char* SessionWriteDigestFile(const SessionFileView* v) {
  NameByTime(g_digest_path, sizeof(g_digest_path), "netplay_digest", RoleName(v->role), "txt");
  FILE* f = fopen(g_digest_path, "w");
  if (!f) {
    // The name was already built, so it is emptied to keep the caller from getting a path that was
    // never opened.
    g_digest_path[0] = 0;
    return g_digest_path;
  }
  fprintf(f, "# QRVNE netplay session digest\n");
  fprintf(f, "# role=%s battle=%s frames=%u seed=%08X tick_base=%u qpc_base=%llu ft_base=%llu\n", RoleName(v->role),
          v->tag ? "tag" : "single", v->kept_frames, v->start->seed, v->start->tick_base,
          static_cast<unsigned long long>(v->start->counter_base),
          static_cast<unsigned long long>(v->start->filetime_base));
  if (v->end_reason) fprintf(f, "# ended: %s\n", v->end_reason);
  if (v->replay_path) {
    fprintf(f, "# replay of %s\n", v->replay_path);
    if (v->divergence_frame == kSessionNoDivergence) {
      fprintf(f, "# replay matched the recording for all %u frames\n", v->kept_frames);
    } else {
      fprintf(f, "# replay DIVERGED at frame %u in %s (recorded %08X, now %08X)\n", v->divergence_frame,
              SessionRegionName(v->diverged_index), v->recorded_value, v->current_value);
    }
  }
  fprintf(f, "# frame digest");
  for (int i = 0; i < kSessionUsedHashes; ++i) fprintf(f, " %s", SessionHashName(i));
  fprintf(f, " p1 p2 screen kcalls boost rand_game rand_workers apu_chip\n");
  for (uint32_t frame = 0; frame < v->kept_frames; ++frame) {
    const FrameRecord* r = SessionFindFrameRecord(frame);
    if (!r) continue;  // ring mode keeps the last 256
    fprintf(f, "%u %016llX", r->frame, static_cast<unsigned long long>(r->digest));
    for (int i = 0; i < kSessionUsedHashes; ++i) fprintf(f, " %08X", r->hash[i]);
    fprintf(f, " %04X %04X %08X %u %u %u %u %u\n", r->pads[0].buttons, r->pads[1].buttons, r->screen_key,
            r->kernel_calls, r->boost, r->game_rand_calls, r->worker_rand_calls, r->audio_frames);
  }
  fclose(f);
  return g_digest_path;
}

const char* ReplayWriteSession(const SessionFileView* v) {
  NameByTime(g_replay_path, sizeof(g_replay_path), "netplay_replay", v->tag ? "tag" : "single", "qnr");
  ReplayFile r = {};
  r.build_id = NetplayGetBuildId();
  r.role = static_cast<uint32_t>(v->role);
  r.battle = v->tag ? 1 : 0;
  r.start = *v->start;  // borrowed: not freed here
  r.hashes_per_frame = kSessionUsedHashes;
  r.frame_count = v->kept_frames;
  // An empty session still allocates one element, because calloc may return null for a size of
  // zero and that would be taken for a failed allocation below.
  const uint32_t n = v->kept_frames ? v->kept_frames : 1;
  r.pads = static_cast<XboxPadState*>(calloc(2 * n, sizeof(XboxPadState)));
  r.digests = static_cast<uint64_t*>(calloc(n, sizeof(uint64_t)));
  r.hashes = static_cast<uint32_t*>(calloc(static_cast<size_t>(n) * kSessionUsedHashes, sizeof(uint32_t)));
  bool ok = r.pads && r.digests && r.hashes;
  for (uint32_t frame = 0; ok && frame < v->kept_frames; ++frame) {
    const FrameRecord* record = SessionFindFrameRecord(frame);
    // A replay needs every frame from 0 on, so one gap ends the copy and no file is opened.
    if (!record) {
      ok = false;
      break;
    }
    // The pads of both ports are interleaved: frame 3 fills entries 6 and 7.
    r.pads[2 * frame] = record->pads[0];
    r.pads[2 * frame + 1] = record->pads[1];
    r.digests[frame] = record->digest;
    memcpy(r.hashes + static_cast<size_t>(frame) * kSessionUsedHashes, record->hash,
           sizeof(uint32_t) * kSessionUsedHashes);
  }
  FILE* f = ok ? fopen(g_replay_path, "wb") : nullptr;
  ok = f && ReplayWriteFile(f, &r);
  // Buffered bytes may reach the disk only in fclose, so its result counts as part of the write.
  // The file is closed even when ReplayWriteFile failed.
  if (f && fclose(f) != 0) ok = false;
  // free accepts null, so this also covers a run where only some of the arrays were allocated.
  free(r.pads);
  free(r.digests);
  free(r.hashes);
  if (!ok) g_replay_path[0] = 0;
  return g_replay_path;
}

int ReplayListFiles(char (*out)[kReplayNameSize], int max) {
  DIR* dir = opendir(".");
  if (!dir || max <= 0) {
    if (dir) closedir(dir);
    return 0;
  }
  int count = 0;
  constexpr char kPrefix[] = "netplay_replay_";
  constexpr char kSuffix[] = ".qnr";
  while (struct dirent* e = readdir(dir)) {
    const size_t length = strlen(e->d_name);
    // sizeof counts the terminator, hence the -1: 15 characters of prefix plus 4 of suffix make 19
    // the shortest match. The length is tested first, since the suffix pointer would otherwise
    // land before the start of a short name.
    if (length < sizeof(kPrefix) - 1 + sizeof(kSuffix) - 1 || strncmp(e->d_name, kPrefix, sizeof(kPrefix) - 1) ||
        strcmp(e->d_name + length - (sizeof(kSuffix) - 1), kSuffix)) {
      continue;
    }
    if (count < max) snprintf(out[count++], kReplayNameSize, "%s", e->d_name);
  }
  closedir(dir);
  // Newest first: the names carry the time.
  qsort(out, static_cast<size_t>(count), kReplayNameSize,
        [](const void* a, const void* b) { return -strcmp(static_cast<const char*>(a), static_cast<const char*>(b)); });
  return count;
}
