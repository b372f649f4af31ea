// Every register offset, method number and voice-record field of the audio processor,
// in one table. Register offsets are byte offsets in the 512 KiB window at guest
// 0xFE800000; methods are offsets in its method interface (window 0x20000-0x2FFFF).
#pragma once

#include <cstdint>

// ---- The window --------------------------------------------------------------------
constexpr uint32_t APU_WINDOW_GUEST = 0xFE800000u;
constexpr uint32_t APU_WINDOW_SIZE = 0x80000u;
constexpr uint32_t APU_CELL_COUNT = 0x20000u;  // one cell per byte offset below the methods
constexpr uint32_t APU_METHOD_WINDOW = 0x20000u;
constexpr uint32_t APU_METHOD_WINDOW_END = 0x30000u;
constexpr uint32_t APU_METHOD_FREE_SPACE = 0x20010u;
constexpr uint32_t APU_METHOD_QUEUE_FREE = 128;  // the method queue always reports room

// ---- Registers ---------------------------------------------------------------------
constexpr uint32_t APU_REG_INTERRUPT_STATUS = 0x1000;
constexpr uint32_t APU_REG_INTERRUPT_ENABLE = 0x1004;
constexpr uint32_t APU_REG_FRONT_END_CONTROL = 0x1100;
constexpr uint32_t APU_REG_CURRENT_VOICE = 0x1110;
constexpr uint32_t APU_REG_ANTECEDENT_VOICE = 0x1118;
constexpr uint32_t APU_REG_NOTIFIER_BASE = 0x115C;
constexpr uint32_t APU_REG_LAST_METHOD = 0x1300;
constexpr uint32_t APU_REG_LAST_PARAMETER = 0x1304;
constexpr uint32_t APU_REG_MEMORY_WRITE_ADDRESS = 0x1324;
constexpr uint32_t APU_REG_MEMORY_WRITE_DATA = 0x1334;
constexpr uint32_t APU_REG_FRONT_END_FORCE = 0x1504;
constexpr uint32_t APU_REG_SETUP_ENGINE_CONTROL = 0x2000;
constexpr uint32_t APU_REG_AUDIO_CLOCK = 0x200C;
constexpr uint32_t APU_REG_VOICE_ARRAY_BASE = 0x202C;
constexpr uint32_t APU_REG_PAGE_TABLE_BASE = 0x2030;
constexpr uint32_t APU_REG_SEGMENT_TABLE_BASE = 0x2034;
// Per voice list (2D, 3D, multipass): head, then the walk's current and next voice.
constexpr uint32_t APU_REG_LIST_HEAD[3] = {0x2054, 0x2060, 0x206C};
constexpr uint32_t APU_REG_LIST_CURRENT[3] = {0x2058, 0x2064, 0x2070};
constexpr uint32_t APU_REG_LIST_NEXT[3] = {0x205C, 0x2068, 0x2074};
constexpr int APU_LIST_COUNT = 3;

// Interrupt status bits.
constexpr uint32_t APU_STATUS_INTERRUPT = 0x01;
constexpr uint32_t APU_STATUS_FRONT_END = 0x10;
constexpr uint32_t APU_STATUS_NOTIFY = 0x60;  // both set by every notification
constexpr uint32_t APU_ENABLE_MASTER = 0x01;

// Front-end control: the method mode in bits 5-7.
constexpr uint32_t APU_FE_MODE_SHIFT = 5;
constexpr uint32_t APU_FE_MODE_MASK = 0xE0;
constexpr uint32_t APU_FE_MODE_HALTED = 4;
constexpr uint32_t APU_FE_MODE_TRAPPED = 7;
constexpr uint32_t APU_FE_TRAP_REASON = 0xF00;  // bits 8-11 set by the idle-voice trap
constexpr uint32_t APU_FE_FORCE_IDLE_TRAP = 0x8000;
constexpr uint32_t APU_SE_PROCESSING = 0x18;  // setup-engine control: voices run

// Guest addresses the processor computes are taken modulo 128 MiB.
constexpr uint32_t APU_GUEST_MASK = 0x7FFFFFFu;
constexpr uint32_t APU_GUEST_RAM_BYTES = 0x8000000u;

// ---- Methods -----------------------------------------------------------------------
constexpr uint32_t APU_M_ANTECEDENT = 0x120;
constexpr uint32_t APU_M_VOICE_ON = 0x124;
constexpr uint32_t APU_M_VOICE_OFF = 0x128;
constexpr uint32_t APU_M_VOICE_RELEASE = 0x12C;
constexpr uint32_t APU_M_VOICE_PAUSE = 0x140;
constexpr uint32_t APU_M_FILTER_ENTRY = 0x160;
constexpr uint32_t APU_M_SEGMENT_INDEX = 0x190;
constexpr uint32_t APU_M_SUBMIX_HEADROOM = 0x200;  // to 0x27C, one per bin
constexpr uint32_t APU_M_SUBMIX_HEADROOM_END = 0x27C;
constexpr uint32_t APU_M_HRTF_HEADROOM = 0x280;
constexpr uint32_t APU_M_HRTF_SUBMIXES = 0x2C0;
constexpr uint32_t APU_M_CURRENT_VOICE = 0x2F8;
constexpr uint32_t APU_M_WAKE = 0x2FC;
constexpr uint32_t APU_M_RECORD_FIRST = 0x300;  // to 0x318: record offsets 0x00-0x18
constexpr uint32_t APU_M_RECORD_LAST = 0x318;
constexpr uint32_t APU_M_HRTF_HANDLE = 0x31C;
constexpr uint32_t APU_M_LIST_A = 0x320;
constexpr uint32_t APU_M_LIST_B = 0x35C;
constexpr uint32_t APU_M_ATTENUATION_A = 0x360;
constexpr uint32_t APU_M_ATTENUATION_B = 0x364;
constexpr uint32_t APU_M_ATTENUATION_C = 0x368;
constexpr uint32_t APU_M_RELEASE_RATE = 0x36C;
constexpr uint32_t APU_M_FILTER_0 = 0x374;
constexpr uint32_t APU_M_FILTER_1 = 0x378;
constexpr uint32_t APU_M_PITCH = 0x37C;
constexpr uint32_t APU_M_BUFFER_BASE = 0x3A0;
constexpr uint32_t APU_M_LOOP_START = 0x3A4;
constexpr uint32_t APU_M_POSITION = 0x3D8;
constexpr uint32_t APU_M_END = 0x3DC;
constexpr uint32_t APU_M_SEGMENT_WORDS = 0x600;  // to 0x803
constexpr uint32_t APU_M_SEGMENT_WORDS_END = 0x803;
constexpr uint32_t APU_M_INPUT_PAGE_INDEX = 0x804;
constexpr uint32_t APU_M_INPUT_PAGE = 0x808;
constexpr uint32_t APU_M_OUTPUT_PAGE_INDEX = 0x1800;
constexpr uint32_t APU_M_OUTPUT_PAGE = 0x1808;
constexpr uint32_t APU_M_IDLE_VOICE_TRAP = 0x8000;  // internal, from the voice walk

// ---- Voice record (128 bytes in guest memory) ----------------------------------------
constexpr uint32_t APU_VOICE_RECORD_BYTES = 128;
constexpr int APU_VOICE_COUNT = 256;
constexpr uint32_t APU_VOICE_NONE = 0xFFFF;

constexpr uint32_t APU_V_BINS = 0x00;        // outputs 0-5: 5-bit bins at 0, 5, 10, 16, 21, 26
constexpr uint32_t APU_V_FORMAT = 0x04;      // outputs 6-7 bins, containers, flags
constexpr uint32_t APU_V_AMP_ATTACK = 0x08;  // attack rate, delay time, pitch-envelope scale
constexpr uint32_t APU_V_AMP_DECAY = 0x0C;   // decay rate, hold time, sustain
constexpr uint32_t APU_V_PITCH_ATTACK = 0x10;
constexpr uint32_t APU_V_PITCH_DECAY = 0x14;
constexpr uint32_t APU_V_PITCH_RELEASE = 0x18;  // bits 0-11; filter mode in 16-17
constexpr uint32_t APU_V_HRTF_HANDLE = 0x1C;
constexpr uint32_t APU_V_BUFFER_BASE = 0x20;
constexpr uint32_t APU_V_LOOP_START = 0x24;
constexpr uint32_t APU_V_ENVELOPE_COUNTERS = 0x34;  // amplitude 0-15, pitch 16-31
constexpr uint32_t APU_V_STATE = 0x54;
constexpr uint32_t APU_V_POSITION = 0x58;  // position 0-23, amplitude level 24-31
constexpr uint32_t APU_V_END = 0x5C;       // end 0-23, pitch level 24-31
constexpr uint32_t APU_V_ATTENUATION_A = 0x60;
constexpr uint32_t APU_V_ATTENUATION_B = 0x64;
constexpr uint32_t APU_V_ATTENUATION_C = 0x68;
constexpr uint32_t APU_V_AMP_RELEASE = 0x6C;
constexpr uint32_t APU_V_FILTER = 0x74;  // 0x74 channel 0, 0x78 channel 1
constexpr uint32_t APU_V_LINK = 0x7C;    // next voice 0-15, pitch 16-31

// Bits of the format word (0x04).
constexpr uint32_t APU_FMT_CONTAINERS_SHIFT = 16;  // 5 bits; also the source bin
constexpr uint32_t APU_FMT_FROM_BIN = 1u << 21;
constexpr uint32_t APU_FMT_PERSIST = 1u << 23;
constexpr uint32_t APU_FMT_STREAM = 1u << 24;
constexpr uint32_t APU_FMT_LOOP = 1u << 25;
constexpr uint32_t APU_FMT_CLEAR_BIN = 1u << 26;
constexpr uint32_t APU_FMT_STEREO = 1u << 27;
constexpr uint32_t APU_FMT_SAMPLE_SIZE_SHIFT = 28;
constexpr uint32_t APU_FMT_CONTAINER_SHIFT = 30;
constexpr uint32_t APU_CONTAINER_ADPCM = 2;
constexpr uint32_t APU_ADPCM_BLOCK_BYTES = 36;
constexpr uint32_t APU_ADPCM_SAMPLES_PLAYED = 64;  // of the 65 a block decodes to

// Bits of the state word (0x54).
constexpr uint32_t APU_STATE_PAUSED = 1u << 18;
constexpr uint32_t APU_STATE_NEW_VOICE = 1u << 20;
constexpr uint32_t APU_STATE_ACTIVE = 1u << 21;
constexpr uint32_t APU_STATE_PITCH_ENV_SHIFT = 24;
constexpr uint32_t APU_STATE_AMP_ENV_SHIFT = 28;

constexpr uint32_t APU_FIELD_24 = 0xFFFFFFu;
constexpr uint32_t APU_FIELD_12 = 0xFFFu;

// Mixing.
constexpr int APU_BIN_COUNT = 32;
constexpr int APU_FRAME_SAMPLES = 32;                                        // sample frames per processor frame
constexpr int APU_FRAMES_PER_BATCH = 8;                                      // frames that fill the output buffer
constexpr int APU_OUTPUT_FRAMES = APU_FRAME_SAMPLES * APU_FRAMES_PER_BATCH;  // 256
constexpr int APU_VOICE_OUTPUTS = 8;
constexpr int APU_HRTF_VOICES = 64;  // voices 0-63 feed the 3D submixes
constexpr uint32_t APU_ATTENUATION_SILENT = 0xFFF;
// The bins the output mix reads: 0/1 direct, 6/7 and 8/9 under the 3D headroom.
constexpr int APU_BIN_LEFT = 0, APU_BIN_RIGHT = 1, APU_BIN_FX_LEFT = 6, APU_BIN_FX_RIGHT = 7, APU_BIN_3D_LEFT = 8,
              APU_BIN_3D_RIGHT = 9;

// Notification slots: 16 bytes each at the notifier base; voice h owns h x 4 + 2 and + 3.
constexpr uint32_t APU_NOTIFY_SLOT_BYTES = 16;
constexpr uint32_t APU_NOTIFY_DONE_BYTES = 14;  // bytes 14 and 15 become 1

// Audio clock: one 32-sample frame at 48 kHz is 20000/3 units of 100 ns.
constexpr uint64_t APU_CLOCK_UNITS_PER_3_FRAMES = 20000;
